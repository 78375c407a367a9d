#include "engine/install.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/forge.h"
#include "engine/inputs.h"
#include "engine/java.h"
#include "engine/prefetch.h"
#include "engine/resources.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/failure.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support/unprivileged.h"
#include "support/wait.h"
#include "support/zip_builder.h"
#include "ui/outcome_text.h"

using testsupport::LoopbackServer;
using testsupport::makeZip;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::snapshot;
using testsupport::Tree;
using testsupport::writeFile;

namespace {

const std::string forgeTarget = "1.16.5-forge-36.2.39";
const std::string forgeJar = "forge-1.16.5-36.2.39-installer.jar";

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

// minecraft-backup- followed by YYYY-MM-DD-hh-mm-ss.
bool isBackupName(const std::string& name) {
    const std::string prefix = "minecraft-backup-", shape = "dddd-dd-dd-dd-dd-dd";
    if (name.size() != prefix.size() + shape.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = name[prefix.size() + i];
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != '-') return false;
    }
    return true;
}

using Call = std::tuple<std::string, int, int>;

class InstallTest : public ::testing::Test {
protected:
    installer::InstallInputs in;
    ScopedEnv javaHome{"JAVA_HOME", nullptr};
    void SetUp() override {
        home = s / "home";
        platform::fs::mkdirAll(home, 0755);
        platform::fs::mkdirAll(s / "bin", 0755);
        platform::fs::mkdirAll(s / "nobin", 0755);
        // Java only where the test puts it: never the machine's own installations.
        in.jvmDir = s / "jvm";
        in.folders.cache = home + "/.cache/pemberoak-modpack-installer";
        in.folders.game = home + "/.minecraft";
        in.folders.backupParent = home + "/.local/share";
        in.folders.state = home + "/.local/state/pemberoak-modpack-installer";
        platform::fs::mkdirAll(in.folders.state, 0700);
        platform::fs::mkdirAll(in.folders.cache, 0775);
        in.backup = false;
        i18n::init();

        forgeContent = "forge installer bytes\n";
        in.desc = installer::description{};
        auto& d = in.desc;
        d.Version = 1;
        d.Forge = {
            server.add(forgeJar, forgeContent), forgeJar, sha256Hex(forgeContent), forgeTarget, false, {}};
        d.Java = {
            "http://127.0.0.1:1/unused-java.tar.gz", "java.tar.gz", std::string(64, '0'), "java", false, {}};
    }
    // Adds an item served by the pack server.
    void addItem(const std::string& name, const std::string& content, const std::string& target,
                 bool unzip = false) {
        in.desc.Resources.push_back({server.add(name, content), name, sha256Hex(content), target, unzip, {}});
    }

    // A java stand-in that records its arguments, the file it was handed, and then runs tail.
    void writeJava(const std::string& tail) {
        std::string java = s / "bin/java";
        writeFile(java,
                  "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                      s / "argv" + "\ncat \"$2\" > " + s / "handed" + "\n" + tail);
        ASSERT_EQ(::chmod(java.c_str(), 0755), 0);
    }
    void writeForgeInstallingJava() {
        writeJava("mkdir -p " + in.folders.game + "/versions/" + forgeTarget + "\n");
    }

    // Runs the sequence, recording every progress call; returns the failure text or "".
    // prefetch: the prefetch (downloads begun before Install), to follow.
    std::string run(installer::Prefetch* prefetch = nullptr) {
        return testsupport::failureOf([&] {
            installer::startInstall(
                in,
                [&](const installer::Progress& p) {
                    std::lock_guard lock(callsMutex);
                    calls.emplace_back(installer::progressHeading(p), p.n, p.m);
                },
                stop.get_token(), prefetch);
        });
    }
    bool called(const Call& call) {
        std::lock_guard lock(callsMutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // A game folder with old entries, some of which the Remove patterns name.
    void makeOldGameFolder() {
        std::string mc = in.folders.game;
        for (const char* d : {"mods", "config", "saves/world"}) platform::fs::mkdirAll(mc + "/" + d, 0755);
        writeFile(mc + "/mods/old.jar", "old mod");
        writeFile(mc + "/config/keep.cfg", "kept setting");
        writeFile(mc + "/config/old.cfg", "old setting");
        writeFile(mc + "/options.txt", "old options");
        writeFile(mc + "/saves/world/level.dat", "world");
    }

    void markForgeInstalled() { platform::fs::mkdirAll(in.folders.game + "/versions/" + forgeTarget, 0755); }

    ScratchDir s;
    std::string home;
    ScopedEnv homeEnv{"HOME", (s / "home").c_str()};
    ScopedEnv cacheEnv{"XDG_CACHE_HOME", (s / "xdg-cache").c_str()};
    ScopedEnv lcAll{"LC_ALL", "C"};
    ScopedEnv lang{"LANG", nullptr};
    ScopedEnv path{"PATH", (s / "bin").c_str()};  // stand-ins only: never the machine's java
    ScopedEnv proxy1{"http_proxy", nullptr}, proxy2{"HTTP_PROXY", nullptr}, proxy3{"all_proxy", nullptr},
        proxy4{"ALL_PROXY", nullptr};
    LoopbackServer server;
    std::string forgeContent;
    std::mutex callsMutex;
    std::vector<Call> calls;
    std::stop_source stop;  // the window's
};

const std::vector<Call> forgeCalls = {{"Downloading Forge...", 0, 0}, {"Installing Forge...", 0, 0}};
const Call fetchingForge = {"Downloading Forge...", 0, 0};
const Call runningForge = {"Installing Forge...", 0, 0};

std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(InstallTest, FreshInstallLeavesWhatTheDescriptionAsks) {
    makeOldGameFolder();
    in.backup = true;
    auto& d = in.desc;
    d.Remove = {"mods", "config/*", "options.txt"};
    d.Ignore = {"config/keep.cfg"};
    std::string zip =
        makeZip(s / "configs.zip", {{"new.cfg", "new setting"}, {"sub/deep.cfg", "deep setting"}});
    addItem("mod-a.jar", "mod a bytes", "mods");
    addItem("configs.zip", zip, "config", true);
    addItem("options.txt", "new options", ".");
    writeForgeInstallingJava();

    ASSERT_EQ(run(), "");

    // Forge's installer runs once every item is verified, right before the game folder is cleaned.
    EXPECT_EQ(calls, (std::vector<Call>{
                         fetchingForge,
                         {"Downloading mod-a.jar...", 0, 3},
                         {"Downloading configs.zip...", 1, 3},
                         {"Downloading options.txt...", 2, 3},
                         runningForge,
                         {"Installing mod-a.jar...", 0, 3},
                         {"Installing configs.zip...", 1, 3},
                         {"Installing options.txt...", 2, 3},
                         {"Done", 1, 1},
                     }));
    // The Forge installer got exactly -jar and the verified cached installer.
    std::string cachedForge = in.folders.cache + "/" + forgeJar;
    EXPECT_EQ(readFile(s / "argv"), "-jar\n" + cachedForge + "\n");
    EXPECT_EQ(readFile(s / "handed"), forgeContent);

    EXPECT_EQ(snapshot(in.folders.game), (Tree{
                                             {"config", "dir"},
                                             {"config/keep.cfg", "file:kept setting"},
                                             {"config/new.cfg", "file:new setting"},
                                             {"config/sub", "dir"},
                                             {"config/sub/deep.cfg", "file:deep setting"},
                                             {"mods", "dir"},
                                             {"mods/mod-a.jar", "file:mod a bytes"},
                                             {"options.txt", "file:new options"},
                                             {"saves", "dir"},
                                             {"saves/world", "dir"},
                                             {"saves/world/level.dat", "file:world"},
                                             {"versions", "dir"},
                                             {"versions/" + forgeTarget, "dir"},
                                         }));
    EXPECT_EQ(snapshot(in.folders.cache), (Tree{
                                              {forgeJar, "file:" + forgeContent},
                                              {"configs.zip", "file:" + zip},
                                              {"mod-a.jar", "file:mod a bytes"},
                                              {"options.txt", "file:new options"},
                                          }));
    std::vector<std::string> backups = platform::fs::readDirNames(in.folders.backupParent);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(isBackupName(backups[0])) << backups[0];
    EXPECT_EQ(snapshot(in.folders.backupParent + "/" + backups[0]),
              (Tree{
                  {"config", "dir"},
                  {"config/old.cfg", "file:old setting"},
                  {"mods", "dir"},
                  {"mods/old.jar", "file:old mod"},
                  {"options.txt", "file:old options"},
              }));
    for (const char* name : {forgeJar.c_str(), "mod-a.jar", "configs.zip", "options.txt"}) {
        EXPECT_EQ(server.requests(name), 1) << name;
    }
}

// While a retry waits, the heading says so and the bar stays where it was; the plain heading
// returns for the attempt. The wait is the installer's own (about a second).
TEST_F(InstallTest, ARetryWaitShowsInTheHeadingWithTheSameProgress) {
    platform::fs::mkdirAll(in.folders.game + "/versions/" + forgeTarget, 0755);
    std::atomic<int> busy{0};
    LoopbackServer flaky(LoopbackServer::RawScript([&](const std::string&) -> LoopbackServer::RawReply {
        if (busy.fetch_sub(1) > 0) return {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"};
        return {LoopbackServer::rawResponse("BBB")};
    }));
    addItem("a.jar", "AAA", "mods");
    in.desc.Resources.push_back({flaky.url("/b.jar"), "b.jar", sha256Hex("BBB"), "mods", false, {}});
    struct Case {
        i18n::language lang;
        std::string downloading, installing, retry;
    } cases[] = {
        {i18n::en, "Downloading", "Installing", "(retry 2 of 4 in 1 s)"},
        {i18n::de, "Lade herunter", "Installiere", "(erneuter Versuch 2 von 4 in 1 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retry);
        platform::fs::removeAll(in.folders.cache);
        platform::fs::mkdirAll(in.folders.cache, 0775);
        busy = 1;
        calls.clear();
        i18n::lang = c.lang;
        EXPECT_EQ(run(), "");
        i18n::lang = i18n::en;
        const std::vector<Call> want = {
            {c.downloading + " a.jar...", 0, 2},
            {c.downloading + " b.jar...", 1, 2},
            {c.downloading + " b.jar... " + c.retry, 1, 2},
            {c.downloading + " b.jar...", 1, 2},
            {c.installing + " a.jar...", 0, 2},
            {c.installing + " b.jar...", 1, 2},
            {"Done", 1, 1},
        };
        EXPECT_EQ(calls, want);
        EXPECT_EQ(readFile(in.folders.game + "/mods/b.jar"), "BBB");
    }
}

// The wait shows in whole seconds, rounded to the nearest: the shortest first wait the jitter
// allows, 0.8 s, reads "1 s", as does the longest, 1.2 s.
TEST_F(InstallTest, ARetryHeadingRoundsTheWaitToWholeSeconds) {
    struct Case {
        int ms;
        std::string seconds;
    } cases[] = {
        {800, "1"}, {1200, "1"}, {499, "0"}, {500, "1"}, {1499, "1"}, {1500, "2"}, {60000, "60"},
    };
    for (const Case& c : cases) {
        platform::retry::Pause pause{2, 4, std::chrono::milliseconds(c.ms), true};
        EXPECT_EQ(installer::retryHeading("Downloading a.jar...", pause),
                  "Downloading a.jar... (retry 2 of 4 in " + c.seconds + " s)")
            << c.ms << " ms";
    }
}

TEST_F(InstallTest, PresentForgeIsNeitherDownloadedNorRun) {
    markForgeInstalled();
    ScopedEnv noJava("PATH", (s / "nobin").c_str());
    addItem("a.jar", "a", "mods");
    addItem("b.jar", "b", "mods");
    addItem("c.jar", "c", "mods");

    ASSERT_EQ(run(), "");
    EXPECT_EQ(calls, (std::vector<Call>{
                         {"Downloading a.jar...", 0, 3},
                         {"Downloading b.jar...", 1, 3},
                         {"Downloading c.jar...", 2, 3},
                         {"Installing a.jar...", 0, 3},
                         {"Installing b.jar...", 1, 3},
                         {"Installing c.jar...", 2, 3},
                         {"Done", 1, 1},
                     }));
    EXPECT_EQ(server.requests(forgeJar), 0);
    EXPECT_EQ(server.requests(), 3);
}

// One file placed twice (one name, address and checksum; another target, and unpacked once) is
// fetched with one request, each item is shown in its turn, and both places get its bytes.
TEST_F(InstallTest, OneFilePlacedTwiceIsFetchedOnce) {
    markForgeInstalled();
    const std::string zip = makeZip(s / "shared.zip", {{"inside.cfg", "a setting"}});
    addItem("a.jar", "a", "mods");
    addItem("shared.zip", zip, "kept");
    addItem("shared.zip", zip, "config", true);

    ASSERT_EQ(run(), "");
    EXPECT_EQ(calls, (std::vector<Call>{
                         {"Downloading a.jar...", 0, 3},
                         {"Downloading shared.zip...", 1, 3},
                         {"Downloading shared.zip...", 2, 3},
                         {"Installing a.jar...", 0, 3},
                         {"Installing shared.zip...", 1, 3},
                         {"Installing shared.zip...", 2, 3},
                         {"Done", 1, 1},
                     }));
    EXPECT_EQ(server.requests("shared.zip"), 1);
    EXPECT_EQ(snapshot(in.folders.game), (Tree{
                                             {"config", "dir"},
                                             {"config/inside.cfg", "file:a setting"},
                                             {"kept", "dir"},
                                             {"kept/shared.zip", "file:" + zip},
                                             {"mods", "dir"},
                                             {"mods/a.jar", "file:a"},
                                             {"versions", "dir"},
                                             {"versions/" + forgeTarget, "dir"},
                                         }));
}

// Forge's installer runs after the items are verified, and its failure ends the run before
// anything is cleaned or placed. Without java it never starts, and the failure says that nothing
// changed. That row runs many times.
TEST_F(InstallTest, ForgeFailureStopsBeforeAnyItemIsPlaced) {
    struct Case {
        const char* name;
        const char* javaTail;  // null: no java on PATH
        std::string want;
        int runs = 1;
    } cases[] = {
        {"no java", nullptr, "exec: \"java\": executable file not found in $PATH", 200},
        {"exits 1", "exit 1\n", "exit status 1"},
        {"killed", "kill -KILL $$\n", "signal: killed"},
    };
    std::vector<Case> runs;
    for (const Case& c : cases) runs.insert(runs.end(), c.runs, c);
    for (const Case& c : runs) {
        SCOPED_TRACE(c.name);
        SetUp();  // fresh description, and a fresh cache so the Forge download is counted
        platform::fs::removeAll(in.folders.cache);
        platform::fs::mkdirAll(in.folders.cache, 0775);
        platform::fs::removeAll(in.folders.game);
        platform::fs::removeAll(s / "bin/java");
        calls.clear();
        makeOldGameFolder();
        in.desc.Remove = {"mods", "*"};  // cleaning would be plain to see
        addItem("a.jar", "a", "mods");
        if (c.javaTail) writeJava(c.javaTail);
        Tree before = snapshot(in.folders.game);
        // A failed Forge installer stops the item downloads: their requests may still wait to be logged.
        ASSERT_TRUE(server.waitIdle());
        int forgeRequestsBefore = server.requests(forgeJar);

        std::string kind = testsupport::failureOf([&] {
            try {
                installer::startInstall(
                    in,
                    [&](const installer::Progress& p) {
                        calls.emplace_back(installer::progressHeading(p), p.n, p.m);
                    },
                    stop.get_token());
            } catch (const installer::BeforeChangesFailure& e) {
                throw platform::Error(std::string("before changes: ") + e.what());
            } catch (const installer::ForgeFailure& e) {
                throw platform::Error(std::string("Forge: ") + e.what());
            }
        });
        EXPECT_EQ(kind, (c.javaTail ? "Forge: " : "before changes: ") + c.want);
        EXPECT_EQ(calls, (std::vector<Call>{fetchingForge, {"Downloading a.jar...", 0, 1}, runningForge}));
        EXPECT_EQ(server.requests(forgeJar), forgeRequestsBefore + 1);
        EXPECT_EQ(snapshot(in.folders.game), before);
        EXPECT_EQ(snapshot(in.folders.cache),
                  (Tree{{forgeJar, "file:" + forgeContent}, {"a.jar", "file:a"}}));
    }
}

TEST_F(InstallTest, ChecksumFailureLeavesTheGameFolderAsItWas) {
    markForgeInstalled();
    makeOldGameFolder();
    in.backup = true;
    in.desc.Remove = {"mods", "config/*", "options.txt"};
    addItem("a.jar", "a", "mods");
    addItem("b.jar", "b", "mods");
    addItem("c.jar", "c", "mods");
    in.desc.Resources[1].Checksum = sha256Hex("something else");
    Tree before = snapshot(home);

    EXPECT_EQ(run(), "invalid checksum for: b.jar");
    EXPECT_EQ(calls, (std::vector<Call>{{"Downloading a.jar...", 0, 3}, {"Downloading b.jar...", 1, 3}}));
    // Home holds game folder, backup parent and cache: a.jar joined the cache, and c.jar when it
    // was fetched in full alongside b.jar (verified, as everything that stays there); b.jar did not.
    Tree after = snapshot(home);
    before[".cache/pemberoak-modpack-installer/a.jar"] = "file:a";
    const std::string c = ".cache/pemberoak-modpack-installer/c.jar";
    if (after.count(c)) {
        EXPECT_EQ(after[c], "file:c");  // fetched in full before b.jar failed
        after.erase(c);
    }
    EXPECT_EQ(after, before);
}

TEST_F(InstallTest, EmptyResourcesOnlyCleans) {
    markForgeInstalled();
    makeOldGameFolder();
    in.desc.Remove = {"mods"};

    ASSERT_EQ(run(), "");
    EXPECT_EQ(calls, (std::vector<Call>{{"Done", 1, 1}}));
    EXPECT_EQ(platform::fs::statErrno(in.folders.game + "/mods"), ENOENT);
    EXPECT_EQ(platform::fs::statErrno(in.folders.game + "/options.txt"), 0);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(InstallTest, ForgeOnlyWithEmptyResources) {
    writeForgeInstallingJava();
    ASSERT_EQ(run(), "");
    EXPECT_EQ(calls, concat(forgeCalls, {{"Done", 1, 1}}));
}

// Forge's installer starts only once every item is in the cache: this stand-in records whether
// it found them there (it waits a while for them, so that an early start shows).
TEST_F(InstallTest, ForgeRunsOnlyOnceEveryItemIsVerified) {
    addItem("a.jar", "a", "mods");
    addItem("b.jar", "b", "mods");
    const std::string cache = in.folders.cache;
    const std::string both = "[ -s " + cache + "/a.jar ] && [ -s " + cache + "/b.jar ]";
    writeJava("{ " + both + "; } && echo both > " + s / "saw" + "\nmkdir -p " + in.folders.game +
              "/versions/" + forgeTarget + "\n");

    ASSERT_EQ(run(), "");
    EXPECT_EQ(readFile(s / "saw"), "both\n");
    EXPECT_EQ(calls, (std::vector<Call>{
                         fetchingForge,
                         {"Downloading a.jar...", 0, 2},
                         {"Downloading b.jar...", 1, 2},
                         runningForge,
                         {"Installing a.jar...", 0, 2},
                         {"Installing b.jar...", 1, 2},
                         {"Done", 1, 1},
                     }));
}

TEST_F(InstallTest, CancelDuringTheForgeWaitEndsTheSequence) {
    makeOldGameFolder();
    in.desc.Remove = {"*"};
    addItem("a.jar", "a", "mods");
    std::string pidFile = s / "pid";
    writeJava("echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile + "; exec sleep 60\n");
    Tree before = snapshot(in.folders.game);
    std::thread canceller([&] {
        testsupport::waitUntil([&] { return platform::fs::statErrno(pidFile) == 0; });
        stop.request_stop();
    });

    auto start = std::chrono::steady_clock::now();
    std::string got = run();
    auto waited = std::chrono::steady_clock::now() - start;
    canceller.join();

    EXPECT_EQ(got, "cancelled");
    EXPECT_LT(waited, std::chrono::seconds(10));  // far below the stand-in's 60 s
    EXPECT_EQ(calls, (std::vector<Call>{fetchingForge, {"Downloading a.jar...", 0, 1}, runningForge}));
    EXPECT_EQ(snapshot(in.folders.game), before);
    // The stand-in was left running; this test ends it.
    pid_t pid = std::stoi(readFile(pidFile));
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(InstallTest, CancelBetweenItemsLeavesTheGameFolderAlone) {
    struct Case {
        const char* name;
        int cancelAt;     // the progress call during which the window closes
        bool lastCached;  // c.jar already in the cache: it asks no server
        std::vector<Call> calls;
    } cases[] = {
        {"while b.jar is due", 1, false, {{"Downloading a.jar...", 0, 3}, {"Downloading b.jar...", 1, 3}}},
        // Nothing after the last download looks at the cancel but the check before cleaning.
        {"after the last download, before cleaning",
         2,
         true,
         {{"Downloading a.jar...", 0, 3}, {"Downloading b.jar...", 1, 3}, {"Downloading c.jar...", 2, 3}}},
    };
    markForgeInstalled();
    makeOldGameFolder();
    in.desc.Remove = {"*"};
    addItem("a.jar", "a", "mods");
    addItem("b.jar", "b", "mods");
    addItem("c.jar", "c", "mods");
    in.backup = true;
    Tree before = snapshot(in.folders.game);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;  // a new window's
        calls.clear();
        platform::fs::removeAll(in.folders.cache + "/c.jar");
        if (c.lastCached) writeFile(in.folders.cache + "/c.jar", "c");
        // A request an earlier run gave up on may still wait in the server's queue.
        ASSERT_TRUE(server.waitIdle());
        int requestsBefore = server.requests("c.jar");

        std::string got;
        try {
            installer::startInstall(
                in,
                [&](const installer::Progress& p) {
                    calls.emplace_back(installer::progressHeading(p), p.n, p.m);
                    if (p.n == c.cancelAt) stop.request_stop();
                },
                stop.get_token());
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, "cancelled");
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(server.clientConnectionsOpen(), 0) << "a transfer outlived the cancelled run";
        ASSERT_TRUE(server.waitIdle());
        // Fetched alongside the others unless cached; whatever stayed in the cache is verified.
        if (c.lastCached) {
            EXPECT_EQ(server.requests("c.jar"), requestsBefore);
        }
        for (const auto& [name, content] : snapshot(in.folders.cache))
            EXPECT_EQ(content, "file:" + name.substr(0, 1)) << name;
        EXPECT_EQ(snapshot(in.folders.game), before);
        EXPECT_EQ(snapshot(in.folders.backupParent), Tree{});  // no backup folder was made
    }
}

TEST_F(InstallTest, CheckForgeSaysMissingOnlyForAMissingFolder) {
    std::string versions = in.folders.game + "/versions";
    platform::fs::mkdirAll(versions + "/present", 0755);
    writeFile(versions + "/a-file", "x");
    struct Case {
        std::string target;
        bool installed;
    } cases[] = {
        {"present", true},
        {"missing", false},
        {"a-file", true},             // not a folder, yet it exists
        {"a-file/below", true},       // "not a directory" is no proof of absence
        {"present/../other", false},  // stays inside versions
        {"", true},                   // the versions folder itself
    };
    for (const Case& c : cases) {
        in.desc.Forge.Target = c.target;
        EXPECT_EQ(installer::checkForge(in.folders.game, in.desc.Forge), c.installed) << c.target;
    }
    for (const char* bad : {"../escape", "/abs/path", "a/../../x"}) {
        in.desc.Forge.Target = bad;
        EXPECT_THROW(installer::checkForge(in.folders.game, in.desc.Forge), platform::Error) << bad;
    }
}

// No fixture here: the check runs in a forked child, which is only safe without other threads.
TEST(CheckForge, CountsAnUnreadableVersionsFolderAsInstalled) {
    // stat fails with "permission denied" for an unprivileged user: that is no proof Forge is missing.
    ScratchDir s;
    const std::string game = s / "home/.minecraft";
    std::string versions = game + "/versions";
    platform::fs::mkdirAll(versions, 0755);
    for (const std::string& dir : {s.path(), s / "home", game}) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // let the unprivileged user reach versions
    }
    ASSERT_EQ(::chmod(versions.c_str(), 0), 0);
    installer::resource forge;
    forge.Target = "missing";
    std::string got = testsupport::runUnprivileged([&] {
        int err = platform::fs::statErrno(versions + "/missing");
        if (err != EACCES) return "stat: " + platform::reasonText(err);
        return std::string(installer::checkForge(game, forge) ? "installed" : "missing");
    });
    ::chmod(versions.c_str(), 0755);
    EXPECT_EQ(got, "installed");
}

TEST_F(InstallTest, InstallForgeRefusesANameOutsideTheCache) {
    writeForgeInstallingJava();
    installer::resource forge = in.desc.Forge;
    forge.Name = "../outside.jar";
    EXPECT_THROW(installer::installForge(in.folders, in.jvmDir, forge, in.desc.Java), platform::Error);
    EXPECT_EQ(platform::fs::statErrno(s / "argv"), ENOENT);  // java never ran
}

// Install after a prefetch: whatever they had done is reported as the plain run
// reports it, in list order, and nothing verified is asked for again, Forge's installer included.
TEST_F(InstallTest, DownloadsBegunBeforeInstallAreFollowedNotRepeated) {
    for (bool forgeThere : {true, false}) {
        SCOPED_TRACE(forgeThere ? "Forge there" : "Forge missing");
        // Fresh folders for this round, the fixture's again after it.
        struct Restore {
            installer::InstallInputs& in;
            const installer::InstallInputs was;
            ~Restore() { in = was; }
        } restore{in, in};
        ScratchDir fresh;
        in.folders.cache = fresh / "cache";
        in.folders.game = fresh / ".minecraft";
        platform::fs::mkdirAll(in.folders.cache, 0755);
        in.desc.Resources.clear();
        calls.clear();
        addItem("a.jar", "a", "mods");
        addItem("configs.zip", makeZip(s / "c.zip", {{"c.cfg", "c"}}), "config", true);
        if (forgeThere) markForgeInstalled();
        writeForgeInstallingJava();
        ASSERT_TRUE(server.waitIdle());
        const int forgeBefore = server.requests(forgeJar), aBefore = server.requests("a.jar");

        installer::Prefetch prefetch(in.folders, in.desc, stop.get_token());
        prefetch.waitFinished();
        ASSERT_EQ(run(&prefetch), "");
        std::vector<Call> fetched = {{"Downloading a.jar...", 0, 2}, {"Downloading configs.zip...", 1, 2}};
        std::vector<Call> placed = {
            {"Installing a.jar...", 0, 2}, {"Installing configs.zip...", 1, 2}, {"Done", 1, 1}};
        EXPECT_EQ(calls, forgeThere
                             ? concat(fetched, placed)
                             : concat(concat({fetchingForge}, fetched), concat({runningForge}, placed)));
        EXPECT_EQ(server.requests(forgeJar) - forgeBefore, forgeThere ? 0 : 1);
        EXPECT_EQ(server.requests("a.jar") - aBefore, 1);
        EXPECT_EQ(readFile(in.folders.game + "/config/c.cfg"), "c");
    }
}

// Downloads that ended without their files before Install leave them to Install, which tries
// again; a failure that comes while Install follows them is Install's failure, without a
// second request.
TEST_F(InstallTest, InstallFetchesWhatTheDownloadsBegunBeforeCouldNot) {
    markForgeInstalled();
    addItem("a.jar", "a", "mods");
    in.desc.Resources.push_back({server.url("/late.jar"), "late.jar", sha256Hex("late"), "mods", false, {}});
    {
        installer::Prefetch prefetch(in.folders, in.desc, stop.get_token());
        prefetch.waitFinished();  // late.jar: 404
        server.serve("/late.jar", "late");
        ASSERT_EQ(run(&prefetch), "");
        EXPECT_EQ(server.requests("late.jar"), 2);
        EXPECT_EQ(server.requests("a.jar"), 1);
        EXPECT_EQ(readFile(in.folders.game + "/mods/late.jar"), "late");
    }

    in.desc.Resources.push_back({server.url("/gone.jar"), "gone.jar", sha256Hex("gone"), "mods", false, {}});
    server.hold("/gone.jar");
    calls.clear();
    installer::Prefetch prefetch(in.folders, in.desc, stop.get_token());
    std::jthread letGo([&] {
        // Once Install follows the held item (its heading is up), the server answers 404.
        testsupport::waitUntil([&] { return called({"Downloading gone.jar...", 2, 3}); });
        server.release("/gone.jar");
    });
    EXPECT_EQ(run(&prefetch), "invalid checksum for: gone.jar");
    EXPECT_EQ(server.requests("gone.jar"), 1);
    EXPECT_EQ(platform::fs::lstatErrno(in.folders.game + "/mods/gone.jar"), ENOENT);
}

// A Forge target that leads outside the versions folder: the downloads begun during the credits
// end on it without leaving their thread by a failure (which would end the process), and
// Install fails with the same message, for the error screen.
TEST_F(InstallTest, AForgeTargetOutsideVersionsEndsTheDownloadsBegunBeforeAndFailsInstall) {
    addItem("a.jar", "a", "mods");
    for (const char* target : {"../../outside", "/absolute"}) {
        SCOPED_TRACE(target);
        in.desc.Forge.Target = target;
        std::string refusal =
            testsupport::failureOf([this] { installer::checkForge(in.folders.game, in.desc.Forge); });
        ASSERT_NE(refusal, "");
        installer::Prefetch prefetch(in.folders, in.desc, stop.get_token());
        prefetch.waitFinished();
        EXPECT_EQ(run(&prefetch), refusal);
        EXPECT_EQ(server.requests(forgeJar), 0);
    }
}
