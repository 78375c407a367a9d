#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/cancel.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Spawn settings freed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        std::string text =
            "signal: " + text::lower(name ? name : "signal " + std::to_string(WTERMSIG(status)));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "exit status unknown";
}

}  // namespace

std::string lookPath(const std::string& name) {
    std::string path = getEnv("PATH");
    if (!path.empty()) {
        for (const std::string& dir : text::split(path, ':')) {
            std::string candidate = joinPath(dir.empty() ? "." : dir, name);
            // Keep a slash in it so that nobody takes the result for a name to search again.
            if (candidate.find('/') == std::string::npos) candidate = "./" + candidate;
            if (isExecutableFile(candidate)) return candidate;
        }
    }
    throw ExecError("exec: \"" + name + "\": executable file not found in $PATH");
}

void runAndWait(const std::string& program, const std::vector<std::string>& args, const std::stop_token& stop,
                bool killOnStop) {
    throwIfStopped(stop);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    for (int fd : {0, 1, 2}) {
        int err = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (err != 0) throw ExecError("fork/exec " + program + ": " + reasonText(err));
    }
#ifdef __GLIBC__
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)
    // Descriptors some library opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
#endif
    // The child starts with default signal handling and nothing blocked, whatever this process uses.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int err = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (err != 0) throw ExecError("fork/exec " + program + ": " + reasonText(err));

    // Polled so that a stop request ends the wait. The child is left running then (a loader
    // installer stopped half-way can break the game) and unreaped: the process is about to end.
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw Error("wait: " + reasonText(errno));
        if (killOnStop && stop.stop_requested()) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        throwIfStopped(stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    throw ExitError(describeStatus(status));
}

}  // namespace platform
