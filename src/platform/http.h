#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http_trust.h"
#include "platform/proxy.h"

namespace platform::http {

// What ended a transfer that failed, as far as a retry cares (retry: which of these are transient).
enum class Cause {
    Other,         // the address, redirects, a failure of the sink
    NameNotFound,  // the server's (or the proxy's) name could not be resolved
    Insecure,      // the TLS handshake or the server's certificate failed
    Refused,       // the connection was refused
    Reset,         // the connection broke (reset, closed with nothing, an HTTP/2 stream error)
    TimedOut,      // connecting or the TLS handshake took too long
    Stalled,       // no byte, or too few bytes a second, for too long
    CutOff,        // the connection closed before the body's declared end
};

// A failed transfer; cause() says what ended it.
class TransferError : public Error {
public:
    explicit TransferError(const std::string& message, Cause cause = Cause::Other)
        : Error(message), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// The request failed before a response arrived: `Get "ADDRESS": cause`,
// or `parse "ADDRESS": reason` for an address that cannot be parsed.
class RequestError : public TransferError {
public:
    using TransferError::TransferError;
};

// The response had begun, but its body broke off (a reset, a stall).
class BodyError : public TransferError {
public:
    using TransferError::TransferError;
};

// Receives the (decoded) body chunk by chunk; a failure it raises aborts the transfer
// and travels to the caller unchanged.
using Sink = std::function<void(const char* data, size_t size)>;

// The settings of one request. Making the connection may take `connect`, then the TLS handshake
// `handshake`; once connected, a transfer that receives no byte for `stall`, or fewer than
// minRate bytes a second over `slowWindow` in a row, fails. `timeout` (0: none) bounds the whole
// request. A stop requested through `stop` ends the transfer within about a second with
// Cancelled; a request without a stop token runs until it ends or a limit ends it.
struct Options {
    std::chrono::seconds connect{30};
    std::chrono::seconds handshake{10};
    long minRate = 1024;
    std::chrono::seconds slowWindow{60};
    std::chrono::seconds stall{60};
    std::chrono::milliseconds timeout{0};
    std::stop_token stop{};
};

// GET of an absolute http or https address, streaming the body to sink.
// Returns the final response's status code, which callers are free to ignore.
long get(const std::string& url, const Sink& sink, const Options& options = {});

// The final response's status line and headers (after redirects), as they arrived.
struct ResponseHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
    // The value of the first header called name (any letter case); "" when there is none.
    std::string header(std::string_view name) const;
};

// A GET with more to say: request headers of the caller's own (Range and If-Range to resume), and
// the final response's head handed over before the first byte of its body reaches the sink.
struct GetOptions {
    Options request{};
    std::vector<std::string> headers{};  // "Name: value"
    // Called once per request, before the body; a failure it raises aborts the transfer and
    // travels to the caller unchanged.
    std::function<void(const ResponseHead&)> onHead{};
    // false: ask for the body as it is stored (no gzip), so that byte offsets mean the same thing
    // on every request.
    bool acceptGzip = true;
};

// As get above; returns the final response's head.
ResponseHead get(const std::string& url, const Sink& sink, const GetOptions& options);

// GET with the whole body in memory (for small documents only).
std::string getBody(const std::string& url, const Options& options = {});

// One request of a batch (getAll below), told of the steps of each of its attempts on the thread
// that runs the batch: start, then head and body once a response arrives, then end, which says
// what comes next: done, again at a time, or a stop of the requests after it.
class Transfer {
public:
    // The extra request headers ("Name: value") and content coding of an attempt.
    struct Setup {
        std::vector<std::string> headers;
        bool acceptGzip = true;
    };
    // What follows the end of an attempt.
    struct Next {
        // Set: the request is put back in the queue, to start again once that time has come
        // (before any later request that waits for a slot); meanwhile the other requests go on.
        std::optional<std::chrono::steady_clock::time_point> at;
        // No request at or past this place in the batch's list starts (or starts again) any
        // more, and those running are stopped; they get no call.
        size_t bound = SIZE_MAX;

        static Next done() { return {}; }
        static Next retryAt(std::chrono::steady_clock::time_point when) { return {when}; }
        static Next stopFrom(size_t place) { return {std::nullopt, place}; }
    };

    virtual ~Transfer() = default;
    // The address, asked as each attempt starts; it stays put until the attempt ends.
    virtual const std::string& url() const = 0;
    // An attempt is about to start: its headers and content coding.
    virtual Setup start() { return {}; }
    // The final response's head, before its body; a failure it raises ends the attempt.
    virtual void head(const ResponseHead&) {}
    // The (decoded) body chunk by chunk; a failure it raises ends the attempt.
    virtual void body(const char* data, size_t size) = 0;
    // The attempt ended: its failure (a RequestError or BodyError with get's text, or what head or
    // body raised), null when its response arrived in full.
    virtual Next end(std::exception_ptr failure) = 0;
};

// GETs run together, at most `parallel` at once over one libcurl multi handle: connections, DNS
// answers and TLS sessions are shared by the transfers, and HTTP/2 multiplexes them over one
// connection when the server offers it. Requests start in list order. Runs on the calling thread,
// which receives every call of the transfers. options apply to each request; a stop requested
// through options.stop ends every transfer within a second, and then the call, with Cancelled.
void getAll(const std::vector<Transfer*>& transfers, const Options& options = {}, size_t parallel = 6);

struct Response {
    long status = 0;
    std::string body;
};

// POST of body with the given extra headers ("Name: value"); used by the crash-report client,
// which gives it a timeout and no stop token, so that only the timeout ends it.
Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              const Options& options);

}  // namespace platform::http
