#pragma once

#include <string>

#include "platform/error.h"

namespace platform::http {

// True for a 2xx status.
bool success(long status);

// The status with its standard reason phrase, as a status line gives them: "404 Not Found",
// "503 Service Unavailable"; a status without a standard phrase stands alone ("599").
std::string statusText(long status);

// A server kept answering with a status that may pass and the attempts ran out:
// `Get "ADDRESS": 503 Service Unavailable`. It carries the answer.
class StatusError : public Error {
public:
    StatusError(const std::string& url, long status);
};

}  // namespace platform::http
