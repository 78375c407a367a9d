/*
 * Runs a function in a forked child that gives up root first, and carries its text back through a
 * pipe. The parent reads until the child's end closes, then collects the exit status.
 * chownToNobody gives such a child ownership of the files it works on.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string runUnprivileged(const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        // Groups go before the user, because after setresuid the child may no longer change them.
        // Without root, fn runs as the current user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobodyId, nobodyId, nobodyId) != 0 ||
                               setresuid(nobodyId, nobodyId, nobodyId) != 0)) {
            out = std::string("child: cannot drop privileges: ") + std::strerror(errno);
        } else {
            try {
                out = fn();
            } catch (const std::exception& e) {
                out = std::string("child: unexpected exception: ") + e.what();
            }
        }
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run and be flushed twice.
        _exit(0);
    }
    // While the parent kept a write end open, read would never report the end.
    close(fds[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Waited for only after reading to the end: a child with more text than the pipe holds would
    // block in write and never exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "child: ended abnormally";
    return result;
}

void chownToNobody(const std::string& path) {
    // Failure counts only for root, as other users may not give files away.
    if (lchown(path.c_str(), nobodyId, nobodyId) != 0 && geteuid() == 0)
        throw std::runtime_error("lchown " + path + ": " + std::strerror(errno));
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::directory_iterator(path)) chownToNobody(entry.path().string());
}

}  // namespace testsupport
