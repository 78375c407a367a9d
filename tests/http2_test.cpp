// HTTP/2 for real: Debian's nghttpd serves files over TLS on loopback, with a certificate made
// for the run, and a batch of downloads runs over it; Debian's nginx puts HTTP/2 in front of
// the loopback server, whose answers a test can stall one by one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "support/kept_transfer.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/wait.h"

extern char** environ;

namespace http = platform::http;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// A port on 127.0.0.1 that nothing listened on a moment ago.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nghttpd serving a folder over TLS, its verbose log (every frame, by connection) in a file.
class Nghttpd {
public:
    Nghttpd(const std::string& htdocs, const std::string& log) {
        const auto& cert = testsupport::testCertificate();
        port_ = freePort();
        std::vector<std::string> args = {
            "nghttpd",    "-v",         "-a", "127.0.0.1", "-d", htdocs, std::to_string(port_),
            cert.keyFile, cert.certFile};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "nghttpd", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ && !listening(port_) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Nghttpd() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return pid_ != 0 && listening(port_); }
    std::string url(const std::string& name) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

bool haveNghttpd() { return std::system("command -v nghttpd >/dev/null 2>&1") == 0; }

// Where nginx is: on the PATH, or in /usr/sbin where Debian puts it; empty when missing.
std::string nginxBinary() {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && ::access((dir + "/nginx").c_str(), X_OK) == 0) return dir + "/nginx";
    return "";
}

// nginx in the foreground, one process, serving HTTP/2 over TLS on 127.0.0.1 and passing every
// request on to backend (an http:// address) without buffering, so that bytes flow through as
// they come and a stalled answer stays stalled. Everything it writes stays in folder; its access
// log has a line "CONNECTION PROTOCOL PATH STATUS" for each request it finished.
class Nginx {
public:
    Nginx(const std::string& folder, const std::string& backend) : folder_(folder) {
        // The port is free when picked but not held: another program may take it before nginx
        // binds it, and then nginx exits at once and another port is tried.
        for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
            stop();
            port_ = freePort();
            writeConfig(backend);
            start();
            testsupport::waitUntil([this] { return exited() || listening(port_); });
        }
    }
    ~Nginx() { stop(); }
    bool running() { return pid_ != 0 && !exited() && listening(port_); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string accessLog() const { return readFile(folder_ + "/access.log"); }
    std::string errorLog() const { return readFile(folder_ + "/error.log"); }

private:
    void writeConfig(const std::string& backend) {
        const auto& cert = testsupport::testCertificate();
        const std::string& d = folder_;
        std::ostringstream c;
        c << "daemon off;\n"
          << "master_process off;\n"  // no workers, so no user to switch to
          << "pid " << d << "/nginx.pid;\n"
          << "error_log " << d << "/error.log info;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n"
          << "  log_format connections '$connection $server_protocol $uri $status';\n"
          << "  access_log " << d << "/access.log connections;\n"
          << "  client_body_temp_path " << d << "/body;\n"
          << "  proxy_temp_path " << d << "/proxy;\n"
          << "  fastcgi_temp_path " << d << "/fastcgi;\n"
          << "  uwsgi_temp_path " << d << "/uwsgi;\n"
          << "  scgi_temp_path " << d << "/scgi;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
          << "    ssl_certificate " << cert.certFile << ";\n"
          << "    ssl_certificate_key " << cert.keyFile << ";\n"
          << "    location / {\n"
          << "      proxy_pass " << backend << ";\n"
          << "      proxy_buffering off;\n"
          // What ends a stalled answer should the client never give up on it.
          << "      proxy_read_timeout 120s;\n"
          << "    }\n"
          << "  }\n"
          << "}\n";
        writeFile(d + "/nginx.conf", c.str());
    }
    void start() {
        std::vector<std::string> args = {
            "nginx", "-p", folder_, "-c", folder_ + "/nginx.conf", "-e", folder_ + "/error.log"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn(&pid_, nginxBinary().c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    bool exited() {
        if (!pid_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = 0;
        return true;
    }
    void stop() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    std::string folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace

// Several items over one connection: nghttpd's log shows every request's HEADERS frame on the
// same connection, each on a stream of its own.
TEST(Http2, ABatchIsMultiplexedOverOneConnection) {
    if (!haveNghttpd()) GTEST_SKIP() << "nghttpd is missing (scripts/setup installs nghttp2-server)";
    ScratchDir s;
    ScopedEnv certs{"SSL_CERT_FILE", testsupport::testCertificate().certFile.c_str()};
    ScopedEnv proxy{"HTTPS_PROXY", nullptr}, proxyLower{"https_proxy", nullptr};
    platform::fs::mkdirAll(s / "htdocs", 0755);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) {
        std::string name = "item-" + std::to_string(i) + ".jar";
        files[name] = std::string(50000 + 1000 * i, static_cast<char>('a' + i));
        writeFile(s / ("htdocs/" + name), files[name]);
    }
    Nghttpd server(s / "htdocs", s / "log");
    ASSERT_TRUE(server.running());

    std::vector<std::string> names;
    std::vector<testsupport::KeptTransfer> requests;
    for (const auto& [name, body] : files) {
        names.push_back(name);
        requests.emplace_back(server.url(name));
    }
    http::getAll(testsupport::batchOf(requests));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(requests[i].failure, "") << names[i];
        EXPECT_EQ(requests[i].got, files[names[i]]) << names[i];
    }

    // "[id=N] [ time] recv HEADERS frame <length=.., flags=.., stream_id=S>": N is the connection.
    std::string log = readFile(s / "log");
    std::regex headers(R"(\[id=(\d+)\][^\n]*recv HEADERS frame <[^\n]*stream_id=(\d+)>)");
    std::set<std::string> connections, streams;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), headers); it != std::sregex_iterator();
         ++it) {
        connections.insert((*it)[1]);
        streams.insert((*it)[2]);
    }
    EXPECT_EQ(connections.size(), 1u) << log.substr(0, 4000);
    EXPECT_EQ(streams.size(), names.size());
}

// One stream of the shared connection stalls mid-body: it alone fails, with the stall text, and
// the connection goes on carrying the others, one of them still arriving when the stall ends it.
TEST(Http2, AStalledStreamFailsAloneAndTheConnectionGoesOn) {
    if (nginxBinary().empty()) GTEST_SKIP() << "nginx is missing (scripts/setup installs nginx-light)";
    ScratchDir s;
    ScopedEnv certs{"SSL_CERT_FILE", testsupport::testCertificate().certFile.c_str()};
    ScopedEnv proxy{"HTTPS_PROXY", nullptr}, proxyLower{"https_proxy", nullptr};

    // What the paced answer sent, and whether the stalled stream has ended; they outlive the
    // backend, whose handlers use them.
    std::atomic<bool> stallEnded{false};
    std::mutex sentMutex;
    std::string sent;
    testsupport::LoopbackServer backend;
    backend.serve("/stall.jar", std::string(2000, 's'));
    backend.stall("/stall.jar", 1000);  // the backend's stop lets it go
    std::map<std::string, std::string> files;
    for (int i = 0; i < 5; ++i) {
        std::string path = "/item-" + std::to_string(i) + ".jar";
        files[path] = std::string(50000 + 1000 * i, static_cast<char>('a' + i));
        backend.serve(path, files[path]);
    }
    // Sends a chunk every 50 ms until the stalled stream has ended, then one more: it is still
    // arriving, on the same connection, when the stall ends the other stream.
    backend.route("/paced.jar", [&](const httplib::Request&, httplib::Response& res) {
        auto deadline = std::chrono::steady_clock::now() + testsupport::waitLimit;
        res.set_chunked_content_provider(
            "application/octet-stream", [&, deadline, chunk = 0](size_t, httplib::DataSink& sink) mutable {
                if (!backend.pause(std::chrono::milliseconds(50))) return false;
                bool last = stallEnded || std::chrono::steady_clock::now() > deadline;
                std::string bytes(1000, static_cast<char>('A' + chunk++ % 26));
                {
                    std::lock_guard lock(sentMutex);
                    sent += bytes;
                }
                sink.write(bytes.data(), bytes.size());
                if (last) sink.done();
                return true;
            });
    });

    platform::fs::mkdirAll(s / "nginx", 0755);
    Nginx nginx(s / "nginx", "http://127.0.0.1:" + std::to_string(backend.port()));
    ASSERT_TRUE(nginx.running()) << readFile(s / "nginx/stderr") << nginx.errorLog();

    std::vector<std::string> paths = {"/item-0.jar", "/stall.jar",  "/item-1.jar", "/paced.jar",
                                      "/item-2.jar", "/item-3.jar", "/item-4.jar"};
    const size_t stalled = 1, paced = 3;
    std::vector<size_t> endings;
    std::vector<testsupport::KeptTransfer> requests;
    for (size_t i = 0; i < paths.size(); ++i) {
        requests.emplace_back(nginx.url(paths[i]), [&, i] {
            endings.push_back(i);
            if (i == stalled) stallEnded = true;
        });
    }
    // The stall limit leaves room for a machine whose cores are busy: the paced stream's chunks
    // come every 50 ms, and it must not be taken for a stalled one.
    http::getAll(testsupport::batchOf(requests), {.stall = std::chrono::seconds(3)});
    std::vector<std::string> got, failures;
    for (const auto& r : requests) {
        got.push_back(r.got);
        failures.push_back(r.failure);
    }

    std::vector<std::string> expected(paths.size());
    expected[stalled] = "Get \"" + nginx.url("/stall.jar") + "\": no data received for 3 s";
    EXPECT_EQ(failures, expected);
    EXPECT_EQ(got[stalled], std::string(1000, 's'));
    for (size_t i = 0; i < paths.size(); ++i) {
        if (files.count(paths[i])) {
            EXPECT_EQ(got[i], files[paths[i]]) << paths[i];
        }
    }
    {
        std::lock_guard lock(sentMutex);
        EXPECT_EQ(got[paced], sent);
    }
    // The paced stream ran on after the stall ended the other.
    ASSERT_EQ(endings.size(), paths.size());
    EXPECT_GT(std::find(endings.begin(), endings.end(), paced) - endings.begin(),
              std::find(endings.begin(), endings.end(), stalled) - endings.begin());

    // Every request nginx finished came over one HTTP/2 connection; the stalled one's line may
    // come later, when nginx hears of its end.
    std::regex line(R"((\d+) (\S+) (\S+) (\d+)\n)");
    std::set<std::string> connections, protocols, logged;
    auto scan = [&] {
        std::string log = nginx.accessLog();
        connections.clear(), protocols.clear(), logged.clear();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
             ++it) {
            connections.insert((*it)[1]);
            protocols.insert((*it)[2]);
            logged.insert((*it)[3]);
        }
        return logged.size() >= paths.size() - 1;
    };
    EXPECT_TRUE(testsupport::waitUntil(scan)) << nginx.accessLog();
    EXPECT_EQ(connections.size(), 1u) << nginx.accessLog();
    EXPECT_EQ(protocols, std::set<std::string>{"HTTP/2.0"}) << nginx.accessLog();
}
