#include "platform/http_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/cancel.h"
#include "platform/http_trust.h"
#include "platform/url.h"

// A Session owns one easy handle with its error buffer and the state of its current transfer;
// the options that never change are set once when the handle is made, and a request sets only
// its own (address, proxy, trust, headers, body, time limits). Every thread keeps one session and
// reuses it, so its connection cache keeps idle connections for the next request (at most 100,
// dropped after 90 s idle). libcurl's shared connection cache (CURLSH) is not safe across
// threads, so the crash-report thread has a session of its own; as each session runs one
// transfer at a time, a host gets at most one idle connection per thread, which keeps within the
// limit of two per host.
//
// A kept HTTP/1 connection with unread bytes on it is out of step with its server (the last
// response ran past its declared end): libcurl would read those bytes as the next response. Such
// a connection is never reused; see dropConnectionsOutOfStep and the retry in Session::endHop
// (a batch shuts such a connection down instead, so that libcurl finds it dead and closes it).
//
// Redirects are followed here rather than by libcurl, which would also follow 300 and 306 and
// words the limit differently.
namespace platform::http::detail {
namespace {

// The tenth redirect in a row is not followed.
constexpr int redirectLimit = 10;
// libcurl's receive buffer, one for each transfer running. Over TLS a read returns one record (at
// most 16 KiB), and libcurl hands on an HTTP/2 body in pieces of that size too; a larger buffer
// would only be held, by each of the transfers of a batch.
constexpr long readBufferSize = 64 * 1024;

const std::string& userAgent() {
    static const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent;
}

std::string prefix(const char* verb, const std::string& url) {
    return std::string(verb) + " " + quoted(redactedUrl(url)) + ": ";
}

// Parses the address and checks that it can be requested; raises the request failure otherwise.
void checkTarget(const char* verb, const std::string& url) {
    Url parsed;
    try {
        parsed = parseUrl(url);
    } catch (const UrlError& e) {
        throw RequestError(e.what());
    }
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        throw RequestError(prefix(verb, url) + "unsupported protocol scheme " + quoted(parsed.scheme));
    }
    if (parsed.host.empty()) throw RequestError(prefix(verb, url) + "http: no Host in request URL");
}

// The calling thread's session, or a fresh one when it is already in use further up the stack.
class Lease {
public:
    Lease() {
        ensureGlobal();
        thread_local Session threadSession;
        if (threadSession.busy) {
            own_ = std::make_unique<Session>();
            session_ = own_.get();
        } else {
            session_ = &threadSession;
        }
        session_->busy = true;
    }
    ~Lease() { session_->busy = false; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Session& session() const { return *session_; }

private:
    Session* session_ = nullptr;
    std::unique_ptr<Session> own_;
};

}  // namespace

void ensureGlobal() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

HeaderList headerList(const std::vector<std::string>& headers) {
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    return HeaderList(list, curl_slist_free_all);
}

// True when bytes are waiting on a socket that no transfer is reading.
bool hasUnreadBytes(curl_socket_t fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int KeptSockets::onClose(void* user, curl_socket_t fd) {
    static_cast<KeptSockets*>(user)->http1.erase(fd);
    return ::close(fd);
}

void Session::open() {
    easy_ = curl_easy_init();
    if (!easy_) throw Error("curl_easy_init failed");
    t_.easy = easy_;
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &t_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &t_);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &t_);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, &t_);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, KeptSockets::onClose);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, kept_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, readBufferSize);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, userAgent().c_str());
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    // The proxy is chosen per request (proxyFor); libcurl alone would read only some of the variables.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Trust only what trustSources names, in the store that onSslContext hands each connection;
    // libcurl's built-in files and folder would find only certificates filed under their subject
    // hashes, and a store of libcurl's own would be read again for every new connection.
    for (CURLoption file : {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
        curl_easy_setopt(easy_, file, nullptr);
    }
    curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

void Session::configure(const Request& r, const std::string& url) {
    std::string proxy = proxyFor(url);
    // The TLS context of each new connection (to the server or an https proxy) is handed the
    // process's one store of trusted certificates in onSslContext.
    t_.trust = url.starts_with("https:") || proxy.starts_with("https:") ? processTrust() : nullptr;
    // A kept connection was verified against the store of its time: once the certificate
    // settings change, none is reused.
    if (t_.trust && verifiedWith_ && t_.trust != verifiedWith_) {
        if (batch_) {
            fresh_ = true;
        } else {
            renew();
        }
    }
    if (t_.trust) verifiedWith_ = t_.trust;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, fresh_ ? 1L : 0L);
    // In a batch, an https transfer waits for a connection being made to learn (from the TLS
    // handshake) whether it can multiplex it over HTTP/2, rather than open one of its own at
    // once; over plain http that would be known only once a response arrives.
    curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, batch_ && url.starts_with("https:") ? 1L : 0L);
    // libcurl's limit covers connect and TLS handshake together; onProgress holds each phase
    // to its own limit, and this is the backstop.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>((r.options.connect + r.options.handshake).count()));
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(r.options.timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, r.headers);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, r.acceptGzip ? "gzip" : nullptr);
    if (r.body) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
}

void Session::dropConnectionsOutOfStep() {
    for (curl_socket_t fd : own_.http1) {
        if (hasUnreadBytes(fd)) {
            renew();
            return;
        }
    }
}

void Session::noteKeptConnection() {
    curl_socket_t fd = CURL_SOCKET_BAD;
    long version = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) return;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) {
        kept_->http1.insert(fd);
    } else {
        kept_->http1.erase(fd);
    }
}

void Session::begin(const Request& r) {
    throwIfStopped(r.options.stop);
    request_ = &r;
    t_.sink = r.sink;
    t_.collect = r.collect;
    t_.followRedirects = r.body == nullptr;
    t_.options = r.options;
    t_.onHead = r.onHead;
    // A transfer that moves no byte for this long (waiting for headers or body) fails instead of
    // hanging; libcurl's own low-speed limit averages over several seconds and reacts late.
    t_.options.stall = std::max<std::chrono::seconds>(t_.options.stall, std::chrono::seconds(1));
    current_ = r.url;
    redirects_ = 0;
    retried_ = false;
    fresh_ = false;
}

void Session::startHop() {
    checkTarget(request_->verb, current_);
    t_.resetForHop();
    errorBuffer_[0] = '\0';
    if (!batch_) dropConnectionsOutOfStep();
    configure(*request_, current_);
    fresh_ = false;
}

std::optional<long> Session::endHop(CURLcode code) {
    const Request& r = *request_;
    noteKeptConnection();
    // The body's last gathered bytes, those of a body that broke off included.
    if (t_.sink) flushBody(t_);
    if (t_.failure) std::rethrow_exception(t_.failure);
    if (code != CURLE_OK) {
        if (code == CURLE_ABORTED_BY_CALLBACK && t_.options.stop.stop_requested()) throw Cancelled();
        // Stray bytes that reached a reused connection only after it was checked make the
        // answer unreadable before any of it arrives; that failure is the connection's, not
        // this request's, so a GET goes once more over a new connection.
        long connects = 0;
        curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
        if (!retried_ && t_.followRedirects && connects == 0 && t_.timedOut.empty() && t_.headerBytes == 0 &&
            !t_.wrote) {
            retried_ = true;
            if (batch_) {
                fresh_ = true;  // the multi handle's other connections serve other transfers
            } else {
                renew();
            }
            return std::nullopt;
        }
        // libcurl's own text may quote an address too (a proxy's, say).
        std::string cause = redactedUrlsIn(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code));
        if (!t_.timedOut.empty()) cause = t_.timedOut;
        std::string message = prefix(r.verb, current_) + cause;
        Cause kind = t_.timedOut.empty() ? causeOf(code) : t_.timedOutCause;
        if (t_.began) throw BodyError(message, kind);
        throw RequestError(message, kind);
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!t_.redirect) return status;
    char* next = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
    if (!next) throw RequestError(prefix(r.verb, current_) + "failed to parse Location header");
    if (++redirects_ == redirectLimit) {
        throw RequestError(prefix(r.verb, next) + "stopped after " + std::to_string(redirectLimit) +
                           " redirects");
    }
    current_ = next;
    return std::nullopt;
}

long Session::run(const Request& r) {
    begin(r);
    for (;;) {
        startHop();
        CURLcode code = curl_easy_perform(easy_);
        if (std::optional<long> status = endHop(code)) return *status;
    }
}

long run(const Request& r) {
    Lease lease;
    return lease.session().run(r);
}

}  // namespace platform::http::detail
