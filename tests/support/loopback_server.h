#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A self-signed certificate for localhost and 127.0.0.1, made once per test process
// with the openssl command; trust it by pointing SSL_CERT_FILE at certFile.
struct TestCertificate {
    std::string certFile;
    std::string keyFile;
};
const TestCertificate& testCertificate();

// A request as the server received it.
struct LoggedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;
    std::chrono::steady_clock::time_point at{};  // when it arrived
    std::string header(const std::string& name) const;
};

// The one server of the tests: 127.0.0.1, on a port the system picks, listening once the
// constructor returns, stopped (and every request it holds let go) when the holder goes.
//
// Http and Https serve with cpp-httplib. Paths are answered by fixed bodies (serve) or by
// handlers (route); a path can be held (its requests wait before the answer) or stalled (the
// answer stops after some bytes of its body) until released; every request is logged.
// Paths may be given with or without their leading "/".
//
// The other modes do not speak HTTP through cpp-httplib: Raw writes the exact bytes a script
// gives, for answers that break the protocol (bytes beyond the declared length, stray bytes
// between answers), which cpp-httplib cannot send; Silent accepts connections (in the system's
// backlog) and never answers; Refusing keeps the port bound without listening, so that every
// connection is refused.
class LoopbackServer {
public:
    enum class Mode { Http, Https, Silent, Refusing };
    // Connections serve one request each, unless kept alive for reuse; a kept one that idles
    // holds the server's teardown for up to its keep-alive time of 3 s.
    enum class Connections { OneRequest, KeptAlive };

    // What Raw mode writes for a request.
    struct RawReply {
        std::string bytes;  // written at once: status line, headers and body as they go out
        // Written later on the same connection: by sendStray, or else just before the reply to
        // the connection's next request.
        std::string stray{};
        bool close = false;  // the connection closes right after bytes (a body cut short)
    };
    using RawScript = std::function<RawReply(const std::string& path)>;
    using RawRequestScript = std::function<RawReply(const LoggedRequest& request)>;

    // What rangedReply does to one answer, to fail on purpose.
    struct Fault {
        enum class Kind {
            None,
            CutAfter,     // the body stops after `bytes` bytes and the connection closes
            Status,       // the answer is a short page with `status` (and Retry-After, if given)
            IgnoreRange,  // a range request gets the whole file with 200
            Redirect,     // the answer is 302 to `location`
        } kind = Kind::None;
        size_t bytes = 0;
        int status = 0;
        std::string retryAfter{};
        std::string location{};
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer(Mode mode = Mode::Http, Connections connections = Connections::OneRequest);
    // Raw mode: a connection is served one request after another, each answered by script.
    explicit LoopbackServer(RawScript script);
    // Raw mode, the script seeing each request's headers.
    explicit LoopbackServer(RawRequestScript script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // The full address of path on this server, with userinfo ("user" or "user:password") if given.
    std::string url(const std::string& path, const std::string& userinfo = "") const;

    // Answers path (any method) with body; the fixed bodies are looked at before the routes.
    void serve(const std::string& path, std::string body, int status = 200,
               const std::string& contentType = "application/octet-stream");
    // Serves content at /name and returns its address.
    std::string add(const std::string& name, const std::string& content);
    // Answers the paths that match pattern (a regular expression for the whole path; the
    // handler finds its groups in the request's matches) with handler; the first route
    // added that matches answers. A path nothing answers gets 404 and an HTML page.
    void route(const std::string& pattern, Handler handler);

    // Requests for path wait before their answer until it is released.
    void hold(const std::string& path);
    // The fixed answer for path sends its status, its headers (with the whole body's length)
    // and the first bytes of its body, then holds the rest until path is released; a server
    // that stops meanwhile breaks the connection instead.
    void stall(const std::string& path, size_t bytes);
    void release(const std::string& path);
    // True while a request for path waits in a hold or a stall.
    bool waiting(const std::string& path);
    // Waits up to limit for the server to stop; false when the server stops first. For the
    // handlers of tests that pace what they send.
    bool pause(std::chrono::milliseconds limit);

    // Every request received so far, in order of arrival.
    std::vector<LoggedRequest> log();
    int requests(const std::string& path);
    int requests();

    // Connections as the kernel sees them (/proc/net/tcp). A client that gave up on a request
    // can leave it in the server's queue, to be read and logged later: a test that counts
    // requests after work that stopped transfers waits until the server has answered and
    // closed every connection it was sent.
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Connections to this server that a client on this machine still holds open (established,
    // or still connecting): a transfer that is still going.
    int clientConnectionsOpen();

    // Raw mode: writes the stray bytes that wait on every connection; sent when it returns.
    void sendStray();
    // Raw mode: connections accepted so far.
    int connections();

    // Raw mode: the answer of a file server to request for body, whose version is etag: a GET
    // gets 200, "Accept-Ranges: bytes" and the ETag; "Range: bytes=N-" gets 206 with the bytes
    // from N (416 past the end), unless an If-Range names another version (then 200 and all).
    // fault changes that answer.
    static RawReply rangedReply(const LoggedRequest& request, const std::string& body,
                                const std::string& etag, const Fault& fault);

    // "HTTP/1.1 200 OK" with a Content-Length header of declared and the given body.
    static std::string rawResponse(const std::string& body, size_t declared);
    static std::string rawResponse(const std::string& body) { return rawResponse(body, body.size()); }

private:
    void startHttp(Connections connections);
    void answer(const httplib::Request& req, httplib::Response& res);
    int bindLoopback(bool listening);
    void serveRaw(int fd);

    std::unique_ptr<httplib::Server> http_;
    std::string scheme_ = "http";
    int port_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    struct Fixed {
        int status;
        std::string body, contentType;
    };
    std::map<std::string, Fixed> fixed_;
    std::vector<std::pair<std::string, Handler>> routes_;
    std::set<std::string> held_;
    std::map<std::string, size_t> stalled_;  // bytes sent before the stall, by path
    std::multiset<std::string> waiting_;
    std::vector<LoggedRequest> log_;

    // Raw, Silent and Refusing.
    int socket_ = -1;
    RawRequestScript script_;
    std::vector<std::thread> workers_;
    std::vector<int> connections_;
    std::map<int, std::string> stray_;  // by connection
};

// A small gzip stream and the bytes it decodes to.
const std::string& gzipEncoded();
const std::string& gzipDecoded();

}  // namespace testsupport
