#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// An HTTP/1.1 server on 127.0.0.1 (port picked by the system) that writes exactly the bytes a
// test scripts, for servers that break the protocol. Connections are kept open and served one
// request after another, each on a thread of its own.
class RawHttpServer {
public:
    struct Reply {
        std::string bytes;  // written at once: status line, headers and body as they go out
        // Written later on the same connection: by sendStray, or else just before the reply to
        // the connection's next request.
        std::string stray{};
    };
    // Answers a request for path.
    using Script = std::function<Reply(const std::string& path)>;

    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url(const std::string& path) const;
    // Writes the stray bytes that wait on every connection; they are sent when it returns.
    void sendStray();
    int connections();

    // "HTTP/1.1 200 OK" with a Content-Length header of declared and the given body.
    static std::string response(const std::string& body, size_t declared);
    static std::string response(const std::string& body) { return response(body, body.size()); }

private:
    void serve(int fd);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
    std::map<int, std::string> stray_;  // by socket
};

}  // namespace testsupport
