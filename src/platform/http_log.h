#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

// What the run's log says of each request: its address, status, bytes and time.
namespace platform::http::detail {

class RequestNote {
public:
    explicit RequestNote(std::string url);
    void head(long status) { status_ = status; }
    void body(size_t size) { bytes_ += size; }
    // Writes the line: the status, or the failure that ended the request.
    void end(std::exception_ptr failure);

private:
    std::string url_;
    std::chrono::steady_clock::time_point began_;
    long status_ = 0;
    size_t bytes_ = 0;
};

// Notes in the run's log that the request for url starts again after wait.
void noteAgain(const std::string& url, std::chrono::steady_clock::duration wait);

}  // namespace platform::http::detail
