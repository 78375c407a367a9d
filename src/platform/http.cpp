#include "platform/http.h"

#include <algorithm>
#include <cctype>

#include "platform/http_log.h"
#include "platform/http_session.h"

// Single requests: each runs to its end on the calling thread's session (http_session).
// The batch is in http_batch, the trust store in http_trust, the transfer limits and libcurl
// callbacks in http_limits.
namespace platform::http {

namespace {

// Runs r, its request noted in the run's log; r's sink and head go through the note.
long noted(detail::Request& r) {
    detail::RequestNote note(r.url);
    const Sink* sink = r.sink;
    Sink counted = [&](const char* data, size_t size) {
        note.body(size);
        (*sink)(data, size);
    };
    r.sink = &counted;
    try {
        long status = detail::run(r);
        note.head(status);
        note.end(nullptr);
        return status;
    } catch (...) {
        note.end(std::current_exception());
        throw;
    }
}

}  // namespace

long get(const std::string& url, const Sink& sink, const Options& options) {
    detail::Request r{"Get", url};
    r.sink = &sink;
    r.options = options;
    return noted(r);
}

ResponseHead get(const std::string& url, const Sink& sink, const GetOptions& options) {
    detail::HeaderList list = detail::headerList(options.headers);
    ResponseHead head;
    std::function<void(const ResponseHead&)> onHead = [&](const ResponseHead& h) {
        head = h;
        if (options.onHead) options.onHead(h);
    };
    detail::Request r{"Get", url};
    r.sink = &sink;
    r.options = options.request;
    r.headers = list.get();
    r.onHead = &onHead;
    r.acceptGzip = options.acceptGzip;
    head.status = noted(r);
    return head;
}

std::string ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return "";
}

std::string getBody(const std::string& url, const Options& options) {
    std::string body;
    get(
        url, [&](const char* data, size_t n) { body.append(data, n); }, options);
    return body;
}

Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              const Options& options) {
    detail::HeaderList list = detail::headerList(headers);
    Response response;
    detail::Request r{"Post", url};
    r.collect = &response.body;
    r.headers = list.get();
    r.body = &body;
    r.options = options;
    response.status = detail::run(r);
    return response;
}

}  // namespace platform::http
