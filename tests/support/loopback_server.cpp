#include "support/loopback_server.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/scratch.h"

namespace testsupport {

const TestCertificate& testCertificate() {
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

LoopbackServer::LoopbackServer(Tls tls) {
    if (tls == Tls::On) {
        const TestCertificate& cert = testCertificate();
        server_ = std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str());
        scheme_ = "https";
    } else {
        server_ = std::make_unique<httplib::Server>();
        scheme_ = "http";
    }
    // Idle keep-alive connections hold stop() up for this long.
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

const std::string& gzipEncoded() {
    static const unsigned char bytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b,
                                          0x49, 0x4d, 0xce, 0x4f, 0x49, 0x4d, 0x51, 0x48, 0xca, 0x4f, 0xa9,
                                          0x54, 0xc8, 0x4f, 0x53, 0x48, 0x54, 0x48, 0xaf, 0xca, 0x2c, 0x50,
                                          0x28, 0x4a, 0x2d, 0x2e, 0xc8, 0xcf, 0x2b, 0x4e, 0xe5, 0x4a, 0xa1,
                                          0xb1, 0x3c, 0x00, 0x90, 0xfb, 0x51, 0x0c, 0x80, 0x00, 0x00, 0x00};
    static const std::string encoded(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return encoded;
}

const std::string& gzipDecoded() {
    static const std::string decoded = [] {
        std::string s;
        for (int i = 0; i < 4; ++i) s += "decoded body of a gzip response\n";
        return s;
    }();
    return decoded;
}

}  // namespace testsupport
