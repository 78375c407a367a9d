#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/cancel.h"
#include "platform/url.h"

// The one place that talks to libcurl.
//
// Connection reuse: every thread keeps one easy handle and reuses it, so its connection cache
// keeps idle connections for the next request (at most 100, dropped after 90 s idle). libcurl's
// shared connection cache (CURLSH) is not safe across threads, so the crash-report thread has a
// handle of its own; as each handle runs one transfer at a time, a host gets at most one idle
// connection per thread, which keeps within the limit of two per host.
//
// A kept HTTP/1 connection with unread bytes on it is out of step with its server (the last
// response ran past its declared end): libcurl would read those bytes as the next response. Such
// a connection is never reused; see dropConnectionsOutOfStep and the retry in run.
//
// Redirects are followed here rather than by libcurl, which would also follow 300 and 306 and
// words the limit differently.
namespace platform::http {
namespace {

std::atomic<long> stallSeconds{60};

// The tenth redirect in a row is not followed.
constexpr int redirectLimit = 10;
constexpr long readBufferSize = 256 * 1024;

void ensureGlobal() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

const std::string& userAgent() {
    static const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent;
}

struct Handle {
    Handle() { open(); }
    ~Handle() { curl_easy_cleanup(easy); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void open() {
        easy = curl_easy_init();
        if (!easy) throw Error("curl_easy_init failed");
    }
    // Closes every connection kept for reuse by starting over with a fresh handle.
    void renew() {
        curl_easy_cleanup(easy);
        easy = nullptr;
        http1.clear();
        open();
    }
    CURL* easy = nullptr;
    bool busy = false;
    // The sockets of kept connections that speak HTTP/1.x; a socket leaves when libcurl closes it.
    std::set<curl_socket_t> http1;
};

int onCloseSocket(void* user, curl_socket_t fd) {
    static_cast<Handle*>(user)->http1.erase(fd);
    return ::close(fd);
}

// True when bytes are waiting on a socket that no transfer is reading.
bool hasUnreadBytes(curl_socket_t fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// An idle HTTP/1 connection has nothing to say until it is asked; if bytes wait on one, the
// server sent more than its last response declared, and every connection of the handle goes.
void dropConnectionsOutOfStep(Handle& handle) {
    for (curl_socket_t fd : handle.http1) {
        if (hasUnreadBytes(fd)) {
            handle.renew();
            return;
        }
    }
}

// Notes whether the connection that the last transfer left for reuse speaks HTTP/1.x.
void noteKeptConnection(Handle& handle) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    long version = 0;
    if (curl_easy_getinfo(handle.easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        return;
    curl_easy_getinfo(handle.easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) {
        handle.http1.insert(fd);
    } else {
        handle.http1.erase(fd);
    }
}

// The calling thread's handle, or a fresh one when it is already in use further up the stack.
class Lease {
public:
    Lease() {
        ensureGlobal();
        thread_local Handle threadHandle;
        if (threadHandle.busy) {
            own_ = std::make_unique<Handle>();
            handle_ = own_.get();
        } else {
            handle_ = &threadHandle;
        }
        handle_->busy = true;
    }
    ~Lease() { handle_->busy = false; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Handle& handle() const { return *handle_; }

private:
    Handle* handle_ = nullptr;
    std::unique_ptr<Handle> own_;
};

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* easy = nullptr;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    bool followRedirects = true;
    Limits limits{};
    std::exception_ptr failure;
    bool cancellable = true;  // the window's cancel request aborts the transfer
    long status = 0;
    bool location = false;
    bool redirect = false;  // the current response is a redirect we follow: its body is dropped
    bool began = false;     // the final response's headers are complete
    curl_off_t headerBytes = 0;
    bool wrote = false;  // body bytes reached the sink
    Clock::time_point hopStart;
    std::optional<Clock::time_point> handshakeStart;  // a TLS handshake began then
    // Stall detection: the last moment a byte moved, and the count seen then.
    Clock::time_point lastActivity;
    curl_off_t lastMoved = 0;
    std::chrono::seconds stallLimit{60};
    // Slow transfers: the byte count at moments of the last few seconds (oldest first), and
    // since when the rate has been too low.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    std::optional<Clock::time_point> slowSince;
    std::string timedOut;  // the cause, when one of the limits above ended the transfer
    Cause timedOutCause = Cause::Other;
    // The current response's head; handed to onHead once it is the final one.
    ResponseHead head;
    const std::function<void(const ResponseHead&)>* onHead = nullptr;

    void resetForHop() {
        status = 0;
        location = false;
        redirect = false;
        began = false;
        headerBytes = 0;
        wrote = false;
        hopStart = lastActivity = Clock::now();
        handshakeStart.reset();
        lastMoved = 0;
        samples.clear();
        slowSince.reset();
        timedOut.clear();
        timedOutCause = Cause::Other;
        head = {};
    }
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->headerBytes += static_cast<curl_off_t>(n);
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        size_t space = line.find(' ');
        t->status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
        t->location = false;
        t->redirect = false;
        t->head = {t->status, {}};
    } else if (trim(line).empty()) {
        if (t->status >= 200 || t->status < 100) {  // 1xx answers are followed by the real one
            t->redirect = t->followRedirects && isRedirect(t->status) && t->location;
            t->began = !t->redirect;
            if (t->began && t->onHead && *t->onHead) {
                try {
                    (*t->onHead)(t->head);
                } catch (...) {
                    t->failure = std::current_exception();
                    return 0;  // aborts the transfer
                }
            }
        }
    } else {
        if (startsWithNoCase(line, "location:")) t->location = !trim(line.substr(9)).empty();
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->redirect) return n;
    t->wrote = true;
    try {
        if (t->sink) (*t->sink)(data, n);
        if (t->collect) t->collect->append(data, n);
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl calls this just before it starts a TLS handshake, once the TCP connection is made.
CURLcode onSslContext(CURL*, void*, void* user) {
    static_cast<Transfer*>(user)->handshakeStart = Clock::now();
    return CURLE_OK;
}

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

// libcurl calls this while data moves and about once a second while nothing does, connecting
// included. Returns 1 to end the transfer.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancellable && cancelRequested()) return 1;
    auto now = Clock::now();
    curl_off_t moved = down + up + t->headerBytes;
    if (moved != t->lastMoved) {
        t->lastMoved = moved;
        t->lastActivity = now;
    } else if (now - t->lastActivity >= t->stallLimit) {
        t->timedOut = "no data received for " + seconds(t->stallLimit);
        t->timedOutCause = Cause::Stalled;
        return 1;
    }
    // The request is sent once the connection (a reused one included) is ready.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 && moved == 0) {
        if (t->handshakeStart) {
            if (now - *t->handshakeStart >= t->limits.handshake) {
                t->timedOut = "TLS handshake timed out after " + seconds(t->limits.handshake);
                t->timedOutCause = Cause::TimedOut;
                return 1;
            }
        } else if (now - t->hopStart >= t->limits.connect) {
            t->timedOut = "connect timed out after " + seconds(t->limits.connect);
            t->timedOutCause = Cause::TimedOut;
            return 1;
        }
        return 0;
    }
    // The rate is the average over the last few seconds, as a meter shows it; a transfer fails
    // once that has stayed below the minimum for the whole window.
    const auto window = t->limits.slowWindow;
    const auto span = std::min<std::chrono::seconds>(window, std::chrono::seconds(5));
    if (t->samples.empty() || now - t->samples.back().first >= std::chrono::milliseconds(100)) {
        t->samples.emplace_back(now, moved);
    }
    // The front sample becomes the last one taken at least a span ago.
    while (t->samples.size() >= 2 && t->samples[1].first <= now - span) t->samples.pop_front();
    const auto& [since, count] = t->samples.front();
    double elapsed = std::chrono::duration<double>(now - since).count();
    bool slow =
        elapsed <= 0 || static_cast<double>(moved - count) < static_cast<double>(t->limits.minRate) * elapsed;
    if (!slow) {
        t->slowSince.reset();
    } else if (!t->slowSince) {
        t->slowSince = now;
    } else if (now - *t->slowSince >= window) {
        t->timedOut = "less than " + std::to_string(t->limits.minRate) + " bytes a second received for " +
                      seconds(window);
        t->timedOutCause = Cause::Stalled;
        return 1;
    }
    return 0;
}

// What a failed transfer's code says about the failure, for the retry's choice.
Cause causeOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return Cause::Refused;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Cause::Reset;
        case CURLE_OPERATION_TIMEDOUT:
            return Cause::TimedOut;
        case CURLE_PARTIAL_FILE:
            return Cause::CutOff;
        default:
            return Cause::Other;
    }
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

// ---- Trusted certificates ----

const std::vector<std::string> usualBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
const std::vector<std::string> usualFolders = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The whole content of a file; false when it cannot be read (missing, a folder, no permission).
bool readWhole(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Appends every well-formed certificate block of text that is not in seen yet; other blocks
// and text between them are skipped.
void collectCertificates(const std::string& text, std::set<std::string>& seen, std::string& out) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) return;
        stop += end.size();
        std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(text.data() + at, static_cast<int>(stop - at)),
                                               BIO_free);
        std::unique_ptr<X509, void (*)(X509*)> cert(
            in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
        ERR_clear_error();
        at = stop;
        if (!cert) continue;
        unsigned char* der = nullptr;
        int length = i2d_X509(cert.get(), &der);
        if (length <= 0) continue;
        bool fresh = seen.emplace(reinterpret_cast<char*>(der), static_cast<size_t>(length)).second;
        OPENSSL_free(der);
        if (!fresh) continue;
        std::unique_ptr<BIO, int (*)(BIO*)> pem(BIO_new(BIO_s_mem()), BIO_free);
        char* data = nullptr;
        if (pem && PEM_write_bio_X509(pem.get(), cert.get()) == 1) {
            long size = BIO_get_mem_data(pem.get(), &data);
            if (size > 0) out.append(data, static_cast<size_t>(size));
        }
    }
}

std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find(separator, start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) parts.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

// The certificates that the process's environment says to trust, read once per setting.
std::shared_ptr<const std::string> processTrust() {
    static std::mutex mutex;
    static std::string cachedKey;
    static std::shared_ptr<const std::string> cached;
    TrustSources sources = trustSources();
    std::string key;
    for (const std::string& f : sources.bundleFiles) key += f + '\n';
    key += '\0';
    for (const std::string& d : sources.folders) key += d + '\n';
    std::lock_guard lock(mutex);
    if (!cached || key != cachedKey) {
        cached = std::make_shared<const std::string>(trustedCertificates(sources));
        cachedKey = key;
    }
    return cached;
}

struct Request {
    const char* verb;
    const std::string& url;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    curl_slist* headers = nullptr;
    const std::string* body = nullptr;
    long timeoutMs = 0;
    bool cancellable = true;
    Limits limits{};
    const std::function<void(const ResponseHead&)>* onHead = nullptr;
    bool acceptGzip = true;
};

void configure(Handle& handle, const Request& r, const std::string& url, Transfer& t, char* errorBuffer) {
    CURL* easy = handle.easy;
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &handle);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, readBufferSize);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent().c_str());
    if (r.acceptGzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl's limit covers connect and TLS handshake together; onProgress holds each phase
    // to its own limit, and this is the backstop.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>((t.limits.connect + t.limits.handshake).count()));
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // libcurl alone would read only some of the proxy variables; the choice is made here.
    std::string proxy = proxyFor(url);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Trust only what trustSources names; libcurl's built-in folder would find only
    // certificates filed under their subject hashes.
    if (url.starts_with("https:") || proxy.starts_with("https:")) {
        std::shared_ptr<const std::string> trusted = processTrust();
        curl_blob blob{const_cast<char*>(trusted->data()), trusted->size(), CURL_BLOB_COPY};
        for (CURLoption file : {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
            curl_easy_setopt(easy, file, nullptr);
        }
        if (!trusted->empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
        }
    }
    if (r.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r.headers);
    if (r.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    }
    if (r.timeoutMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, r.timeoutMs);
}

long run(const Request& r) {
    if (r.cancellable) throwIfCancelled();
    Lease lease;
    Handle& handle = lease.handle();
    char errorBuffer[CURL_ERROR_SIZE];
    Transfer t;
    t.sink = r.sink;
    t.collect = r.collect;
    t.cancellable = r.cancellable;
    t.followRedirects = r.body == nullptr;
    t.limits = r.limits;
    t.onHead = r.onHead;
    // A transfer that moves no byte for this long (waiting for headers or body) fails instead of
    // hanging; libcurl's own low-speed limit averages over several seconds and reacts late.
    t.stallLimit = std::chrono::seconds(std::max(1L, stallSeconds.load()));
    std::string current = r.url;
    bool retried = false;
    for (int redirects = 0;;) {
        checkTarget(r.verb, current);
        t.resetForHop();
        errorBuffer[0] = '\0';
        dropConnectionsOutOfStep(handle);
        t.easy = handle.easy;
        configure(handle, r, current, t, errorBuffer);
        CURLcode code = curl_easy_perform(handle.easy);
        noteKeptConnection(handle);
        if (t.failure) std::rethrow_exception(t.failure);
        if (code != CURLE_OK) {
            if (code == CURLE_ABORTED_BY_CALLBACK && t.cancellable && cancelRequested()) throw Cancelled();
            // Stray bytes that reached a reused connection only after it was checked make the
            // answer unreadable before any of it arrives; that failure is the connection's, not
            // this request's, so a GET goes once more over a new connection.
            long connects = 0;
            curl_easy_getinfo(handle.easy, CURLINFO_NUM_CONNECTS, &connects);
            if (!retried && t.followRedirects && connects == 0 && t.timedOut.empty() && t.headerBytes == 0 &&
                !t.wrote) {
                retried = true;
                handle.renew();
                continue;
            }
            std::string cause = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
            if (!t.timedOut.empty()) cause = t.timedOut;
            std::string message = prefix(r.verb, current) + cause;
            Cause kind = t.timedOut.empty() ? causeOf(code) : t.timedOutCause;
            if (t.began) throw BodyError(message, kind);
            throw RequestError(message, kind);
        }
        long status = 0;
        curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!t.redirect) return status;
        char* next = nullptr;
        curl_easy_getinfo(handle.easy, CURLINFO_REDIRECT_URL, &next);
        if (!next) throw RequestError(prefix(r.verb, current) + "failed to parse Location header");
        if (++redirects == redirectLimit) {
            throw RequestError(prefix(r.verb, next) + "stopped after " + std::to_string(redirectLimit) +
                               " redirects");
        }
        current = next;
    }
}

// ---- Proxy choice ----

std::string firstSet(const EnvLookup& env, const char* upper, const char* lower) {
    std::string value = env(upper);
    return value.empty() ? env(lower) : value;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An address as 16 bytes, IPv4 mapped into IPv6 so that both compare alike.
using Ip = std::array<unsigned char, 16>;

std::optional<Ip> parseIp(const std::string& text) {
    Ip ip{};
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ip[10] = ip[11] = 0xff;
        std::memcpy(ip.data() + 12, &v4, 4);
        return ip;
    }
    if (inet_pton(AF_INET6, text.c_str(), ip.data()) == 1) return ip;
    return std::nullopt;
}

bool isLoopback(const Ip& ip) {
    static const Ip v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool mapped = std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                  ip[10] == 0xff && ip[11] == 0xff;
    return ip == v6Loopback || (mapped && ip[12] == 127);
}

bool inNetwork(const Ip& ip, const Ip& network, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((ip[i] & mask) != (network[i] & mask)) return false;
    }
    return true;
}

// "host:port" or "[v6]:port" into its parts; false for a bare host.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

// True when an entry of NO_PROXY exempts host:port.
bool exempted(const std::string& noProxy, const std::string& host, const std::string& port) {
    std::optional<Ip> hostIp = parseIp(host);
    size_t start = 0;
    while (start <= noProxy.size()) {
        size_t comma = noProxy.find(',', start);
        if (comma == std::string::npos) comma = noProxy.size();
        std::string entry = lowered(trim(std::string_view(noProxy).substr(start, comma - start)));
        start = comma + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        size_t slash = entry.find('/');
        if (slash != std::string::npos) {  // a network such as 10.0.0.0/8
            std::optional<Ip> network = parseIp(entry.substr(0, slash));
            if (!network || !hostIp) continue;
            int bits = std::atoi(entry.c_str() + slash + 1);
            if (entry.find(':') == std::string::npos) bits += 96;
            if (inNetwork(*hostIp, *network, bits)) return true;
            continue;
        }
        std::string entryHost = entry, entryPort;
        if (!splitHostPort(entry, entryHost, entryPort)) {
            entryHost = entry;
            entryPort.clear();
        }
        bool portMatches = entryPort.empty() || entryPort == port;
        if (std::optional<Ip> entryIp = parseIp(entryHost)) {
            if (hostIp && *hostIp == *entryIp && portMatches) return true;
            continue;
        }
        if (entryHost.empty()) continue;
        if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
        bool matchesItself = entryHost.front() != '.';
        if (matchesItself) entryHost.insert(0, ".");
        bool suffix = host.size() >= entryHost.size() && host.ends_with(entryHost);
        if ((suffix || (matchesItself && host == entryHost.substr(1))) && portMatches) return true;
    }
    return false;
}

}  // namespace

std::string processEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TrustSources trustSources(const EnvLookup& env) {
    TrustSources sources;
    std::string file = env("SSL_CERT_FILE");
    sources.bundleFiles = file.empty() ? usualBundleFiles : std::vector<std::string>{file};
    std::string folders = env("SSL_CERT_DIR");
    sources.folders = folders.empty() ? usualFolders : splitList(folders, ':');
    return sources;
}

std::string trustedCertificates(const TrustSources& sources) {
    std::set<std::string> seen;
    std::string out, text;
    for (const std::string& file : sources.bundleFiles) {
        if (!readWhole(file, text)) continue;
        collectCertificates(text, seen, out);
        break;
    }
    for (const std::string& folder : sources.folders) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string path = folder + "/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (readWhole(path, text)) collectCertificates(text, seen, out);
        }
    }
    return out;
}

std::string proxyFor(const std::string& url, const EnvLookup& env) {
    Url parsed;
    try {
        parsed = parseUrl(url);
    } catch (const UrlError&) {
        return "";
    }
    std::string proxy;
    if (parsed.scheme == "https") {
        proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    } else if (parsed.scheme == "http") {
        proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    }
    if (proxy.empty()) return "";

    std::string host = lowered(parsed.host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return "";
    if (std::optional<Ip> ip = parseIp(host); ip && isLoopback(*ip)) return "";
    std::string port = parsed.port.empty() ? (parsed.scheme == "https" ? "443" : "80") : parsed.port;
    if (exempted(firstSet(env, "NO_PROXY", "no_proxy"), host, port)) return "";
    // "proxy:3128" means an HTTP proxy.
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return proxy;
}

long get(const std::string& url, const Sink& sink, const Limits& limits) {
    Request r{"Get", url};
    r.sink = &sink;
    r.limits = limits;
    return run(r);
}

ResponseHead get(const std::string& url, const Sink& sink, const GetOptions& options) {
    curl_slist* list = nullptr;
    for (const std::string& h : options.headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> listHolder(list, curl_slist_free_all);
    ResponseHead head;
    std::function<void(const ResponseHead&)> onHead = [&](const ResponseHead& h) {
        head = h;
        if (options.onHead) options.onHead(h);
    };
    Request r{"Get", url};
    r.sink = &sink;
    r.limits = options.limits;
    r.headers = list;
    r.onHead = &onHead;
    r.acceptGzip = options.acceptGzip;
    long status = run(r);
    head.status = status;
    return head;
}

std::string ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && startsWithNoCase(key, lowered(name))) return value;
    }
    return "";
}

std::string getBody(const std::string& url) {
    std::string body;
    get(url, [&](const char* data, size_t n) { body.append(data, n); });
    return body;
}

Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              std::chrono::milliseconds timeout) {
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> listHolder(list, curl_slist_free_all);
    Response response;
    Request r{"Post", url};
    r.collect = &response.body;
    r.headers = list;
    r.body = &body;
    r.timeoutMs = std::max<long>(1, static_cast<long>(timeout.count()));
    r.cancellable = false;  // a crash report outlives the window's work: only its time limit ends it
    response.status = run(r);
    return response;
}

void setStallTimeout(std::chrono::seconds limit) { stallSeconds.store(static_cast<long>(limit.count())); }

std::string redactedUrl(std::string_view url) {
    std::string out(url);
    size_t scheme = out.find("://");
    if (scheme == std::string::npos) return out;
    size_t authorityStart = scheme + 3;
    size_t authorityEnd = out.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = out.size();
    size_t at = out.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityStart) return out;
    size_t colon = out.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) return out;
    return out.substr(0, colon + 1) + "***" + out.substr(at);
}

}  // namespace platform::http
