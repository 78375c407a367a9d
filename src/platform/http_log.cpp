/*
 * Gathers what becomes one line of the run's log for a GET: the clock starts at construction, the
 * status and body sizes are added as they come, and end composes the line and writes it.
 */
#include "platform/http_log.h"

#include <cstdio>

#include "platform/http.h"
#include "platform/http_status.h"
#include "platform/run_log.h"
#include "platform/url.h"

namespace platform::http::detail {
namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
    char out[32];
    std::snprintf(out, sizeof out, "%.2f s", std::chrono::duration<double>(d).count());
    return out;
}

}  // namespace

RequestNote::RequestNote(std::string url) : url_(std::move(url)), began_(std::chrono::steady_clock::now()) {}

void RequestNote::end(std::exception_ptr failure) {
    std::string line = "GET " + redactedUrl(url_) + ": ";
    // Status 0 means that no head was noted, so a request that failed before any answer logs just
    // its bytes and time.
    if (status_ != 0) line += statusText(status_) + ", ";
    line += std::to_string(bytes_) + " bytes in " + seconds(std::chrono::steady_clock::now() - began_);
    if (failure) {
        // An exception_ptr gives up its message only when rethrown; the two handlers together keep
        // the exception from leaving end.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            line += std::string(", failed: ") + e.what();
        } catch (...) {
            line += ", failed";
        }
    }
    runlog::write(line);
}

void noteAgain(const std::string& url, std::chrono::steady_clock::duration wait) {
    runlog::write("GET " + redactedUrl(url) + ": waiting " + seconds(wait) + ", then again");
}

}  // namespace platform::http::detail
