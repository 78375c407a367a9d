#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::http {

// What ended a transfer that failed, as far as a retry cares (retry: which of these are transient).
enum class Cause {
    Other,     // name resolution, TLS, the address, redirects, a failure of the sink
    Refused,   // the connection was refused
    Reset,     // the connection broke (reset, closed with nothing, an HTTP/2 stream error)
    TimedOut,  // connecting or the TLS handshake took too long
    Stalled,   // no byte, or too few bytes a second, for too long
    CutOff,    // the connection closed before the body's declared end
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

// The time limits of one request. Making the connection may take `connect`, then the TLS
// handshake `handshake`; once connected, a transfer that receives fewer than minRate bytes a
// second over `slowWindow` in a row fails.
struct Limits {
    std::chrono::seconds connect{30};
    std::chrono::seconds handshake{10};
    long minRate = 1024;
    std::chrono::seconds slowWindow{60};
};

// GET of an absolute http or https address, streaming the body to sink.
// Returns the final response's status code, which callers are free to ignore.
long get(const std::string& url, const Sink& sink, const Limits& limits = {});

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
    Limits limits{};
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
std::string getBody(const std::string& url);

struct Response {
    long status = 0;
    std::string body;
};

// POST of body with the given extra headers ("Name: value"); used by the crash-report client.
// Unlike a GET it ignores the window's cancel request: only timeout ends it.
Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              std::chrono::milliseconds timeout);

// A transfer that receives no byte for this long fails (60 s unless changed, e.g. by tests).
void setStallTimeout(std::chrono::seconds limit);

// Reads an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string processEnv(const char* name);

// Where trusted certificates come from: the first readable of bundleFiles, and every
// certificate file in folders.
struct TrustSources {
    std::vector<std::string> bundleFiles;
    std::vector<std::string> folders;
};

// SSL_CERT_FILE and SSL_CERT_DIR (a colon-separated list) when set, each in place of the
// system's usual bundle files or folders.
TrustSources trustSources(const EnvLookup& env = processEnv);

// The PEM certificates found at sources, each once, as one PEM text.
std::string trustedCertificates(const TrustSources& sources);

// The address as failure texts show it, a password replaced by "***".
std::string redactedUrl(std::string_view url);

// The proxy for a request to url, "" for a direct connection: HTTPS_PROXY/https_proxy for https,
// HTTP_PROXY/http_proxy for http (upper case first), except for hosts that NO_PROXY/no_proxy
// names and for loopback addresses, which are never proxied.
std::string proxyFor(const std::string& url, const EnvLookup& env = processEnv);

}  // namespace platform::http
