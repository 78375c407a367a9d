/*
 * One thread accepts connections and starts a worker for each, which reads request heads, asks the
 * script for a reply to the path and sends its bytes unaltered. The mutex guards the sockets, the
 * stray bytes and the stop flag; it is also held while sending, so sendStray and a worker never
 * mix their bytes. A socket with a worker stays open until the destructor has joined the threads.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {
namespace {

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection closed by
// the client an error here instead of a SIGPIPE that would end the test process.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so bind lets the system pick one, and getsockname writes it back into
    // addr.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    // Listening already: a connection made before the thread runs waits in the backlog.
    acceptor_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Checking the flag and listing the socket happen under one lock: either the
            // destructor finds the socket in sockets_, or this thread sees stopping_ and closes it
            // itself.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            sockets_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

RawHttpServer::~RawHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);  // wakes accept
        // Shutting down ends a worker's blocked recv, while the descriptor number stays taken
        // until the workers are done with it.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined first, since only this thread adds to workers_, which is then walked without the
    // lock.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawHttpServer::sendStray() {
    std::lock_guard lock(mutex_);
    for (auto& [fd, bytes] : stray_) {
        writeAll(fd, bytes);
        bytes.clear();
    }
}

int RawHttpServer::connections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sockets_.size());
}

// declared may differ from the body's size: 10 with the body "abc" leaves the client waiting for 7
// more bytes.
std::string RawHttpServer::response(const std::string& body, size_t declared) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(declared) + "\r\n\r\n" + body;
}

void RawHttpServer::serve(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t end;
        // Bytes read past the blank line stay in pending and begin the next request.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<size_t>(n));
        }
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);  // requests here are GETs without a body
        // In "GET /a.zip HTTP/1.1" start is 4, and the path runs to the next space: "/a.zip".
        size_t start = head.find(' ') + 1;
        std::string path = head.substr(start, head.find(' ', start) - start);
        // Called without the lock, so a script must cope with calls from several connections at
        // once.
        Reply reply = script_(path);
        std::lock_guard lock(mutex_);
        if (!writeAll(fd, stray_[fd]) || !writeAll(fd, reply.bytes)) return;
        stray_[fd] = reply.stray;
    }
}

}  // namespace testsupport
