#pragma once

#include <optional>
#include <string>

namespace platform {

// An exclusive lock on a file (flock), held from acquire until the holder goes, and released by
// the system when the process ends however it ends. Child processes do not inherit it.
class FileLock {
public:
    // The lock on path (created 0600 when missing, never through a link); nullopt when another
    // process holds it. Fails with "open PATH: reason" or "flock PATH: reason".
    static std::optional<FileLock> tryAcquire(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
