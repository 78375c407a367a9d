#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http.h"

namespace installer {

// A file that does not match its item's checksum: "invalid checksum for: NAME". It carries the
// server's answer when that was not a success (the file was an error page), and what broke off
// the last attempt's body when it did not arrive whole (brokeOff).
class ChecksumError : public platform::Error {
public:
    explicit ChecksumError(const std::string& name, long status = 0, const std::string& url = "",
                           std::optional<platform::http::Cause> brokeOff = std::nullopt)
        : platform::Error("invalid checksum for: " + name), brokeOff_(brokeOff) {
        noteAnswer(status, url);
    }
    const std::optional<platform::http::Cause>& brokeOff() const { return brokeOff_; }

private:
    std::optional<platform::http::Cause> brokeOff_;
};

}  // namespace installer
