#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure of the installer: what() is the one-line message the player sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed system call on a path, reading "op path: reason" (a rename names both paths).
class FsError : public Error {
public:
    FsError(const std::string& op, const std::string& path, int err);
    FsError(const std::string& op, const std::string& path, const std::string& path2, int err);
    int code() const { return err_; }

private:
    int err_;
};

// The system's text for errno in lower case ("no such file or directory").
std::string reasonText(int err);

}  // namespace platform
