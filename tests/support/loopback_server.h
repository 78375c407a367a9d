#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// A self-signed certificate for localhost and 127.0.0.1, made once per test process
// with the openssl command; trust it by pointing SSL_CERT_FILE at certFile.
struct TestCertificate {
    std::string certFile;
    std::string keyFile;
};
const TestCertificate& testCertificate();

// An HTTP or HTTPS server on 127.0.0.1 and a port the system picks. Register routes on
// server() first, then start(); it stops when the holder goes.
class LoopbackServer {
public:
    enum class Tls { Off, On };
    explicit LoopbackServer(Tls tls = Tls::Off);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();
    int port() const { return port_; }
    // The full address of path on this server.
    std::string url(const std::string& path) const;
    // Requests received so far.
    int requests() const { return requests_.load(); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

// A small gzip stream and the bytes it decodes to.
const std::string& gzipEncoded();
const std::string& gzipDecoded();

}  // namespace testsupport
