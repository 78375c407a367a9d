#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// A server's answer that was not a success (not 2xx): its status and the address asked.
struct Answer {
    long status = 0;
    std::string url;
};

// A failure of the installer: what() is the one-line message the player sees. A failure that
// followed a server's unsuccessful answer carries it, so that the error screen and the crash
// report can name it; the message stays as it is.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    const std::optional<Answer>& answer() const { return answer_; }
    // Keeps the answer only when it was not a success; an answer kept earlier stays.
    void noteAnswer(long status, const std::string& url);

private:
    std::optional<Answer> answer_;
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
