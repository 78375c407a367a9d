#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/scratch.h"
#include "support/wait.h"

namespace testsupport {
namespace {

std::string rooted(const std::string& path) { return path.rfind('/', 0) == 0 ? path : "/" + path; }

// The TCP sockets of this network namespace as (local port, remote port, state), from
// /proc/net/tcp (addresses and ports in hexadecimal, the state a hexadecimal code).
struct TcpSocket {
    int localPort, remotePort, state;
};
std::vector<TcpSocket> tcpSockets() {
    std::vector<TcpSocket> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // A line with fewer than four fields is passed over, so port and stoi below get real text.
        if (!(fields >> slot >> local >> remote >> state)) continue;
        // Takes the hexadecimal digits after the colon: "0100007F:1F90" gives 0x1F90, which is
        // 8080.
        auto port = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        sockets.push_back({port(local), port(remote), std::stoi(state, nullptr, 16)});
    }
    return sockets;
}

// The kernel's TCP states that matter here.
constexpr int tcpEstablished = 0x01, tcpSynSent = 0x02, tcpSynReceived = 0x03, tcpCloseWait = 0x08;

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return; without it SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

const TestCertificate& testCertificate() {
    // Static like the certificate, so that the folder lives on after this call; the key pair is
    // made once per process, on first use.
    static ScratchDir dir;
    static const TestCertificate cert = [] {
        TestCertificate c{dir / "cert.pem", dir / "key.pem"};
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
            " -keyout '" +
            c.keyFile + "' -out '" + c.certFile + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
        return c;
    }();
    return cert;
}

std::string LoggedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
}

LoopbackServer::LoopbackServer(Mode mode, Connections connections) {
    switch (mode) {
        case Mode::Http:
            http_ = std::make_unique<httplib::Server>();
            startHttp(connections);
            break;
        case Mode::Https: {
            const TestCertificate& cert = testCertificate();
            http_ = std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str());
            scheme_ = "https";
            startHttp(connections);
            break;
        }
        case Mode::Silent:
            // Listening without ever accepting: the kernel completes the connection, and the
            // client then waits for an answer that does not come.
            socket_ = bindLoopback(true);
            break;
        case Mode::Refusing:
            // Bound but not listening, so connections are refused, while the held port cannot be
            // handed to another program.
            socket_ = bindLoopback(false);
            break;
    }
}

void LoopbackServer::startHttp(Connections connections) {
    if (connections == Connections::KeptAlive) {
        http_->set_keep_alive_timeout(3);
    } else {
        // The client keeps connections for reuse, and stopping would otherwise wait for the
        // server's keep-alive time to run out.
        http_->set_keep_alive_max_count(1);
    }
    http_->set_tcp_nodelay(true);
    auto answer = [this](const httplib::Request& req, httplib::Response& res) { this->answer(req, res); };
    // One pattern takes every path, so that answer() also logs requests for paths nobody set up
    // and itself decides what they get.
    http_->Get(".*", answer);
    http_->Post(".*", answer);
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // Listening already: a connection made before the loop runs waits in the backlog. But a
    // stop() before the loop runs would be lost and leave the loop running.
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    if (!waitUntil([this] { return http_->is_running(); })) {
        throw std::runtime_error("the loopback server did not start");
    }
}

LoopbackServer::LoopbackServer(RawScript script)
    : LoopbackServer(
          RawRequestScript([script = std::move(script)](const LoggedRequest& r) { return script(r.path); })) {
}

LoopbackServer::LoopbackServer(RawRequestScript script) : script_(std::move(script)) {
    socket_ = bindLoopback(true);
    thread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            // The lock orders this step against the destructor. A connection is either listed
            // before stopping_ is set, and then shut down there, or it finds stopping_ set and is
            // closed here.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            connections_.push_back(fd);
            workers_.emplace_back([this, fd] { serveRaw(fd); });
        }
    });
}

// The port in addr stays 0, which lets the kernel choose a free one; getsockname then reads back
// which it was.
int LoopbackServer::bindLoopback(bool listening) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    return fd;
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes held and stalled answers and pause(), whose conditions all test stopping_;
        // otherwise the joins below would wait for them.
        changed_.notify_all();
        if (script_) {
            ::shutdown(socket_, SHUT_RDWR);  // wakes accept
            // Shut down but not yet closed: a worker blocked in recv returns, while the descriptor
            // number stays reserved until the worker has been joined.
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (http_) http_->stop();
    // The accepting thread is joined before the workers, since it is the one that adds to workers_
    // and connections_; after this both lists stand still.
    if (thread_.joinable()) thread_.join();
    for (std::thread& worker : workers_) worker.join();
    for (int fd : connections_) ::close(fd);
    if (socket_ >= 0) ::close(socket_);
}

std::string LoopbackServer::url(const std::string& path, const std::string& userinfo) const {
    return scheme_ + "://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) +
           rooted(path);
}

void LoopbackServer::serve(const std::string& path, std::string body, int status,
                           const std::string& contentType) {
    std::lock_guard lock(mutex_);
    // A second call for the same path replaces the first answer. Fixed answers are looked up
    // before routes.
    fixed_[rooted(path)] = {status, std::move(body), contentType};
}

std::string LoopbackServer::add(const std::string& name, const std::string& content) {
    serve(name, content);
    return url(name);
}

void LoopbackServer::route(const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    // Routes are tried in the order they were added, and the first whose pattern matches the whole
    // path answers.
    routes_.emplace_back(pattern, std::move(handler));
}

void LoopbackServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(rooted(path));
}

void LoopbackServer::stall(const std::string& path, size_t bytes) {
    std::lock_guard lock(mutex_);
    // Takes effect only for a path that also has a fixed answer from serve().
    stalled_[rooted(path)] = bytes;
}

void LoopbackServer::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(rooted(path));
    stalled_.erase(rooted(path));
    changed_.notify_all();
}

bool LoopbackServer::waiting(const std::string& path) {
    std::lock_guard lock(mutex_);
    return waiting_.count(rooted(path)) > 0;
}

// Returns true when the full time has passed and false as soon as the server is stopping, so a
// slow handler can give up early.
bool LoopbackServer::pause(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, limit, [this] { return stopping_; });
}

std::vector<LoggedRequest> LoopbackServer::log() {
    std::lock_guard lock(mutex_);
    return log_;
}

int LoopbackServer::requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const LoggedRequest& r : log_) n += r.path == rooted(path);
    return n;
}

int LoopbackServer::requests() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(log_.size());
}

bool LoopbackServer::waitIdle(std::chrono::milliseconds limit) {
    // The server's side of a connection stays established (or waits to close once the client
    // has gone) from the moment it is queued to be accepted until the server has answered and
    // closed it; a request is logged before that.
    return waitUntil(
        [this] {
            for (const TcpSocket& s : tcpSockets()) {
                // Both ends of a loopback connection appear in the table; the server's end is the
                // one with port_ as its local port.
                if (s.localPort != port_) continue;
                if (s.state == tcpEstablished || s.state == tcpSynReceived || s.state == tcpCloseWait)
                    return false;
            }
            return true;
        },
        limit);
}

int LoopbackServer::clientConnectionsOpen() {
    int open = 0;
    // The client's end has port_ as its remote port. Attempts still waiting for an answer count
    // too, but not connections the server has already closed.
    for (const TcpSocket& s : tcpSockets())
        open += s.remotePort == port_ && (s.state == tcpEstablished || s.state == tcpSynSent);
    return open;
}

void LoopbackServer::answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Logged before any waiting, so a held request already counts in requests().
    log_.push_back(
        {req.method, req.path, req.headers, req.body, req.remote_port, std::chrono::steady_clock::now()});
    if (held_.count(req.path)) {
        waiting_.insert(req.path);
        // The wait gives up the lock while it sleeps, so other requests and release() can go on.
        changed_.wait(lock, [&] { return stopping_ || !held_.count(req.path); });
        waiting_.erase(waiting_.find(req.path));
        if (stopping_) {
            res.status = 503;
            return;
        }
    }
    auto fixed = fixed_.find(req.path);
    if (fixed != fixed_.end()) {
        res.status = fixed->second.status;
        auto stalled = stalled_.find(req.path);
        if (stalled == stalled_.end()) {
            res.set_content(fixed->second.body, fixed->second.contentType.c_str());
            return;
        }
        // The provider runs after this method has returned and released the lock, when serve() may
        // have replaced the entry; it therefore keeps its own copy of the body.
        auto body = std::make_shared<std::string>(fixed->second.body);
        size_t sentFirst = std::min(stalled->second, body->size());
        std::string path = req.path;
        res.set_content_provider(
            body->size(), fixed->second.contentType.c_str(),
            [this, body, sentFirst, path](size_t offset, size_t, httplib::DataSink& sink) {
                // With a body of 100 bytes and a stall at 10, the first call sends bytes 0 to 9.
                // The next comes with offset 10, waits for release(), and sends the other 90.
                if (offset < sentFirst) return sink.write(body->data() + offset, sentFirst - offset);
                std::unique_lock lock(mutex_);
                waiting_.insert(path);
                changed_.wait(lock, [&] { return stopping_ || !stalled_.count(path); });
                waiting_.erase(waiting_.find(path));
                // Returning false ends the transfer short of its declared length, which lets the
                // server's thread finish.
                if (stopping_) return false;
                return sink.write(body->data() + offset, body->size() - offset);
            });
        return;
    }
    for (const auto& [pattern, handler] : routes_) {
        // A copy that lives through the handler's run, because the match results point into its
        // own path string.
        httplib::Request matched = req;
        if (!std::regex_match(matched.path, matched.matches, std::regex(pattern))) continue;
        // Copied because, once the lock is released, route() may add an entry and move the stored
        // handlers.
        Handler run = handler;
        // Released so that the handler may call methods that take the lock, such as pause(), and
        // does not block other requests.
        lock.unlock();
        run(matched, res);
        return;
    }
    res.status = 404;
    res.set_content("<html>not found</html>", "text/html");
}

void LoopbackServer::sendStray() {
    std::lock_guard lock(mutex_);
    for (auto& [fd, bytes] : stray_) {
        writeAll(fd, bytes);
        // Emptied so that serveRaw does not send the same bytes again before its next reply.
        bytes.clear();
    }
}

int LoopbackServer::connections() {
    std::lock_guard lock(mutex_);
    // Counts each connection the script server has accepted, ended ones included, as none is
    // removed before destruction. Those handled by httplib are not in the list.
    return static_cast<int>(connections_.size());
}

LoopbackServer::RawReply LoopbackServer::rangedReply(const LoggedRequest& request, const std::string& body,
                                                     const std::string& etag, const Fault& fault) {
    using Kind = Fault::Kind;
    if (fault.kind == Kind::Status) {
        std::string page = "<html>status " + std::to_string(fault.status) + "</html>";
        return {"HTTP/1.1 " + std::to_string(fault.status) + " Failing\r\nContent-Type: text/html\r\n" +
                (fault.retryAfter.empty() ? "" : "Retry-After: " + fault.retryAfter + "\r\n") +
                "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page};
    }
    if (fault.kind == Kind::Redirect)
        return {"HTTP/1.1 302 Found\r\nLocation: " + fault.location + "\r\nContent-Length: 0\r\n\r\n"};
    std::string range = request.header("Range");
    std::string ifRange = request.header("If-Range");
    size_t from = 0;
    // Only the open form "bytes=N-" is honoured. An If-Range that differs from etag means the
    // client's part is of another body, so the whole body is sent with status 200.
    bool partial = fault.kind != Kind::IgnoreRange && range.rfind("bytes=", 0) == 0 && range.back() == '-' &&
                   (ifRange.empty() || ifRange == etag);
    // Drops the six characters of "bytes=" and the final dash: "bytes=500-" has 10 characters, so
    // the 3 from position 6 give 500.
    if (partial) from = std::stoul(range.substr(6, range.size() - 7));
    std::string headers =
        "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Type: application/octet-stream\r\n";
    // Must come before the code below: substr would throw for a start beyond the end, and for an
    // empty body size() - 1 would wrap around.
    if (partial && from >= body.size()) {
        return {"HTTP/1.1 416 Range Not Satisfiable\r\n" + headers + "Content-Range: bytes */" +
                std::to_string(body.size()) + "\r\nContent-Length: 0\r\n\r\n"};
    }
    std::string sent = body.substr(from);
    std::string status = partial ? "206 Partial Content" : "200 OK";
    if (partial) {
        // For a body of 1000 bytes and from 500 this reads "bytes 500-999/1000", with a
        // Content-Length of 500.
        headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                   "/" + std::to_string(body.size()) + "\r\n";
    }
    std::string head = "HTTP/1.1 " + status + "\r\n" + headers +
                       "Content-Length: " + std::to_string(sent.size()) + "\r\n\r\n";
    // The head still declares the full length, so the client can tell that the reply was cut. The
    // limit counts bytes of this reply, not of the whole body.
    if (fault.kind == Kind::CutAfter)
        return {head + sent.substr(0, std::min(fault.bytes, sent.size())), "", true};
    return {head + sent};
}

// declared need not equal the body's size: 10 declared with 4 sent leaves the client waiting for 6
// more.
std::string LoopbackServer::rawResponse(const std::string& body, size_t declared) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(declared) + "\r\n\r\n" + body;
}

void LoopbackServer::serveRaw(int fd) {
    // Keeps what arrived after one request's blank line, so a request sent early is not lost.
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Ends on the client's close, on an error, or on the destructor's shutdown; the
            // destructor closes the descriptor.
            if (n <= 0) return;
            pending.append(buffer, static_cast<size_t>(n));
        }
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);  // requests here are GETs without a body
        // For "GET /a HTTP/1.1" start is 4, so the method is the 3 characters before the blank and
        // the path is "/a". A query would stay part of the path.
        size_t start = head.find(' ') + 1;
        LoggedRequest request;
        request.method = head.substr(0, start - 1);
        request.path = head.substr(start, head.find(' ', start) - start);
        request.at = std::chrono::steady_clock::now();
        // line stands at the break before each header, first the one that ends the request line.
        // The last header has no break after it, since the head was cut there.
        for (size_t line = head.find("\r\n"); line != std::string::npos;) {
            size_t next = head.find("\r\n", line + 2);
            std::string text =
                head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            size_t colon = text.find(':');
            if (colon != std::string::npos) {
                size_t value = text.find_first_not_of(' ', colon + 1);
                request.headers.emplace(text.substr(0, colon),
                                        value == std::string::npos ? "" : text.substr(value));
            }
            line = next;
        }
        {
            std::lock_guard lock(mutex_);
            log_.push_back(request);
        }
        // Called without the lock, so a script may wait or use the server; scripts for several
        // connections can run at the same time.
        RawReply reply = script_(request);
        std::lock_guard lock(mutex_);
        // Stray bytes left from the previous reply go out first, unless sendStray() has sent them
        // already. On the first request the entry is created empty and nothing is sent for it.
        if (!writeAll(fd, stray_[fd]) || !writeAll(fd, reply.bytes)) return;
        if (reply.close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        stray_[fd] = reply.stray;
    }
}

const std::string& gzipEncoded() {
    static const unsigned char bytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b,
                                          0x49, 0x4d, 0xce, 0x4f, 0x49, 0x4d, 0x51, 0x48, 0xca, 0x4f, 0xa9,
                                          0x54, 0xc8, 0x4f, 0x53, 0x48, 0x54, 0x48, 0xaf, 0xca, 0x2c, 0x50,
                                          0x28, 0x4a, 0x2d, 0x2e, 0xc8, 0xcf, 0x2b, 0x4e, 0xe5, 0x4a, 0xa1,
                                          0xb1, 0x3c, 0x00, 0x90, 0xfb, 0x51, 0x0c, 0x80, 0x00, 0x00, 0x00};
    // The length is given explicitly, as the data contains zero bytes, at the first of which a C
    // string would end.
    static const std::string encoded(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return encoded;
}

const std::string& gzipDecoded() {
    static const std::string decoded = [] {
        std::string s;
        // Four lines of 32 characters, line break included, make 128 characters.
        for (int i = 0; i < 4; ++i) s += "decoded body of a gzip response\n";
        return s;
    }();
    return decoded;
}

}  // namespace testsupport
