/*
 * Forks and executes a program with its output sent into a pipe, which the parent reads to the end
 * before it collects the wait status.
 */
#include "support/child.h"

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::string runToEnd(const std::vector<std::string>& args, int* status,
                     const std::optional<std::vector<std::string>>& env, bool withErrors) {
    // Made before the fork: the child only calls what is safe there.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (env) {
        for (const std::string& v : *env) envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
    }
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (withErrors) dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv.data(), env ? envp.data() : environ);
        // Reached only when execve fails; the caller then finds exit code 127 in the status.
        _exit(127);
    }
    // The parent's own write end must be closed before reading: while it stays open, read never
    // reports the end and the loop below hangs.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int ended = 0;
    waitpid(pid, &ended, 0);
    if (status) *status = ended;
    return out;
}

}  // namespace testsupport
