/*
 * Builds the one-line messages of failures, with the system's reason in lower case at the end, and
 * records a server's unsuccessful answer on an error.
 */
#include "platform/error.h"

#include <cstring>

#include "platform/text.h"

namespace platform {

void Error::noteAnswer(long status, const std::string& url) {
    // A status of 0 is no answer; 404 is kept, and a later 500 does not displace it.
    if (answer_ || status == 0 || (status >= 200 && status <= 299)) return;
    answer_ = Answer{status, url};
}

std::string reasonText(int err) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return text::lower(strerror_r(err, buffer, sizeof buffer));
}

FsError::FsError(const std::string& op, const std::string& path, int err)
    : Error(op + " " + path + ": " + reasonText(err)), err_(err) {}

FsError::FsError(const std::string& op, const std::string& path, const std::string& path2, int err)
    : Error(op + " " + path + " " + path2 + ": " + reasonText(err)), err_(err) {}

}  // namespace platform
