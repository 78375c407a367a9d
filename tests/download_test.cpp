#include "engine/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/cache_record.h"
#include "engine/cache_writer.h"
#include "engine/folders.h"
#include "engine/resume.h"
#include "platform/cancel.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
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

// A scratch home with an empty cache, and the state folder beside it for partial-download notes;
// no proxy.
class ScratchCache : public ::testing::Test {
protected:
    ScratchCache() { platform::fs::mkdirAll(cache, 0755); }

    testsupport::ScratchDir scratch;
    ScopedEnv home{"HOME", scratch.path().c_str()};
    ScopedEnv xdg{"XDG_CACHE_HOME", (scratch / "xdg").c_str()};
    ScopedEnv proxy{"HTTP_PROXY", nullptr}, proxyLower{"http_proxy", nullptr};
    std::string cache = scratch / "cache";
    installer::Folders folders{cache, "", "", cache + "-state"};
};

class DownloadTest : public ScratchCache {
protected:
    void SetUp() override {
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
        return testsupport::failureOf([&] { download(folders, r, request); });
    }

    LoopbackServer srv;
};

}  // namespace

TEST_F(DownloadTest, DownloadsIntoCacheWithCreationMode) {
    mode_t old = ::umask(027);
    download(folders, item("/item", platform::sha256Hex(itemContent)));
    ::umask(old);
    EXPECT_EQ(readFile(cache + "/mod.jar"), itemContent);
    struct stat st;
    ASSERT_EQ(platform::fs::statErrno(cache + "/mod.jar", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(verify(cache, item("/item", platform::sha256Hex(itemContent))));
    EXPECT_EQ(srv.requests(), 1);
}

TEST_F(DownloadTest, MatchingCachedCopyIsReusedWithoutRequest) {
    writeFile(cache + "/mod.jar", itemContent);
    download(folders, item("/item", platform::sha256Hex(itemContent)));
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_EQ(readFile(cache + "/mod.jar"), itemContent);
}

TEST_F(DownloadTest, WrongOrTruncatedCachedCopyIsFetchedAgain) {
    for (const std::string& stale : {itemContent.substr(0, 7), std::string("something else")}) {
        writeFile(cache + "/mod.jar", stale);
        EXPECT_FALSE(verify(cache, item("/item", platform::sha256Hex(itemContent))));
        download(folders, item("/item", platform::sha256Hex(itemContent)));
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

// The checksum failure of an error page carries the server's answer; that of a file that arrived
// with success carries none. The same for a batch.
TEST_F(DownloadTest, AChecksumFailureCarriesAnUnsuccessfulAnswer) {
    struct Case {
        const char* path;
        long answer;  // 0: none
    } cases[] = {{"/missing", 404}, {"/item", 0}};
    for (const Case& c : cases) {
        for (bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (batch ? " in a batch" : " alone"));
            resource r = item(c.path, platform::sha256Hex("something else"));
            try {
                if (batch) {
                    installer::downloadAll(folders, {r}, [](size_t) {});
                } else {
                    download(folders, r);
                }
                ADD_FAILURE() << "no failure";
            } catch (const installer::ChecksumError& e) {
                EXPECT_STREQ(e.what(), "invalid checksum for: mod.jar");
                if (c.answer == 0) {
                    EXPECT_FALSE(e.answer());
                } else {
                    ASSERT_TRUE(e.answer());
                    EXPECT_EQ(e.answer()->status, c.answer);
                    EXPECT_EQ(e.answer()->url, r.URL);
                }
            }
        }
    }
}

// What is checked is the file as stored: an empty body against the digest of empty input, a gzip
// body after decoding; an empty address fails before anything is written.
TEST_F(DownloadTest, TheFileIsCheckedAsStored) {
    const struct {
        const char* what;
        std::string path, checksum, stored, failure;  // failure: none when empty
    } cases[] = {
        {"an empty file", "/empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "",
         ""},
        {"a gzip body", "/gzip", platform::sha256Hex(testsupport::gzipDecoded()), testsupport::gzipDecoded(),
         ""},
        {"an empty address", "", platform::sha256Hex(""), "", "Get \"\": unsupported protocol scheme \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::fs::removeAll(cache);
        platform::fs::mkdirAll(cache, 0755);
        if (c.failure.empty()) {
            download(folders, item(c.path, c.checksum));
            EXPECT_EQ(readFile(cache + "/mod.jar"), c.stored);
        } else {
            EXPECT_EQ(failureOf(item(c.path, c.checksum)), c.failure);
            EXPECT_TRUE(platform::fs::readDirNames(cache).empty());
        }
    }
}

TEST_F(DownloadTest, NameLeavingTheCacheIsRefusedBeforeAnything) {
    std::string outside = scratch / "outside";
    writeFile(outside, "not ours");
    for (const std::string& name : {std::string("../outside"), outside, std::string("a/../../outside")}) {
        EXPECT_THROW(download(folders, item("/item", platform::sha256Hex(itemContent), name)),
                     platform::Error)
            << name;
        EXPECT_THROW(verify(cache, item("/item", platform::sha256Hex(itemContent), name)), platform::Error)
            << name;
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
        EXPECT_THROW(verify(cache, item("/empty", empty, name)), platform::Error);
    }
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_TRUE(platform::fs::readDirNames(cache).empty());
}

namespace {

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(platform::fs::lstatErrno(path, &st), 0) << path;
    return st;
}

// A clock a little after st's change time: a later run, long enough after the file was last
// written for its facts to change with any later write.
struct timespec later(const struct stat& st, int seconds) {
    struct timespec t = st.st_ctim;
    t.tv_sec += seconds;
    return t;
}

// Records that the file at path held checksum when its bytes were hashed, seconds after its
// last change.
void recordVerified(const installer::Folders& folders, const std::string& path, const std::string& checksum,
                    int seconds = 3) {
    installer::CacheRecord record = installer::CacheRecord::read(folders);
    struct stat st = lstatOf(path);
    record.verified(path, checksum, st, later(st, seconds));
    record.write();
}

}  // namespace

// The cache record vouches for a file while its facts are unchanged: its bytes are not read again
// (the record here vouches for bytes the file does not hold, to see that).
TEST_F(DownloadTest, AFileTheCacheRecordVouchesForIsNotReadAgain) {
    const std::string path = cache + "/mod.jar";
    writeFile(path, "not the item's bytes");
    recordVerified(folders, path, platform::sha256Hex(itemContent));
    download(folders, item("/item", platform::sha256Hex(itemContent)));
    EXPECT_EQ(srv.requests(), 0);
    EXPECT_EQ(readFile(path), "not the item's bytes");
    struct stat st = lstatOf(folders.state + "/cache-record");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A cached file changed behind the installer's back is hashed, found wrong and fetched again, however
// well the change hides; so is every file when the record cannot be trusted.
TEST_F(DownloadTest, ACachedFileChangedSinceItWasRecordedIsHashed) {
    const std::string path = cache + "/mod.jar", recordPath = folders.state + "/cache-record";
    const std::string other(itemContent.size(), 'x');  // the same size, other bytes
    auto restoreTimes = [&](const struct stat& st) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"other bytes, modification time touched", [&] { writeFile(path, other); }},
        {"other bytes, modification time put back (only the change time differs)",
         [&] {
             struct stat st = lstatOf(path);
             writeFile(path, other);
             restoreTimes(st);
         }},
        {"times put back with nothing else changed", [&] { restoreTimes(lstatOf(path)); }},
        {"another file renamed over it",
         [&] {
             writeFile(path + ".new", other);
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"a link in its place",
         [&] {
             writeFile(scratch / "elsewhere", other);
             ::unlink(path.c_str());
             ASSERT_EQ(::symlink((scratch / "elsewhere").c_str(), path.c_str()), 0);
         }},
        {"the record damaged",
         [&] {
             std::string bytes = readFile(recordPath);
             bytes[bytes.size() - 3] ^= 1;
             writeFile(recordPath, bytes);
             ::chmod(recordPath.c_str(), 0600);
         }},
        {"the record readable by others", [&] { ::chmod(recordPath.c_str(), 0644); }},
        {"the record a link to a good one",
         [&] {
             ASSERT_EQ(::rename(recordPath.c_str(), (recordPath + ".real").c_str()), 0);
             ASSERT_EQ(::symlink((recordPath + ".real").c_str(), recordPath.c_str()), 0);
         }},
        {"the record another cache folder's",
         [&] {
             installer::Folders elsewhere = folders;
             elsewhere.cache = scratch / "other-cache";
             platform::fs::removeFile(recordPath);
             installer::CacheRecord record = installer::CacheRecord::read(elsewhere);
             record.verified(path, platform::sha256Hex(itemContent), lstatOf(path), later(lstatOf(path), 3));
             record.write();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fs::removeAll(folders.state);
        ::unlink(path.c_str());
        // The record vouches for bytes the file does not hold, as a file changed since would not.
        writeFile(path, std::string(itemContent.size(), 'y'));
        recordVerified(folders, path, platform::sha256Hex(itemContent));
        c.change();
        const int before = srv.requests();
        download(folders, item("/item", platform::sha256Hex(itemContent)));
        EXPECT_EQ(srv.requests(), before + 1);
        EXPECT_EQ(readFile(path), itemContent);
    }
}

// Only a file whose last change is older than any file system's clock step is recorded: a write in
// the same tick as that change would leave the facts as they were.
TEST_F(DownloadTest, TheCacheRecordKeepsOnlyFilesChangedBeforeTheClockStep) {
    const std::string path = cache + "/mod.jar", checksum = platform::sha256Hex(itemContent);
    writeFile(path, itemContent);
    for (int seconds : {0, 1, 2, 3}) {
        installer::CacheRecord record = installer::CacheRecord::read(folders);
        record.verified(path, checksum, lstatOf(path), later(lstatOf(path), seconds));
        record.write();
        EXPECT_EQ(installer::CacheRecord::read(folders).trusts(path, checksum, lstatOf(path)), seconds > 2)
            << seconds;
        EXPECT_FALSE(
            installer::CacheRecord::read(folders).trusts(path, platform::sha256Hex("other"), lstatOf(path)));
    }
    // A file found not to match, or missing, is forgotten.
    writeFile(path, "other");
    download(folders, item("/item", checksum));
    EXPECT_FALSE(installer::CacheRecord::read(folders).trusts(path, checksum, lstatOf(path)));
}

TEST_F(DownloadTest, MissingCachedFileFailsVerifyWithOpenError) {
    EXPECT_THROW(
        {
            try {
                verify(cache, item("/item", platform::sha256Hex(itemContent)));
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
    installer::DownloadOptions quick{{4, std::chrono::milliseconds(10), 0.2}, {}};
    EXPECT_EQ(testsupport::failureOf([&] {
                  download(folders, item("/stall", platform::sha256Hex(itemContent)),
                           {.stall = std::chrono::seconds(1)}, quick);
              }),
              "invalid checksum for: mod.jar");
    EXPECT_EQ(srv.requests("/stall"), 4);
    EXPECT_FALSE(exists(cache + "/mod.jar"));
}

// ---- Several items at once ----

// Items served by a pack server whose requests can be held, and a scratch cache.
class DownloadAll : public ScratchCache {
protected:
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
                installer::downloadAll(folders, items,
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
    static bool eventually(const std::function<bool()>& condition) {
        return testsupport::waitUntil(condition);
    }
    std::vector<std::string> cachedNames() {
        std::vector<std::string> names = platform::fs::readDirNames(cache);
        std::sort(names.begin(), names.end());
        return names;
    }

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

// Six transfers start before any ends, not seven, whatever the pace at which the server sees them:
// it answers nothing until a seventh request has arrived, or for 3 s (far longer than a started
// request takes to arrive; six at once wait that long), so the requests seen before the first
// answer are exactly those that the batch started at once.
TEST_F(DownloadAll, NoSeventhTransferStartsBeforeOneEnds) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int seen = 0, beforeFirstAnswer = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    auto gate = std::make_shared<Gate>();
    server.route(R"(/(\w+)\.jar)", [this, gate](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(gate->mutex);
        ++gate->seen;
        if (!gate->deadline) gate->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        gate->arrived.notify_all();
        gate->arrived.wait_until(lock, *gate->deadline, [&] { return gate->seen > 6; });
        if (gate->beforeFirstAnswer == 0) gate->beforeFirstAnswer = gate->seen;
        res.set_content(content(req.matches[1].str()), "application/octet-stream");
    });
    for (const std::string n : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
        items.push_back(
            {server.url("/" + n + ".jar"), n + ".jar", platform::sha256Hex(content(n)), "mods", false, {}});
    installer::downloadAll(folders, items, [](size_t) {});
    EXPECT_EQ(gate->beforeFirstAnswer, 6);
    EXPECT_EQ(server.requests(), 9);
    for (const resource& r : items) EXPECT_TRUE(verify(cache, r)) << r.Name;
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
    // Stopped before the call: it tells no progress and asks nothing.
    ASSERT_TRUE(server.waitIdle());
    const int requests = server.requests();
    std::vector<size_t> told;
    EXPECT_EQ(testsupport::failureOf<platform::Cancelled>([&] {
                  installer::downloadAll(folders, items, [&](size_t i) { told.push_back(i); },
                                         {.stop = stop.get_token()});
              }),
              "cancelled");
    EXPECT_EQ(told, std::vector<size_t>{});
    EXPECT_EQ(server.requests(), requests);
}

// A stop after the body began, from a server that gives no way to continue it (no validator, so no
// note): the partial file goes.
TEST_F(DownloadAll, AStoppedDownloadWithoutAResumeNoteLeavesNothingInTheCache) {
    add("a");
    server.stall("a.jar", 5);
    std::stop_source stop;
    start(stop.get_token());
    ASSERT_TRUE(eventually([&] { return server.waiting("a.jar"); }));
    ASSERT_TRUE(eventually([&] { return installer::fileSize(cache + "/a.jar") == 5; }));
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_EQ(failure, "cancelled");
    EXPECT_TRUE(cachedNames().empty());
    EXPECT_FALSE(installer::resume::loadNote(folders.state, cache + "/a.jar", items[0].URL));
    server.release("a.jar");
}

// An item refused before any transfer (its name, or what stands in the cache under it) ends the
// list: the items before it are fetched, none after it.
TEST_F(DownloadAll, ItemsAfterARefusedOneAreNotFetched) {
    const struct {
        const char* what;
        std::function<void()> refuse;  // makes item b refused
        std::string failure;
    } cases[] = {
        {"a name that leads out of the cache", [&] { items[1].Name = "../b.jar"; },
         "name \"../b.jar\" leads outside " + cache},
        {"a folder holding a file under its name",
         [&] {
             platform::fs::mkdirAll(cache + "/b.jar", 0755);
             writeFile(cache + "/b.jar/inside", "not a cached file");
         },
         "remove " + cache + "/b.jar: is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::fs::removeAll(cache);
        platform::fs::mkdirAll(cache, 0755);
        items.clear();
        for (const char* n : {"a", "b", "c", "d"}) add(n);
        c.refuse();
        const int before = server.requests();
        EXPECT_EQ(testsupport::failureOf([&] { installer::downloadAll(folders, items, [](size_t) {}); }),
                  c.failure);
        EXPECT_EQ(server.requests(), before + 1);
        EXPECT_EQ(server.requests("a.jar"), static_cast<int>(&c - cases) + 1);
        for (const char* n : {"c.jar", "d.jar"}) EXPECT_EQ(server.requests(n), 0) << n;
        EXPECT_EQ(readFile(cache + "/a.jar"), content("a"));
    }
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

// Items under one name are one file placed more than once: whatever its state, one transfer at
// most serves them all, and every item is heard of in its place.
TEST_F(DownloadAll, OneFileUnderSeveralItemsIsFetchedOnce) {
    struct Case {
        const char* what;
        bool cached, bad, conflicting;  // conflicting: the last item named x.jar has another address
        int requests;                   // of x.jar
        std::string failure;
        std::vector<size_t> calls;
    };
    const std::string refused = "name \"x.jar\" is used by two different items";
    const Case cases[] = {
        {"fetched", false, false, false, 1, "", {0, 1, 2, 3, 4, 5}},
        {"in the cache already", true, false, false, 0, "", {0, 1, 2, 3, 4, 5}},
        {"a wrong checksum", false, true, false, 1, "invalid checksum for: x.jar", {0, 1}},
        {"another file under the name: nothing is fetched", false, false, true, 0, refused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::fs::removeAll(cache);
        platform::fs::mkdirAll(cache, 0755);
        items.clear();
        calls.clear();
        failure.clear();
        finished = false;
        // A failed case stops the other transfers: their requests may still wait to be logged.
        ASSERT_TRUE(server.waitIdle());
        const int before = server.requests("x.jar"), beforeAll = server.requests();
        add("a");
        add("x", c.bad);
        add("b");
        resource again = items[1];
        again.Target = "elsewhere";
        again.UnZip = true;
        items.push_back(again);
        add("c");
        items.push_back(items[1]);
        if (c.conflicting) items.back().URL = server.add("other-x.jar", "another file\n");
        if (c.cached) writeFile(cache + "/x.jar", content("x"));
        server.hold("x.jar");
        start();
        if (c.requests > 0) {
            ASSERT_TRUE(eventually([&] { return server.waiting("x.jar"); }));
        }
        server.release("x.jar");
        ASSERT_TRUE(eventually([&] { return finished.load(); }));
        runner.join();
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(server.requests("x.jar") - before, c.requests);
        if (c.failure.empty()) {
            EXPECT_EQ(readFile(cache + "/x.jar"), content("x"));
        }
        if (c.conflicting) {
            EXPECT_EQ(server.requests(), beforeAll);
        }
    }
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
Fault redirect(std::string location) { return {FaultKind::Redirect, 0, 0, "", std::move(location)}; }

// A file that a raw loopback server serves as a file server does (ranges, If-Range, an ETag),
// request i of it spoiled by faults[i]; from request etagChangesAt on it is a new version (same
// bytes, another ETag).
class FlakyDownloadTest : public ScratchCache {
protected:
    void SetUp() override {
        for (size_t i = 0; i < 8192; ++i) body += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }

    // An empty cache and a server that counts from zero again; returns where the log stands.
    size_t fresh() {
        platform::fs::removeAll(cache);
        platform::fs::mkdirAll(cache, 0755);
        std::lock_guard lock(mutex);
        served = 0;
        return srv.log().size();
    }

    void script(std::vector<Fault> f, size_t changesAt = SIZE_MAX) {
        std::lock_guard lock(mutex);
        faults = std::move(f);
        etagChangesAt = changesAt;
    }
    resource item() const {
        resource r{srv.url("/mod.jar"), "mod.jar", platform::sha256Hex(body), "mods", false, {}};
        if (!checksum.empty()) r.Checksum = checksum;
        return r;
    }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : srv.log()) out.push_back(r.header("Range"));
        return out;
    }
    // The partial-download note of mod.jar, in the state folder.
    std::string note() const { return installer::resume::notePath(folders.state, cache + "/mod.jar"); }
    // What a run that was killed leaves for mod.jar fetched from url.
    void leaveNote(const std::string& url) const {
        installer::resume::saveNote(folders.state, cache + "/mod.jar", {url, "\"v1\""});
    }
    // The item fetched by download alone, or (all) as the one item of downloadAll.
    void fetchItem(bool all, const installer::DownloadOptions& options, std::stop_token stop = {}) {
        if (all) {
            installer::downloadAll(
                folders, {item()}, [](size_t) {}, {.stop = stop}, options);
        } else {
            installer::download(folders, item(), {.stop = stop}, options);
        }
    }

    // Waits shortened so that the table stays quick; Retry-After is still honoured as asked.
    installer::DownloadOptions fast{{4, std::chrono::milliseconds(10), 0.2}, {}};

    std::string body;
    std::string checksum;  // the item's; empty: the body's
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
        std::string checksum = {};        // the item's; empty: the body's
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
        // Whole, from a server that allows ranges, and still wrong: neither the file nor its note stays.
        {"a whole body that fails its checksum",
         {},
         SIZE_MAX,
         {""},
         "invalid checksum for: mod.jar",
         platform::sha256Hex("something else")},
    };
    for (bool all : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (all ? " (downloadAll)" : " (download)"));
            const size_t before = fresh();
            script(c.faults, c.etagChangesAt);
            checksum = c.checksum;
            EXPECT_EQ(testsupport::failureOf([&] { fetchItem(all, fast); }), c.failure);
            std::vector<std::string> made = ranges();
            made.erase(made.begin(), made.begin() + static_cast<long>(before));
            EXPECT_EQ(made, c.ranges);
            if (c.failure.empty()) {
                EXPECT_EQ(readFile(cache + "/mod.jar"), body);
                EXPECT_TRUE(verify(cache, item()));
            } else {
                EXPECT_FALSE(exists(cache + "/mod.jar"));
                EXPECT_EQ(platform::fs::readDirNames(cache), std::vector<std::string>{});
            }
            EXPECT_FALSE(exists(note()));
            // Every continuation names the version it continues.
            auto log = srv.log();
            for (size_t i = before; i < log.size(); ++i) {
                if (!log[i].header("Range").empty()) {
                    EXPECT_EQ(log[i].header("If-Range"), "\"v1\"");
                }
            }
        }
}

// A partial file stays for the next run only when the last attempt failed in a way that may pass
// next time. A body cut off, then a failure that lasts (a redirect to a scheme that is never
// followed): neither the file nor its note stays, whether the item came alone or in a batch.
TEST_F(FlakyDownloadTest, ALastingFailureAfterAPartialBodyLeavesNothing) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "downloadAll" : "download");
        const size_t before = fresh();
        script({cutAfter(1000), redirect("ftp://127.0.0.1/mod.jar")});
        std::string failure = testsupport::failureOf([&] { fetchItem(all, fast); });
        EXPECT_NE(failure, "");
        EXPECT_NE(failure, "invalid checksum for: mod.jar");
        EXPECT_EQ(ranges().size(), before + 2);
        EXPECT_EQ(platform::fs::readDirNames(cache), std::vector<std::string>{});
        EXPECT_FALSE(exists(note()));
    }
}

// The wait is measured where it shows: between the two requests the server received.
TEST_F(FlakyDownloadTest, RetryAfterOneSecondIsHonoured) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "downloadAll" : "download");
        const size_t before = fresh();
        script({status(429, "1")});
        std::vector<platform::retry::Pause> pauses;
        installer::DownloadOptions options = fast;
        options.onPause = [&](size_t, const platform::retry::Pause& p) { pauses.push_back(p); };
        fetchItem(all, options);
        auto log = srv.log();
        ASSERT_EQ(log.size(), before + 2);
        EXPECT_GE(log[before + 1].at - log[before].at, std::chrono::seconds(1));
        ASSERT_EQ(pauses.size(), 2u);
        EXPECT_EQ(pauses[0].wait, std::chrono::seconds(1));
        EXPECT_EQ(pauses[0].nextAttempt, 2);
        EXPECT_TRUE(pauses[0].waiting);
        EXPECT_FALSE(pauses[1].waiting);
        EXPECT_EQ(readFile(cache + "/mod.jar"), body);
    }
}

// A body cut on every attempt stays in the cache with its note; the next run continues it.
TEST_F(FlakyDownloadTest, APartialFileIsContinuedByTheNextRun) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "downloadAll" : "download");
        const size_t before = fresh();
        script({cutAfter(1000), cutAfter(1000), cutAfter(1000), cutAfter(1000)});
        EXPECT_EQ(testsupport::failureOf([&] { fetchItem(all, fast); }), "invalid checksum for: mod.jar");
        std::vector<std::string> made = ranges();
        made.erase(made.begin(), made.begin() + static_cast<long>(before));
        EXPECT_EQ(made, (std::vector<std::string>{"", "bytes=1000-", "bytes=2000-", "bytes=3000-"}));
        EXPECT_EQ(readFile(cache + "/mod.jar"), body.substr(0, 4000));
        EXPECT_EQ(installer::resume::loadNote(folders.state, cache + "/mod.jar", srv.url("/mod.jar")),
                  (installer::resume::Validator{srv.url("/mod.jar"), "\"v1\""}));

        fetchItem(all, fast);
        EXPECT_EQ(ranges().size(), before + 5);
        EXPECT_EQ(ranges().back(), "bytes=4000-");
        EXPECT_EQ(readFile(cache + "/mod.jar"), body);
        EXPECT_FALSE(exists(note()));
    }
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
    for (bool all : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (all ? " (downloadAll)" : " (download)"));
            const size_t before = srv.log().size();
            writeFile(cache + "/mod.jar", c.partial);
            leaveNote(srv.url("/mod.jar"));
            fetchItem(all, fast);
            std::vector<std::string> made = ranges();
            made.erase(made.begin(), made.begin() + static_cast<long>(before));
            EXPECT_EQ(made, c.ranges);
            EXPECT_EQ(readFile(cache + "/mod.jar"), body);
            EXPECT_FALSE(exists(note()));
        }
    // A note for another address: the partial file is not continued.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "downloadAll" : "download");
        writeFile(cache + "/mod.jar", body.substr(0, 100));
        leaveNote("http://127.0.0.1:1/elsewhere.jar");
        const size_t before = srv.log().size();
        fetchItem(all, fast);
        EXPECT_EQ(srv.log().at(before).header("Range"), "");
        EXPECT_EQ(readFile(cache + "/mod.jar"), body);
    }
}

TEST_F(FlakyDownloadTest, ACancelDuringARetryWaitEndsItAtOnce) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "downloadAll" : "download");
        const size_t before = srv.log().size();
        {
            std::lock_guard lock(mutex);
            served = 0;
        }
        script({status(503)});
        installer::DownloadOptions options;
        options.retry = {4, std::chrono::hours(1), 0.0};  // a wait that only a cancel ends
        std::atomic<bool> waiting{false}, ended{false};
        options.onPause = [&](size_t, const platform::retry::Pause& p) {
            if (p.waiting) waiting = true;
        };
        std::stop_source stop;
        std::string failure;
        std::thread run([&] {
            failure = testsupport::failureOf<platform::Cancelled>(
                [&] { fetchItem(all, options, stop.get_token()); });
            ended = true;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.load(); }));
        stop.request_stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return ended.load(); }));
        run.join();
        EXPECT_EQ(failure, "cancelled");
        EXPECT_EQ(srv.log().size(), before + 1);
    }
}

// In a batch, an item that waits for its next attempt gives its slot to the others: b.jar is
// fetched during a.jar's wait. The wait is told for a.jar, the first unfinished item, and the
// progress stays on it until it is done.
TEST_F(FlakyDownloadTest, AWaitingItemLetsTheOthersOfTheBatchGoOn) {
    std::mutex served;
    int aRequests = 0;
    LoopbackServer pack(LoopbackServer::RawRequestScript([&](const testsupport::LoggedRequest& r) {
        std::lock_guard lock(served);
        Fault fault;
        if (r.path == "/a.jar" && aRequests++ == 0) fault = status(503, "1");
        return LoopbackServer::rangedReply(r, body, "\"v1\"", fault);
    }));
    std::vector<resource> items = {
        {pack.url("/a.jar"), "a.jar", platform::sha256Hex(body), "mods", false, {}},
        {pack.url("/b.jar"), "b.jar", platform::sha256Hex(body), "mods", false, {}}};
    std::vector<std::string> calls;  // progress and waits, in the order they came
    installer::DownloadOptions options = fast;
    options.onPause = [&](size_t i, const platform::retry::Pause& p) {
        calls.push_back(std::to_string(i) + (p.waiting ? " waits " : " goes on ") +
                        std::to_string(p.nextAttempt));
    };
    installer::downloadAll(
        folders, items, [&](size_t i) { calls.push_back(std::to_string(i)); }, {}, options);
    EXPECT_EQ(calls, (std::vector<std::string>{"0", "0 waits 2", "0 goes on 2", "1"}));
    // The two first requests arrive in either order; a.jar's second comes after b.jar was served.
    auto log = pack.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].path, "/a.jar");
    size_t firstA = log[0].path == "/a.jar" ? 0 : 1;
    EXPECT_EQ(log[1 - firstA].path, "/b.jar");
    EXPECT_GE(log[2].at - log[firstA].at, std::chrono::seconds(1));
    EXPECT_EQ(readFile(cache + "/a.jar"), body);
    EXPECT_EQ(readFile(cache + "/b.jar"), body);
}
