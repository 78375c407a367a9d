#include "platform/http.h"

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
// A Session owns one easy handle with its error buffer and the state of its current transfer;
// the options that never change are set once when the handle is made, and a request sets only
// its own (address, proxy, trust, headers, body, time limits). Every thread keeps one session and
// reuses it, so its connection cache keeps idle connections for the next request (at most 100,
// dropped after 90 s idle). libcurl's shared connection cache (CURLSH) is not safe across
// threads, so the crash-report thread has a session of its own; as each session runs one
// transfer at a time, a host gets at most one idle connection per thread, which keeps within the
// limit of two per host.
//
// A batch (getAll) runs its requests in sessions of its own, up to six at once in one multi
// handle driven by the calling thread: their connections, DNS answers and TLS sessions live in
// that handle's cache and are shared by all of them, and HTTP/2 multiplexes them over one
// connection when the server offers it. The multi interface was chosen over the share
// interface for that: multiplexing happens only within one multi handle, one thread drives every
// transfer with no locks, and one wake-up ends them all at a stop.
//
// A kept HTTP/1 connection with unread bytes on it is out of step with its server (the last
// response ran past its declared end): libcurl would read those bytes as the next response. Such
// a connection is never reused; see dropConnectionsOutOfStep and the retry in Session::endHop
// (a batch shuts such a connection down instead, so that libcurl finds it dead and closes it).
//
// Redirects are followed here rather than by libcurl, which would also follow 300 and 306 and
// words the limit differently.
namespace platform::http {
namespace {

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

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// The state of one request: where its body goes, its settings, and what the current hop saw.
struct Transfer {
    CURL* easy = nullptr;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    bool followRedirects = true;
    Options options{};
    std::exception_ptr failure;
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
        failure = nullptr;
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
    if (t->options.stop.stop_requested()) return 1;
    auto now = Clock::now();
    curl_off_t moved = down + up + t->headerBytes;
    if (moved != t->lastMoved) {
        t->lastMoved = moved;
        t->lastActivity = now;
    } else if (now - t->lastActivity >= t->options.stall) {
        t->timedOut = "no data received for " + seconds(t->options.stall);
        t->timedOutCause = Cause::Stalled;
        return 1;
    }
    // The request is sent once the connection (a reused one included) is ready.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 && moved == 0) {
        if (t->handshakeStart) {
            if (now - *t->handshakeStart >= t->options.handshake) {
                t->timedOut = "TLS handshake timed out after " + seconds(t->options.handshake);
                t->timedOutCause = Cause::TimedOut;
                return 1;
            }
        } else if (now - t->hopStart >= t->options.connect) {
            t->timedOut = "connect timed out after " + seconds(t->options.connect);
            t->timedOutCause = Cause::TimedOut;
            return 1;
        }
        return 0;
    }
    // The rate is the average over the last few seconds, as a meter shows it; a transfer fails
    // once that has stayed below the minimum for the whole window.
    const auto window = t->options.slowWindow;
    const auto span = std::min<std::chrono::seconds>(window, std::chrono::seconds(5));
    if (t->samples.empty() || now - t->samples.back().first >= std::chrono::milliseconds(100)) {
        t->samples.emplace_back(now, moved);
    }
    // The front sample becomes the last one taken at least a span ago.
    while (t->samples.size() >= 2 && t->samples[1].first <= now - span) t->samples.pop_front();
    const auto& [since, count] = t->samples.front();
    double elapsed = std::chrono::duration<double>(now - since).count();
    bool slow = elapsed <= 0 ||
                static_cast<double>(moved - count) < static_cast<double>(t->options.minRate) * elapsed;
    if (!slow) {
        t->slowSince.reset();
    } else if (!t->slowSince) {
        t->slowSince = now;
    } else if (now - *t->slowSince >= window) {
        t->timedOut = "less than " + std::to_string(t->options.minRate) + " bytes a second received for " +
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

// One request as the session runs it.
struct Request {
    const char* verb;
    const std::string& url;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    curl_slist* headers = nullptr;
    const std::string* body = nullptr;
    Options options{};
    const std::function<void(const ResponseHead&)>* onHead = nullptr;
    bool acceptGzip = true;
};

// True when bytes are waiting on a socket that no transfer is reading.
bool hasUnreadBytes(curl_socket_t fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The sockets of the kept connections of one connection cache (an easy handle's own, or a
// batch's multi handle) that speak HTTP/1.x; a socket leaves when libcurl closes it.
struct KeptSockets {
    std::set<curl_socket_t> http1;
    static int onClose(void* user, curl_socket_t fd) {
        static_cast<KeptSockets*>(user)->http1.erase(fd);
        return ::close(fd);
    }
};

// The one owner of a libcurl easy handle, its error buffer and its transfer's state.
class Session {
public:
    // batch: the sockets of the multi handle this session's transfers run in; none for a
    // session that runs its transfers itself.
    explicit Session(KeptSockets* batch = nullptr) : batch_(batch), kept_(batch ? batch : &own_) { open(); }
    ~Session() { curl_easy_cleanup(easy_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs r to its end, following redirects; returns the final response's status.
    long run(const Request& r);

    // The same in steps, for a multi handle that performs the hops: begin, then for every hop
    // startHop, the transfer of easy(), and endHop with its result, which gives the final
    // status, or nothing when another hop is due.
    void begin(const Request& r);
    void startHop();
    std::optional<long> endHop(CURLcode code);
    CURL* easy() const { return easy_; }

    bool busy = false;  // a request of this thread is running on it

private:
    // A fresh handle with every option that never changes.
    void open();
    // Closes every connection kept for reuse by starting over with a fresh handle.
    void renew() {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        own_.http1.clear();
        open();
    }
    // The options of one hop of r, to url.
    void configure(const Request& r, const std::string& url);
    // An idle HTTP/1 connection has nothing to say until it is asked; if bytes wait on one, the
    // server sent more than its last response declared, and every connection of the handle goes.
    void dropConnectionsOutOfStep();
    // Notes whether the connection that the last transfer left for reuse speaks HTTP/1.x.
    void noteKeptConnection();

    KeptSockets* batch_;
    KeptSockets own_;
    KeptSockets* kept_;
    CURL* easy_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE];
    Transfer t_;
    // The request under way, where its current hop goes, and how it got there.
    const Request* request_ = nullptr;
    std::string current_;
    int redirects_ = 0;
    bool retried_ = false;
    bool fresh_ = false;  // the next hop makes a new connection
};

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
    // Trust only what trustSources names; libcurl's built-in files and folder would find only
    // certificates filed under their subject hashes.
    for (CURLoption file : {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
        curl_easy_setopt(easy_, file, nullptr);
    }
}

void Session::configure(const Request& r, const std::string& url) {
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
    std::string proxy = proxyFor(url);
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    if (url.starts_with("https:") || proxy.starts_with("https:")) {
        std::shared_ptr<const std::string> trusted = processTrust();
        curl_blob blob{const_cast<char*>(trusted->data()), trusted->size(), CURL_BLOB_COPY};
        curl_blob* set = trusted->empty() ? nullptr : &blob;
        curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, set);
        curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO_BLOB, set);
    }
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
        std::string cause = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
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

long run(const Request& r) {
    Lease lease;
    return lease.session().run(r);
}

}  // namespace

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

long get(const std::string& url, const Sink& sink, const Options& options) {
    Request r{"Get", url};
    r.sink = &sink;
    r.options = options;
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
    r.options = options.request;
    r.headers = list;
    r.onHead = &onHead;
    r.acceptGzip = options.acceptGzip;
    head.status = run(r);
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

void getAll(const Batch& batch, const Options& options) {
    throwIfStopped(options.stop);
    const size_t count = batch.urls.size();
    if (count == 0) return;
    ensureGlobal();
    // Outlives the multi handle, whose cleanup closes the kept connections and tells it so.
    KeptSockets kept;
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) throw Error("curl_multi_init failed");
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 100L);

    // A slot runs one request at a time; there are as many as transfers may run at once.
    struct Slot {
        explicit Slot(KeptSockets* kept) : session(kept) {}
        Session session;
        std::optional<Request> request;
        Sink sink;
        std::function<void(const ResponseHead&)> onHead;
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, curl_slist_free_all};
        size_t index = 0;
        bool running = false;
    };
    std::vector<std::unique_ptr<Slot>> slots;
    // Every handle leaves the multi handle before either goes.
    struct Detach {
        CURLM* multi;
        std::vector<std::unique_ptr<Slot>>& slots;
        ~Detach() {
            for (auto& slot : slots) {
                if (slot->running) curl_multi_remove_handle(multi, slot->session.easy());
            }
        }
    } detach{multi.get(), slots};
    // A stop request wakes the loop below from its wait at once.
    std::stop_callback wake(options.stop, [m = multi.get()] { curl_multi_wakeup(m); });

    size_t next = 0, bound = count, running = 0;
    // Requests put back by again: when each may start, and which.
    std::vector<std::pair<Clock::time_point, size_t>> waiting;
    auto end = [&](Slot& slot, std::exception_ptr failure) {
        slot.running = false;
        --running;
        bound = std::min(bound, batch.ended(slot.index, failure));
        if (batch.again) {
            if (std::optional<Clock::time_point> at = batch.again(slot.index))
                waiting.emplace_back(*at, slot.index);
        }
    };
    // The request a free slot takes: the first in list order of those put back whose time has
    // come, else the next one not yet started.
    auto due = [&](Clock::time_point now) {
        auto found = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->first <= now && (found == waiting.end() || it->second < found->second)) found = it;
        }
        return found;
    };
    auto takeNext = [&]() -> std::optional<size_t> {
        auto found = due(Clock::now());
        if (found != waiting.end()) {
            size_t i = found->second;
            waiting.erase(found);
            return i;
        }
        if (next < bound) return next++;
        return std::nullopt;
    };
    // How long the loop may wait for the network before a request put back is due.
    auto pollMs = [&]() {
        auto wait = std::chrono::milliseconds(1000);
        auto now = Clock::now();
        for (const auto& [at, i] : waiting) {
            wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                           std::chrono::ceil<std::chrono::milliseconds>(at - now)));
        }
        return static_cast<int>(wait.count());
    };
    // Starts the next hop of slot's request; false when that failed at once (a bad address).
    auto startHop = [&](Slot& slot) {
        try {
            // An idle HTTP/1 connection with bytes on it is out of step with its server: shut
            // down, it is found dead and closed by libcurl instead of being reused.
            std::set<curl_socket_t> busy;
            for (auto& other : slots) {
                curl_socket_t fd = CURL_SOCKET_BAD;
                if (other->running && other.get() != &slot &&
                    curl_easy_getinfo(other->session.easy(), CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK)
                    busy.insert(fd);
            }
            for (curl_socket_t fd : kept.http1) {
                if (!busy.count(fd) && hasUnreadBytes(fd)) ::shutdown(fd, SHUT_RDWR);
            }
            slot.session.startHop();
        } catch (...) {
            end(slot, std::current_exception());
            return false;
        }
        curl_multi_add_handle(multi.get(), slot.session.easy());
        return true;
    };
    auto start = [&](Slot& slot, size_t i) {
        slot.index = i;
        slot.running = true;
        ++running;
        slot.sink = [&batch, i](const char* data, size_t size) { batch.sink(i, data, size); };
        slot.request.emplace(Request{"Get", batch.urls[i]});
        slot.request->sink = &slot.sink;
        slot.request->options = options;
        slot.headers.reset();
        if (batch.extras) {
            Batch::Extras extras = batch.extras(i);
            curl_slist* list = nullptr;
            for (const std::string& h : extras.headers) list = curl_slist_append(list, h.c_str());
            slot.headers.reset(list);
            slot.request->headers = list;
            slot.request->acceptGzip = extras.acceptGzip;
        }
        if (batch.onHead) {
            slot.onHead = [&batch, i](const ResponseHead& head) { batch.onHead(i, head); };
            slot.request->onHead = &slot.onHead;
        }
        try {
            slot.session.begin(*slot.request);
        } catch (...) {
            end(slot, std::current_exception());
            return;
        }
        startHop(slot);
    };

    for (;;) {
        throwIfStopped(options.stop);
        std::erase_if(waiting, [&](const auto& w) { return w.second >= bound; });
        // Free slots take the next requests in list order.
        for (auto& slot : slots) {
            if (slot->running) continue;
            if (std::optional<size_t> i = takeNext()) start(*slot, *i);
        }
        while (slots.size() < std::max<size_t>(1, batch.parallel)) {
            std::optional<size_t> i = takeNext();
            if (!i) break;
            slots.push_back(std::make_unique<Slot>(&kept));
            start(*slots.back(), *i);
        }
        if (running == 0) {
            if (next >= bound && waiting.empty()) return;
            // Only requests put back remain: wait for the first (a stop wakes the wait).
            if (next >= bound && due(Clock::now()) == waiting.end())
                curl_multi_poll(multi.get(), nullptr, 0, pollMs(), nullptr);
            continue;
        }
        int still = 0;
        curl_multi_perform(multi.get(), &still);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = std::find_if(slots.begin(), slots.end(), [&](auto& s) {
                return s->running && s->session.easy() == msg->easy_handle;
            });
            if (it == slots.end()) continue;
            Slot& slot = **it;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi.get(), slot.session.easy());
            try {
                if (slot.session.endHop(code)) {
                    end(slot, nullptr);
                } else {
                    startHop(slot);  // a redirect, or once more over a new connection
                }
            } catch (...) {
                end(slot, std::current_exception());
            }
        }
        // Requests past the bound are no longer wanted.
        for (auto& slot : slots) {
            if (slot->running && slot->index >= bound) {
                curl_multi_remove_handle(multi.get(), slot->session.easy());
                slot->running = false;
                --running;
            }
        }
        throwIfStopped(options.stop);
        // A slot that came free takes its next request at once; otherwise wait for the network.
        bool slotFree = std::any_of(slots.begin(), slots.end(), [](auto& s) { return !s->running; }) ||
                        slots.size() < std::max<size_t>(1, batch.parallel);
        bool ready = next < bound || due(Clock::now()) != waiting.end();
        if (running > 0 && !(slotFree && ready)) curl_multi_poll(multi.get(), nullptr, 0, pollMs(), nullptr);
    }
}

Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              const Options& options) {
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> listHolder(list, curl_slist_free_all);
    Response response;
    Request r{"Post", url};
    r.collect = &response.body;
    r.headers = list;
    r.body = &body;
    r.options = options;
    response.status = run(r);
    return response;
}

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
