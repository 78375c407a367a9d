#include "engine/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/folders.h"
#include "platform/cancel.h"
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
        srv.stall("/stall", 10);
    }
    void TearDown() override { platform::http::setStallTimeout(std::chrono::seconds(60)); }

    resource item(const std::string& path, const std::string& checksum, const std::string& name = "mod.jar") {
        resource r;
        r.URL = path.empty() ? "" : srv.url(path);
        r.Name = name;
        r.Checksum = checksum;
        return r;
    }
    std::string failureOf(const resource& r) {
        return testsupport::failureOf([&] { download(r); });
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

// The broken-off body is not reported itself: the checksum of the partial file fails (after the
// last attempt, each of which stalls; the waits between them are shortened).
TEST_F(DownloadTest, StalledBodyFailsOnTheChecksum) {
    platform::http::setStallTimeout(std::chrono::seconds(1));
    installer::DownloadOptions quick{{4, std::chrono::milliseconds(10), 0.2}, {}};
    EXPECT_EQ(
        testsupport::failureOf([&] { download(item("/stall", platform::sha256Hex(itemContent)), quick); }),
        "invalid checksum for: mod.jar");
    EXPECT_EQ(srv.requests("/stall"), 4);
    EXPECT_FALSE(exists(cache + "/mod.jar"));
}

// ---- Retries and resumed downloads, against a server that fails on purpose ----

namespace {

using Fault = LoopbackServer::Fault;
using FaultKind = LoopbackServer::Fault::Kind;

Fault cutAfter(size_t bytes) { return {FaultKind::CutAfter, bytes}; }
Fault status(int code, std::string retryAfter = "") {
    return {FaultKind::Status, 0, code, std::move(retryAfter)};
}
Fault ignoreRange() { return {FaultKind::IgnoreRange}; }

// A file that a raw loopback server serves as a file server does (ranges, If-Range, an ETag),
// request i of it spoiled by faults[i]; from request etagChangesAt on it is a new version (same
// bytes, another ETag).
class FlakyDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fs::mkdirAll(cache, 0755);
        installer::cacheDir = cache;
        platform::resetCancel();
        for (size_t i = 0; i < 8192; ++i) body += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    void TearDown() override { platform::resetCancel(); }

    void script(std::vector<Fault> f, size_t changesAt = SIZE_MAX) {
        std::lock_guard lock(mutex);
        faults = std::move(f);
        etagChangesAt = changesAt;
    }
    resource item() const {
        return {srv.url("/mod.jar"), "mod.jar", platform::sha256Hex(body), "mods", false, {}};
    }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : srv.log()) out.push_back(r.header("Range"));
        return out;
    }
    std::string note() const { return cache + "/mod.jar.pemberoak-partial"; }

    // Waits shortened so that the table stays quick; Retry-After is still honoured as asked.
    installer::DownloadOptions fast{{4, std::chrono::milliseconds(10), 0.2}, {}};

    testsupport::ScratchDir scratch;
    ScopedEnv proxy{"HTTP_PROXY", nullptr}, proxyLower{"http_proxy", nullptr};
    std::string cache = scratch / "cache";
    std::string body;
    std::mutex mutex;
    std::vector<Fault> faults;
    size_t etagChangesAt = SIZE_MAX;
    size_t served = 0;
    LoopbackServer srv{LoopbackServer::RawRequestScript([this](const testsupport::LoggedRequest& r) {
        std::lock_guard lock(mutex);
        size_t i = served++;
        return LoopbackServer::rangedReply(r, body, i >= etagChangesAt ? "\"v2\"" : "\"v1\"",
                                           i < faults.size() ? faults[i] : Fault{});
    })};
};

}  // namespace

TEST_F(FlakyDownloadTest, TransientFailuresAreTriedAgainAndBrokenBodiesContinued) {
    const std::string wait3600 = "Get \"" + srv.url("/mod.jar") +
                                 "\": the server asked to wait 3600 s before trying again (status 429)";
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        size_t etagChangesAt;
        std::vector<std::string> ranges;  // the Range header of each request made, in order
        std::string failure;              // "" for a verified file
    } cases[] = {
        {"reset after 1000 bytes, then continued", {cutAfter(1000)}, SIZE_MAX, {"", "bytes=1000-"}, ""},
        {"503 twice, then 200", {status(503), status(503)}, SIZE_MAX, {"", "", ""}, ""},
        {"429 asking for 3600 s: fails at once", {status(429, "3600")}, SIZE_MAX, {""}, wait3600},
        {"404: one request, as before", {status(404)}, SIZE_MAX, {""}, "invalid checksum for: mod.jar"},
        {"a server that ignores the range: restarts",
         {cutAfter(1000), ignoreRange()},
         SIZE_MAX,
         {"", "bytes=1000-"},
         ""},
        {"a new version between attempts: restarts", {cutAfter(1000)}, 1, {"", "bytes=1000-"}, ""},
        {"503 on every attempt: the last one's failure",
         {status(503), status(503), status(503), status(503)},
         SIZE_MAX,
         {"", "", "", ""},
         "invalid checksum for: mod.jar"},
        {"408, 500, 502, 504 then 200: attempts run out first",
         {status(408), status(500), status(502), status(504)},
         SIZE_MAX,
         {"", "", "", ""},
         "invalid checksum for: mod.jar"},
        {"cut, then 503, then continued",
         {cutAfter(3000), status(503)},
         SIZE_MAX,
         {"", "bytes=3000-", "bytes=3000-"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fs::removeAll(cache);
        platform::fs::mkdirAll(cache, 0755);
        const size_t before = srv.log().size();
        {
            std::lock_guard lock(mutex);
            served = 0;
        }
        script(c.faults, c.etagChangesAt);
        EXPECT_EQ(testsupport::failureOf([&] { installer::download(item(), fast); }), c.failure);
        std::vector<std::string> made = ranges();
        made.erase(made.begin(), made.begin() + static_cast<long>(before));
        EXPECT_EQ(made, c.ranges);
        if (c.failure.empty()) {
            EXPECT_EQ(readFile(cache + "/mod.jar"), body);
            EXPECT_TRUE(verify(item()));
        } else {
            EXPECT_FALSE(exists(cache + "/mod.jar"));
        }
        EXPECT_FALSE(exists(note()));
        // Every continuation names the version it continues.
        auto log = srv.log();
        for (size_t i = before; i < log.size(); ++i) {
            if (!log[i].header("Range").empty()) EXPECT_EQ(log[i].header("If-Range"), "\"v1\"");
        }
    }
}

// The wait is measured where it shows: between the two requests the server received.
TEST_F(FlakyDownloadTest, RetryAfterOneSecondIsHonoured) {
    script({status(429, "1")});
    std::vector<platform::retry::Pause> pauses;
    installer::DownloadOptions options = fast;
    options.onPause = [&](const platform::retry::Pause& p) { pauses.push_back(p); };
    installer::download(item(), options);
    auto log = srv.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_GE(log[1].at - log[0].at, std::chrono::seconds(1));
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].wait, std::chrono::seconds(1));
    EXPECT_EQ(pauses[0].nextAttempt, 2);
    EXPECT_EQ(readFile(cache + "/mod.jar"), body);
}

// A body cut on every attempt stays in the cache with its note; the next run continues it.
TEST_F(FlakyDownloadTest, APartialFileIsContinuedByTheNextRun) {
    script({cutAfter(1000), cutAfter(1000), cutAfter(1000), cutAfter(1000)});
    EXPECT_EQ(testsupport::failureOf([&] { installer::download(item(), fast); }),
              "invalid checksum for: mod.jar");
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000-", "bytes=2000-", "bytes=3000-"}));
    EXPECT_EQ(readFile(cache + "/mod.jar"), body.substr(0, 4000));
    EXPECT_EQ(readFile(note()), srv.url("/mod.jar") + "\n\"v1\"\n");

    installer::download(item(), fast);
    EXPECT_EQ(ranges().size(), 5u);
    EXPECT_EQ(ranges().back(), "bytes=4000-");
    EXPECT_EQ(readFile(cache + "/mod.jar"), body);
    EXPECT_FALSE(exists(note()));
}

// What a killed process leaves: a partial file and its note. One that lies (the bytes on disk
// are not the file's) is caught by the checksum and fetched once more from the first byte.
TEST_F(FlakyDownloadTest, AContinuedFileIsVerifiedAsAWhole) {
    struct Case {
        const char* name;
        std::string partial;
        std::vector<std::string> ranges;
    } cases[] = {
        {"a true prefix", body.substr(0, 5000), {"bytes=5000-"}},
        {"a spoiled prefix", std::string(5000, 'x'), {"bytes=5000-", ""}},
        {"the whole file, spoiled", std::string(body.size(), 'x'), {"bytes=8192-", ""}},  // 416, then fresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = srv.log().size();
        writeFile(cache + "/mod.jar", c.partial);
        writeFile(note(), srv.url("/mod.jar") + "\n\"v1\"\n");
        installer::download(item(), fast);
        std::vector<std::string> made = ranges();
        made.erase(made.begin(), made.begin() + static_cast<long>(before));
        EXPECT_EQ(made, c.ranges);
        EXPECT_EQ(readFile(cache + "/mod.jar"), body);
        EXPECT_FALSE(exists(note()));
    }
    // A note for another address: the partial file is not continued.
    writeFile(cache + "/mod.jar", body.substr(0, 100));
    writeFile(note(), "http://127.0.0.1:1/elsewhere.jar\n\"v1\"\n");
    const size_t before = srv.log().size();
    installer::download(item(), fast);
    EXPECT_EQ(srv.log().at(before).header("Range"), "");
    EXPECT_EQ(readFile(cache + "/mod.jar"), body);
}

TEST_F(FlakyDownloadTest, ACancelDuringARetryWaitEndsItAtOnce) {
    script({status(503)});
    installer::DownloadOptions options;
    options.retry = {4, std::chrono::hours(1), 0.0};  // a wait that only a cancel ends
    std::atomic<bool> waiting{false}, ended{false};
    options.onPause = [&](const platform::retry::Pause& p) {
        if (p.waiting) waiting = true;
    };
    std::string failure;
    std::thread run([&] {
        failure = testsupport::failureOf<platform::Cancelled>([&] { installer::download(item(), options); });
        ended = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.load(); }));
    platform::requestCancel();
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended.load(); }));
    run.join();
    EXPECT_EQ(failure, "cancelled");
    EXPECT_EQ(srv.log().size(), 1u);
}
