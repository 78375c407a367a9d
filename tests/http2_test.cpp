// HTTP/2 for real: Debian's nghttpd serves files over TLS on loopback, with a certificate made
// for the run, and a batch of downloads runs over it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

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

    http::Batch batch;
    std::vector<std::string> names;
    for (const auto& [name, body] : files) {
        names.push_back(name);
        batch.urls.push_back(server.url(name));
    }
    std::vector<std::string> got(names.size());
    std::vector<std::string> failures(names.size());
    batch.sink = [&](size_t i, const char* data, size_t n) { got[i].append(data, n); };
    batch.ended = [&](size_t i, std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        }
        return names.size();
    };
    http::getAll(batch);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(failures[i], "") << names[i];
        EXPECT_EQ(got[i], files[names[i]]) << names[i];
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
