#include "engine/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/folders.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/loopback_server.h"

#include "support/scratch.h"
#include "support/wait.h"

using installer::download;
using installer::resource;
using installer::verify;
using testsupport::LoopbackServer;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;

namespace {

const std::string itemContent = "the content of a mod archive\n";

bool exists(const std::string& path) { return platform::fs::statErrno(path) == 0; }

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fs::mkdirAll(cache, 0755);
        installer::cacheDir = cache;
        srv.serve("/item", itemContent, 200, "application/java-archive");
        srv.serve("/empty", "");
        srv.route("/gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(testsupport::gzipEncoded(), "application/octet-stream");
        });
        srv.serve("/missing", "<html><body>404 Not Found</body></html>", 404, "text/html");
        srv.serve("/stall", itemContent);
        srv.stall("/stall", 10);  // the server's stop lets it go
    }

    resource item(const std::string& path, const std::string& checksum, const std::string& name = "mod.jar") {
        resource r;
        r.URL = path.empty() ? "" : srv.url(path);
        r.Name = name;
        r.Checksum = checksum;
        return r;
    }
    std::string failureOf(const resource& r, const platform::http::Options& request = {}) {
        return testsupport::failureOf([&] { download(r, request); });
    }

    testsupport::ScratchDir scratch;
    ScopedEnv home{"HOME", scratch.path().c_str()};
    ScopedEnv xdg{"XDG_CACHE_HOME", (scratch / "xdg").c_str()};
    ScopedEnv proxy{"HTTP_PROXY", nullptr}, proxyLower{"http_proxy", nullptr};
    std::string cache = scratch / "cache";
    LoopbackServer srv;
};

}  // namespace

TEST_F(DownloadTest, DownloadsIntoCacheWithCreationMode) {
    mode_t old = ::umask(027);
    download(item("/item", platform::sha256Hex(itemContent)));
    ::umask(old);
    EXPECT_EQ(readFile(cache + "/mod.jar"), itemContent);
    struct stat st;
    ASSERT_EQ(platform::fs::statErrno(cache + "/mod.jar", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(verify(item("/item", platform::sha256Hex(itemContent))));
    EXPECT_EQ(srv.requests(), 1);
}

TEST_F(DownloadTest, MatchingCachedCopyIsReusedWithoutRequest) {
    writeFile(cache + "/mod.jar", itemContent);
    download(item("/item", platform::sha256Hex(itemContent)));
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_EQ(readFile(cache + "/mod.jar"), itemContent);
}

TEST_F(DownloadTest, WrongOrTruncatedCachedCopyIsFetchedAgain) {
    for (const std::string& stale : {itemContent.substr(0, 7), std::string("something else")}) {
        writeFile(cache + "/mod.jar", stale);
        EXPECT_FALSE(verify(item("/item", platform::sha256Hex(itemContent))));
        download(item("/item", platform::sha256Hex(itemContent)));
        EXPECT_EQ(readFile(cache + "/mod.jar"), itemContent);
    }
    EXPECT_EQ(srv.requests(), 2);
}

TEST_F(DownloadTest, ChecksumMismatchFailsAndLeavesNoFile) {
    std::string upper = platform::sha256Hex(itemContent);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const resource cases[] = {
        item("/item", upper),                                   // case-sensitive comparison
        item("/missing", platform::sha256Hex(itemContent)),     // an error page is saved, then fails
        item("/item", platform::sha256Hex(itemContent) + " "),  // no trimming
    };
    for (const resource& r : cases) {
        EXPECT_EQ(failureOf(r), "invalid checksum for: mod.jar") << r.URL;
        EXPECT_FALSE(exists(cache + "/mod.jar")) << r.URL;
    }
}

TEST_F(DownloadTest, EmptyFileWithEmptyInputDigestIsAccepted) {
    download(item("/empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(readFile(cache + "/mod.jar"), "");
}

TEST_F(DownloadTest, GzipBodyIsCheckedAfterDecoding) {
    download(item("/gzip", platform::sha256Hex(testsupport::gzipDecoded())));
    EXPECT_EQ(readFile(cache + "/mod.jar"), testsupport::gzipDecoded());
}

TEST_F(DownloadTest, EmptyUrlFailsAndWritesNothing) {
    EXPECT_EQ(failureOf(item("", platform::sha256Hex(""))), "Get \"\": unsupported protocol scheme \"\"");
    EXPECT_TRUE(platform::fs::readDirNames(cache).empty());
}

TEST_F(DownloadTest, NameLeavingTheCacheIsRefusedBeforeAnything) {
    std::string outside = scratch / "outside";
    writeFile(outside, "not ours");
    for (const std::string& name : {std::string("../outside"), outside, std::string("a/../../outside")}) {
        EXPECT_THROW(download(item("/item", platform::sha256Hex(itemContent), name)), platform::Error)
            << name;
        EXPECT_THROW(verify(item("/item", platform::sha256Hex(itemContent), name)), platform::Error) << name;
    }
    EXPECT_EQ(readFile(outside), "not ours");
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_TRUE(platform::fs::readDirNames(cache).empty());
}

// A NUL byte ends the path the system sees ("..\0x" reaches it as the cache's parent), and "" or
// "." name the cache folder itself: a folder reads as empty, which the digest of empty input
// would accept.
TEST_F(DownloadTest, NameHoldingANulOrNamingTheCacheIsRefusedBeforeAnything) {
    using namespace std::string_literals;
    const std::string empty = platform::sha256Hex("");
    for (const std::string& name : {""s, "."s, "a/.."s, "..\0x"s, "mod.jar\0"s, "\0"s}) {
        SCOPED_TRACE(name);
        std::string failure = failureOf(item("/empty", empty, name));
        EXPECT_TRUE(failure.find(" holds a NUL byte") != std::string::npos ||
                    failure.find(" names " + cache + " itself") != std::string::npos)
            << failure;
        EXPECT_THROW(verify(item("/empty", empty, name)), platform::Error);
    }
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_TRUE(platform::fs::readDirNames(cache).empty());
}

TEST_F(DownloadTest, MissingCachedFileFailsVerifyWithOpenError) {
    EXPECT_THROW(
        {
            try {
                verify(item("/item", platform::sha256Hex(itemContent)));
            } catch (const platform::FsError& e) {
                EXPECT_EQ(std::string(e.what()), "open " + cache + "/mod.jar: no such file or directory");
                throw;
            }
        },
        platform::FsError);
}

// The broken-off body is not reported itself: the checksum of the partial file fails.
TEST_F(DownloadTest, StalledBodyFailsOnTheChecksum) {
    EXPECT_EQ(failureOf(item("/stall", platform::sha256Hex(itemContent)), {.stall = std::chrono::seconds(1)}),
              "invalid checksum for: mod.jar");
    EXPECT_FALSE(exists(cache + "/mod.jar"));
}

// ---- Several items at once ----

// Items served by a pack server whose requests can be held, and a scratch cache.
class DownloadAll : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fs::mkdirAll(cache, 0755);
        installer::cacheDir = cache;
    }

    // Adds an item named NAME.jar; a wrong checksum when bad.
    void add(const std::string& name, bool bad = false) {
        std::string content = "content of " + name + "\n";
        resource r;
        r.URL = server.add(name + ".jar", content);
        r.Name = name + ".jar";
        r.Checksum = platform::sha256Hex(bad ? "something else" : content);
        items.push_back(r);
    }
    std::string content(const std::string& name) { return "content of " + name + "\n"; }

    // Runs downloadAll on a thread of its own, recording its progress calls and its failure.
    void start(std::stop_token stop = {}) {
        runner = std::jthread([this, stop] {
            try {
                installer::downloadAll(items,
                                       [this](size_t i) {
                                           std::lock_guard lock(mutex);
                                           calls.push_back(i);
                                       },
                                       {.stop = stop});
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                failure = e.what();
            }
            finished = true;
        });
    }
    static bool eventually(const std::function<bool()>& condition) { return testsupport::waitUntil(condition); }
    std::vector<std::string> cachedNames() {
        std::vector<std::string> names = platform::fs::readDirNames(cache);
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::ScratchDir scratch;
    ScopedEnv home{"HOME", scratch.path().c_str()};
    ScopedEnv xdg{"XDG_CACHE_HOME", (scratch / "xdg").c_str()};
    ScopedEnv proxy1{"http_proxy", nullptr}, proxy2{"HTTP_PROXY", nullptr};
    std::string cache = scratch / "cache";
    testsupport::LoopbackServer server;
    std::vector<resource> items;
    std::mutex mutex;
    std::vector<size_t> calls;
    std::string failure;
    std::atomic<bool> finished{false};
    std::jthread runner;  // last: joined before the server goes
};

// Six transfers run at once, no more; items that end out of order still give the progress
// calls in list order, each once.
TEST_F(DownloadAll, SixAtOnceAndProgressInListOrder) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (const std::string& n : names) {
        add(n);
        server.hold(n + ".jar");
    }
    start();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(eventually([&] { return server.waiting(names[i] + ".jar"); }));
    EXPECT_EQ(server.requests(), 6);
    // The later ones end first: the screen stays on the first item until it ends.
    for (int i = 5; i >= 1; --i) server.release(names[i] + ".jar");
    ASSERT_TRUE(eventually([&] { return server.waiting("g.jar") && server.waiting("h.jar"); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, (std::vector<size_t>{0}));
    }
    for (const std::string& n : names) server.release(n + ".jar");
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(calls, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (const std::string& n : names) EXPECT_EQ(readFile(cache + "/" + n + ".jar"), content(n)) << n;
}

// The failure raised is the first failing item's in list order, even when a later one fails
// first; the transfers after it stop, and nothing unverified stays in the cache.
TEST_F(DownloadAll, FirstFailureInListOrderIsReported) {
    add("a");
    add("b", true);
    add("c");
    add("d", true);
    add("e");
    server.hold("b.jar");
    server.hold("e.jar");
    start();
    ASSERT_TRUE(eventually([&] { return server.waiting("b.jar") && server.waiting("e.jar"); }));
    ASSERT_TRUE(eventually([&] { return server.requests("d.jar") == 1 && server.requests("c.jar") == 1; }));
    server.release("b.jar");
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_EQ(failure, "invalid checksum for: b.jar");
    EXPECT_EQ(calls, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(cachedNames(), (std::vector<std::string>{"a.jar", "c.jar"}));
    server.release("e.jar");
}

// A stop ends every running transfer, and the call, at once; no partial file stays.
TEST_F(DownloadAll, StopEndsEveryTransfer) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    for (const std::string& n : names) {
        add(n);
        server.hold(n + ".jar");
    }
    std::stop_source stop;
    start(stop.get_token());
    for (const std::string& n : names) ASSERT_TRUE(eventually([&] { return server.waiting(n + ".jar"); }));
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    // Far above the wake-up it takes, far below any stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(failure, "cancelled");
    EXPECT_TRUE(cachedNames().empty());
    for (const std::string& n : names) server.release(n + ".jar");
}

// Cached files that match are used as they are; one that does not is fetched again.
TEST_F(DownloadAll, CachedItemsAreVerifiedAndOnlyTheRestFetched) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const std::string& n : names) add(n);
    for (const char* n : {"a", "c", "d", "g"}) writeFile(cache + "/" + n + ".jar", content(n));
    writeFile(cache + "/b.jar", "stale");
    start();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(calls, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (const std::string& n : names) {
        EXPECT_EQ(readFile(cache + "/" + n + ".jar"), content(n)) << n;
        bool cached = n == "a" || n == "c" || n == "d" || n == "g";
        EXPECT_EQ(server.requests(n + ".jar"), cached ? 0 : 1) << n;
    }
}
