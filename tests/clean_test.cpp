#include "engine/clean.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/resources.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/failure.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support/unprivileged.h"

namespace stdfs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::snapshot;
using testsupport::Tree;
using testsupport::writeFile;

namespace {

std::vector<std::string> backupFolders(const std::string& parent) {
    std::vector<std::string> names;
    if (!stdfs::exists(parent)) return names;
    for (const auto& e : stdfs::directory_iterator(parent)) {
        std::string name = e.path().filename().string();
        if (name.rfind("minecraft-backup-", 0) == 0) names.push_back(name);
    }
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string cleanFailure() {
    return testsupport::failureOf<platform::Error>([] { installer::clean(); });
}

// A scratch home with the installer's folders pointing into it and a fixed umask.
class Clean : public ::testing::Test {
protected:
    void SetUp() override {
        oldMask_ = umask(022);
        game = home / ".minecraft";
        backupParent = home / ".local/share";
        installer::minecraftDir = game;
        installer::backupParentDir = backupParent;
        installer::backup = true;
        installer::resourceDescription = {};
    }
    void TearDown() override { umask(oldMask_); }

    void patterns(std::vector<std::string> remove, std::vector<std::string> ignore = {}) {
        installer::resourceDescription.Remove = std::move(remove);
        installer::resourceDescription.Ignore = std::move(ignore);
    }
    void file(const std::string& rel, const std::string& content = "x") {
        platform::fs::mkdirAll(platform::parentPath(game + "/" + rel), 0755);
        writeFile(game + "/" + rel, content);
    }

    // The one backup folder of the run.
    std::string backupDir() {
        std::vector<std::string> names = backupFolders(backupParent);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : backupParent + "/" + names[0];
    }

    ScratchDir home;
    std::string game, backupParent;

private:
    mode_t oldMask_ = 0;
};

}  // namespace

TEST_F(Clean, MovesAMatchedFolderWholeIntoTheBackup) {
    file("mods/a.jar");
    file("mods/sub/b.jar");
    file("config/x.cfg");
    patterns({"mods"});
    installer::clean();
    EXPECT_EQ(snapshot(game), (Tree{{"config", "dir"}, {"config/x.cfg", "file:x"}}));
    EXPECT_EQ(
        snapshot(backupDir()),
        (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}, {"mods/sub", "dir"}, {"mods/sub/b.jar", "file:x"}}));
}

TEST_F(Clean, IgnoreSparesEntriesInsideAMatchedFolder) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        file("config/a.cfg");
        file("config/keep.cfg");
        file("config/sub/b.cfg");
        file("options.txt");
        installer::backup = withBackup;
        patterns({"config/*"}, {"config/keep.cfg"});
        installer::clean();
        EXPECT_EQ(snapshot(game),
                  (Tree{{"config", "dir"}, {"config/keep.cfg", "file:x"}, {"options.txt", "file:x"}}));
        if (withBackup) {
            std::string b = backupDir();
            EXPECT_EQ(snapshot(b), (Tree{{"config", "dir"},
                                         {"config/a.cfg", "file:x"},
                                         {"config/sub", "dir"},
                                         {"config/sub/b.cfg", "file:x"}}));
            EXPECT_EQ(modeOf(b), 0755u);              // 0775 less the umask
            EXPECT_EQ(modeOf(b + "/config"), 0750u);  // a missing backup parent: 0770 less the umask
        } else {
            EXPECT_TRUE(backupFolders(backupParent).empty());
        }
    }
}

TEST_F(Clean, AFolderAndItsContentsNamedTogetherCleanInBothModes) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        file("config/a.cfg");
        file("config/sub/b.cfg");
        file("saves/w");
        installer::backup = withBackup;
        patterns({"config", "config/*"});
        EXPECT_EQ(cleanFailure(), "");
        EXPECT_EQ(snapshot(game), (Tree{{"saves", "dir"}, {"saves/w", "file:x"}}));
        if (withBackup) {
            EXPECT_EQ(snapshot(backupDir()), (Tree{{"config", "dir"},
                                                   {"config/a.cfg", "file:x"},
                                                   {"config/sub", "dir"},
                                                   {"config/sub/b.cfg", "file:x"}}));
        }
    }
}

TEST_F(Clean, AMissingGameFolderIsNoFailureAndTheBackupFolderIsStillMade) {
    patterns({"*", "mods"});
    installer::clean();
    EXPECT_FALSE(stdfs::exists(game));
    std::string b = backupDir();
    EXPECT_TRUE(snapshot(b).empty());
    EXPECT_EQ(modeOf(b), 0755u);

    installer::backup = false;
    platform::fs::removeAll(backupParent);
    installer::clean();
    EXPECT_FALSE(stdfs::exists(backupParent));
}

TEST_F(Clean, AStarMatchesTheGameFolderItself) {
    file("mods/a.jar");
    file("options.txt");
    patterns({"*"});

    // Backup on: the game folder would land on the backup folder that already exists.
    std::string failure = cleanFailure();
    std::string b = backupDir();
    EXPECT_EQ(failure, "rename " + game + " " + b + ": file exists");
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}, {"options.txt", "file:x"}}));
    EXPECT_TRUE(snapshot(b).empty());

    installer::backup = false;
    installer::clean();
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(game)));
}

TEST_F(Clean, APatternErrorStopsCleaning) {
    file("mods/a.jar");
    patterns({"[", "mods"});
    EXPECT_EQ(cleanFailure(), "syntax error in pattern");
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}}));
}

TEST_F(Clean, AFolderThatCannotBeListedStopsCleaning) {
    file("locked/inner");
    file("mods/a.jar");
    patterns({"mods"});
    testsupport::chownToNobody(home.path());
    ASSERT_EQ(chmod((game + "/locked").c_str(), 0), 0);

    std::string got = testsupport::runUnprivileged([] { return cleanFailure(); });
    chmod((game + "/locked").c_str(), 0755);
    EXPECT_EQ(got, "open " + game + "/locked: permission denied");
    EXPECT_EQ(
        snapshot(game),
        (Tree{{"locked", "dir"}, {"locked/inner", "file:x"}, {"mods", "dir"}, {"mods/a.jar", "file:x"}}));
}

TEST_F(Clean, AMoveAcrossFileSystemsFailsWithoutCopying) {
    struct stat gameFs {};
    ASSERT_EQ(stat(home.path().c_str(), &gameFs), 0);
    std::string other;
    for (const char* candidate : {"/dev/shm", "/run/shm", "/run/user", "/var/tmp", "/tmp"}) {
        struct stat st {};
        if (stat(candidate, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != gameFs.st_dev &&
            access(candidate, W_OK) == 0) {
            other = candidate;
            break;
        }
    }
    ASSERT_FALSE(other.empty()) << "no writable folder on another file system than " << home.path();
    testsupport::ScopedEnv tmp("TMPDIR", other.c_str());
    ScratchDir elsewhere;
    backupParent = elsewhere / "share";
    installer::backupParentDir = backupParent;

    file("mods/a.jar");
    patterns({"mods"});
    std::string failure = cleanFailure();
    std::string b = backupDir();
    EXPECT_EQ(failure, "rename " + game + "/mods " + b + "/mods: invalid cross-device link");
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}}));
    EXPECT_TRUE(snapshot(b).empty());
}

TEST_F(Clean, LinksAreMovedOrDeletedAsLinks) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        platform::fs::removeAll(home / "outside");
        platform::fs::mkdirAll(home / "outside/dir", 0755);
        writeFile(home / "outside/lib.jar", "lib");
        writeFile(home / "outside/dir/f", "f");
        file("mods/own.jar");
        ASSERT_EQ(symlink((home / "outside/lib.jar").c_str(), (game + "/mods/lib.jar").c_str()), 0);
        ASSERT_EQ(symlink("../outside/dir", (game + "/shaderpacks").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (game + "/dangling").c_str()), 0);
        installer::backup = withBackup;
        patterns({"mods/*", "shaderpacks", "dangling"});
        installer::clean();
        EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}}));
        EXPECT_EQ(snapshot(home / "outside"),
                  (Tree{{"dir", "dir"}, {"dir/f", "file:f"}, {"lib.jar", "file:lib"}}));
        if (withBackup) {
            EXPECT_EQ(snapshot(backupDir()), (Tree{{"dangling", "link:nowhere"},
                                                   {"mods", "dir"},
                                                   {"mods/own.jar", "file:x"},
                                                   {"mods/lib.jar", "link:" + home / "outside/lib.jar"},
                                                   {"shaderpacks", "link:../outside/dir"}}));
        } else {
            EXPECT_TRUE(backupFolders(backupParent).empty());
        }
    }
}

TEST_F(Clean, AGameFolderThatIsALinkIsCleanedInTheFolderItNames) {
    // Players move the game folder to another disk and leave a link in its place.
    const std::string disk = home / "disk/minecraft";
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(home / "disk");
        platform::fs::removeAll(backupParent);
        platform::fs::mkdirAll(disk + "/mods", 0755);
        platform::fs::mkdirAll(disk + "/config", 0755);
        writeFile(disk + "/mods/old.jar", "old");
        writeFile(disk + "/mods/keep.jar", "keep");
        writeFile(disk + "/config/a.cfg", "a");
        ASSERT_EQ(symlink("disk/minecraft", game.c_str()), 0);
        installer::backup = withBackup;
        patterns({"mods/*", "config"}, {"mods/keep.jar"});
        EXPECT_EQ(cleanFailure(), "");
        EXPECT_EQ(snapshot(disk), (Tree{{"mods", "dir"}, {"mods/keep.jar", "file:keep"}}));
        EXPECT_EQ(stdfs::read_symlink(game), "disk/minecraft") << "the link itself stays";
        if (withBackup) {
            EXPECT_EQ(snapshot(backupDir()), (Tree{{"config", "dir"},
                                                   {"config/a.cfg", "file:a"},
                                                   {"mods", "dir"},
                                                   {"mods/old.jar", "file:old"}}));
        } else {
            EXPECT_TRUE(backupFolders(backupParent).empty());
        }
    }
}

TEST_F(Clean, AGameFolderLinkThatLeadsNowhereIsAMissingGameFolder) {
    ASSERT_EQ(symlink("disk/minecraft", game.c_str()), 0);
    installer::backup = false;
    patterns({"*", "mods"});
    EXPECT_EQ(cleanFailure(), "");
    EXPECT_EQ(stdfs::read_symlink(game), "disk/minecraft");
}

TEST_F(Clean, TheBackupFolderIsNamedAfterTheLocalTime) {
    // Each name, read back as a UTC calendar time, must sit the zone's offset after
    // the moment of cleaning.
    struct Zone {
        const char* tz;
        long offset;
    } zones[] = {{"UTC", 0}, {"XYZ-9", 9 * 3600}, {"ABC+5", -5 * 3600}};
    std::set<std::string> names;
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        platform::fs::removeAll(backupParent);
        testsupport::ScopedEnv tz("TZ", z.tz);
        time_t before = time(nullptr);
        installer::clean();
        time_t after = time(nullptr);
        std::string name = stdfs::path(backupDir()).filename().string();
        ASSERT_EQ(name.size(), std::string("minecraft-backup-2021-07-04-18-05-09").size()) << name;
        struct tm fields {};
        ASSERT_EQ(sscanf(name.c_str(), "minecraft-backup-%4d-%2d-%2d-%2d-%2d-%2d", &fields.tm_year,
                         &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec),
                  6)
            << name;
        fields.tm_year -= 1900;
        fields.tm_mon -= 1;
        time_t shown = timegm(&fields);
        EXPECT_GE(shown - z.offset, before) << name;
        EXPECT_LE(shown - z.offset, after) << name;
        names.insert(name);
    }
    tzset();
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(Clean, StopsBetweenVisitsOnceCancelled) {
    file("mods/a.jar");
    patterns({"mods"});
    std::stop_source stop;
    stop.request_stop();
    installer::DirectChanges direct;
    EXPECT_THROW(installer::clean(direct, stop.get_token()), platform::Cancelled);
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}}));
}
