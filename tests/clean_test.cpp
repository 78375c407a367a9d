#include "engine/clean.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/journal.h"
#include "engine/resources.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/failure.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support/unprivileged.h"
#include "support/way.h"

namespace stdfs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::snapshot;
using testsupport::snapshotTree;
using testsupport::Tree;
using testsupport::Way;
using testsupport::wayName;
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

bool exists(const std::string& path) { return platform::fs::lstatErrno(path) == 0; }

// Every "minecraft-backup-" followed by a date and time in text, with "<time>" for the date and
// time: the name of a backup folder that the journal took away again.
std::string maskBackupTimes(std::string text) {
    const std::string prefix = "minecraft-backup-";
    const std::string shape = "0000-00-00-00-00-00";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t from = at + prefix.size();
        if (text.size() < from + shape.size()) break;
        bool dated = true;
        for (size_t i = 0; i < shape.size(); ++i) {
            char c = text[from + i];
            if (shape[i] == '-' ? c != '-' : (c < '0' || c > '9')) dated = false;
        }
        if (dated) text.replace(from, shape.size(), "<time>");
    }
    return text;
}

// A scratch home with the installer's folders pointing into it and a fixed umask. The state
// folder (the journal's) is a scratch folder of its own, outside the home.
class Clean : public ::testing::Test {
protected:
    installer::InstallInputs in;
    void SetUp() override {
        oldMask_ = umask(022);
        game = home / ".minecraft";
        backupParent = home / ".local/share";
        in.folders.game = game;
        in.folders.backupParent = backupParent;
        in.folders.state = stateHome / "pemberoak-modpack-installer";
        in.backup = true;
        in.desc = {};
    }
    void TearDown() override { umask(oldMask_); }

    // Cleans with the run's kind of changes and returns the failure's message, "" when there is
    // none. A journaled failure comes back as an UndoneFailure that restored everything.
    std::string cleanFailure(Way way = Way::plain) {
        std::string failure = uncheckedCleanFailure(way);
        if (way == Way::journaled) expectNothingOfTheJournalLeft();
        return failure;
    }
    // The same without looking for what a journaled run left (which the caller does).
    std::string uncheckedCleanFailure(Way way) {
        if (way == Way::plain)
            return testsupport::failureOf<platform::Error>([this] { installer::clean(in); });
        try {
            installer::Journal journal(in.folders, {});
            journal.run([&] { installer::clean(in, journal); });
        } catch (const installer::UndoneFailure& e) {
            EXPECT_TRUE(e.outcome().restored) << e.what();
            return e.what();
        }
        return "";
    }

    // Cleans with the run's kind of changes until stop is seen; a cancel is raised as it is.
    void cleanUntil(Way way, const std::stop_token& stop) {
        if (way == Way::plain) {
            installer::DirectChanges direct;
            installer::clean(in, direct, stop);
            return;
        }
        try {
            installer::Journal journal(in.folders, {});
            journal.run([&] { installer::clean(in, journal, stop); });
        } catch (...) {
            expectNothingOfTheJournalLeft();
            throw;
        }
        expectNothingOfTheJournalLeft();
    }

    // Whatever the end of a journaled run: no journal stays, nor an entry under a name of its own.
    void expectNothingOfTheJournalLeft() {
        EXPECT_FALSE(exists(installer::Journal::path(in.folders))) << "a journal was left behind";
        EXPECT_EQ(testsupport::pemberoakEntries(game), std::vector<std::string>{});
        EXPECT_EQ(testsupport::pemberoakEntries(backupParent), std::vector<std::string>{});
    }

    // Points the backup parent at a folder on another file system than the home.
    void backUpOnAnotherFileSystem() {
        std::string other = testsupport::otherFileSystem(home.path());
        ASSERT_FALSE(other.empty()) << "no writable folder on another file system than " << home.path();
        testsupport::ScopedEnv tmp("TMPDIR", other.c_str());
        elsewhere = std::make_unique<ScratchDir>();
        backupParent = *elsewhere / "share";
        in.folders.backupParent = backupParent;
    }

    void patterns(std::vector<std::string> remove, std::vector<std::string> ignore = {}) {
        in.desc.Remove = std::move(remove);
        in.desc.Ignore = std::move(ignore);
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

    ScratchDir home, stateHome;
    std::unique_ptr<ScratchDir> elsewhere;
    std::string game, backupParent;

private:
    mode_t oldMask_ = 0;
};

// The tests whose end is the same whichever kind of changes cleaning makes.
class CleanEitherWay : public Clean, public ::testing::WithParamInterface<Way> {
protected:
    Way way() const { return GetParam(); }
    bool journaled() const { return GetParam() == Way::journaled; }
};

INSTANTIATE_TEST_SUITE_P(Changes, CleanEitherWay, ::testing::Values(Way::plain, Way::journaled), wayName);

}  // namespace

TEST_P(CleanEitherWay, MovesAMatchedFolderWholeIntoTheBackup) {
    file("mods/a.jar");
    file("mods/sub/b.jar");
    file("config/x.cfg");
    patterns({"mods"});
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_EQ(snapshot(game), (Tree{{"config", "dir"}, {"config/x.cfg", "file:x"}}));
    EXPECT_EQ(
        snapshot(backupDir()),
        (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}, {"mods/sub", "dir"}, {"mods/sub/b.jar", "file:x"}}));
}

TEST_P(CleanEitherWay, IgnoreSparesEntriesInsideAMatchedFolder) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        file("config/a.cfg");
        file("config/keep.cfg");
        file("config/sub/b.cfg");
        file("options.txt");
        in.backup = withBackup;
        patterns({"config/*"}, {"config/keep.cfg"});
        EXPECT_EQ(cleanFailure(way()), "");
        EXPECT_EQ(snapshot(game),
                  (Tree{{"config", "dir"}, {"config/keep.cfg", "file:x"}, {"options.txt", "file:x"}}));
        if (withBackup) {
            std::string b = backupDir();
            EXPECT_EQ(snapshot(b), (Tree{{"config", "dir"},
                                         {"config/a.cfg", "file:x"},
                                         {"config/sub", "dir"},
                                         {"config/sub/b.cfg", "file:x"}}));
            EXPECT_EQ(modeOf(b), 0755u);  // 0775 less the umask
            // A missing backup parent takes the mode of the folder it stands for (Restore gives it
            // back as it was); made 0770 less the umask, then set to it.
            EXPECT_EQ(modeOf(b + "/config"), modeOf(game + "/config"));
        } else {
            EXPECT_TRUE(backupFolders(backupParent).empty());
        }
    }
}

TEST_P(CleanEitherWay, AFolderAndItsContentsNamedTogetherCleanInBothModes) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        file("config/a.cfg");
        file("config/sub/b.cfg");
        file("saves/w");
        in.backup = withBackup;
        patterns({"config", "config/*"});
        EXPECT_EQ(cleanFailure(way()), "");
        EXPECT_EQ(snapshot(game), (Tree{{"saves", "dir"}, {"saves/w", "file:x"}}));
        if (withBackup) {
            EXPECT_EQ(snapshot(backupDir()), (Tree{{"config", "dir"},
                                                   {"config/a.cfg", "file:x"},
                                                   {"config/sub", "dir"},
                                                   {"config/sub/b.cfg", "file:x"}}));
        }
    }
}

TEST_P(CleanEitherWay, AMissingGameFolderIsNoFailureAndTheBackupFolderIsStillMade) {
    patterns({"*", "mods"});
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_FALSE(stdfs::exists(game));
    std::string b = backupDir();
    EXPECT_TRUE(snapshot(b).empty());
    EXPECT_EQ(modeOf(b), 0755u);

    in.backup = false;
    platform::fs::removeAll(backupParent);
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_FALSE(stdfs::exists(backupParent));
}

TEST_P(CleanEitherWay, AStarMatchesTheGameFolderItself) {
    file("mods/a.jar");
    file("options.txt");
    patterns({"*"});
    const testsupport::Tree before = snapshotTree(home.path());

    // Backup on: the game folder would land on the backup folder that already exists.
    std::string failure = cleanFailure(way());
    if (!journaled()) {
        std::string b = backupDir();
        EXPECT_EQ(failure, "rename " + game + " " + b + ": file exists");
        EXPECT_EQ(snapshot(game),
                  (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}, {"options.txt", "file:x"}}));
        EXPECT_TRUE(snapshot(b).empty());
    } else {
        // The same failure, and the journal takes back the backup folder it made as well.
        EXPECT_EQ(maskBackupTimes(failure),
                  "rename " + game + " " + backupParent + "/minecraft-backup-<time>: file exists");
        EXPECT_EQ(snapshotTree(home.path()), before);
    }
}

TEST_P(CleanEitherWay, AStarWithTheBoxClearedDeletesTheGameFolder) {
    file("mods/a.jar");
    file("options.txt");
    patterns({"*"});
    in.backup = false;
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_EQ(snapshot(game), Tree{});
    if (journaled()) {
        // The journal holds the game folder's contents, not the folder: its holding folder lives
        // inside it. The folder stays, emptied (placement, which follows, needs it anyway).
        EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(game)));
        return;
    }
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(game)));
}

TEST_P(CleanEitherWay, APatternErrorStopsCleaning) {
    file("mods/a.jar");
    patterns({"[", "mods"});
    const testsupport::Tree before = snapshotTree(home.path());
    EXPECT_EQ(cleanFailure(way()), "syntax error in pattern");
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}}));
    // The journal takes back the backup folder that cleaning made before it met the pattern.
    if (journaled()) {
        EXPECT_EQ(snapshotTree(home.path()), before);
    }
}

TEST_P(CleanEitherWay, AFolderThatCannotBeListedStopsCleaning) {
    file("locked/inner");
    file("mods/a.jar");
    patterns({"mods"});
    const testsupport::Tree before = snapshotTree(home.path());
    testsupport::chownToNobody(home.path());
    testsupport::chownToNobody(stateHome.path());
    ASSERT_EQ(chmod((game + "/locked").c_str(), 0), 0);

    const Way how = way();
    std::string got = testsupport::runUnprivileged([this, how] { return uncheckedCleanFailure(how); });
    chmod((game + "/locked").c_str(), 0755);
    EXPECT_EQ(got, "open " + game + "/locked: permission denied");
    EXPECT_EQ(
        snapshot(game),
        (Tree{{"locked", "dir"}, {"locked/inner", "file:x"}, {"mods", "dir"}, {"mods/a.jar", "file:x"}}));
    if (journaled()) {
        // Checked here, where the locked folder can be listed again.
        expectNothingOfTheJournalLeft();
        EXPECT_EQ(snapshotTree(home.path()), before);
    }
}

// A backup folder on another file system than the game folder: both ways copy the entry (its
// modes, and whatever else it holds) and only then remove it, where a rename cannot move it.
TEST_P(CleanEitherWay, AMoveAcrossFileSystemsCopiesThenRemoves) {
    ASSERT_NO_FATAL_FAILURE(backUpOnAnotherFileSystem());

    file("mods/a.jar");
    file("mods/sub/b.jar", "b");
    ASSERT_EQ(chmod((game + "/mods/sub").c_str(), 0700), 0);
    ASSERT_EQ(chmod((game + "/mods/a.jar").c_str(), 0600), 0);
    file("config/x.cfg");
    patterns({"mods"});
    const testsupport::Tree mods = snapshotTree(game + "/mods");
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_EQ(snapshot(game), (Tree{{"config", "dir"}, {"config/x.cfg", "file:x"}}));
    EXPECT_EQ(snapshotTree(backupDir() + "/mods"), mods);
}

// A folder and its contents both named (mods, mods/*) go once, with the folder; a failure after
// cleaning then puts everything back, whether the box is ticked or cleared.
TEST_F(Clean, OverlappingPatternsTakeAFolderOnceAndAFailureAfterPutsItBack) {
    for (bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "backup on" : "backup off");
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        file("mods/a.jar");
        file("mods/sub/b.jar", "b");
        file("options.txt");
        in.backup = withBackup;
        patterns({"mods", "mods/*", "mods/sub/*"});
        const Tree before = snapshot(game);
        std::string failure;
        try {
            installer::Journal journal(in.folders, {});
            journal.run([&] {
                installer::clean(in, journal);
                EXPECT_FALSE(exists(game + "/mods"));
                EXPECT_TRUE(exists(game + "/options.txt"));
                throw platform::Error("a later failure");
            });
        } catch (const installer::UndoneFailure& e) {
            failure = e.what();
            EXPECT_TRUE(e.outcome().restored) << ::testing::PrintToString(e.outcome().remaining);
        }
        EXPECT_EQ(failure, "a later failure");
        EXPECT_EQ(snapshot(game), before);
        expectNothingOfTheJournalLeft();
    }
    in.backup = true;
}

// An entry that goes between the walk that listed it and its move is no failure: there is
// nothing of it to keep.
TEST_F(Clean, AnEntryThatVanishesBeforeItsMoveIsPassedOver) {
    file("config/a.cfg");
    file("logs/vanish.log");
    patterns({"config", "logs/vanish.log"});
    {
        // Gone once the cleaning's plan, which lists it, is in the journal: after the walk.
        installer::Journal journal(in.folders, {}, [&](installer::Stage stage, size_t) {
            if (stage == installer::Stage::change &&
                testsupport::readFile(installer::Journal::path(in.folders)).find("vanish.log") !=
                    std::string::npos)
                ::unlink((game + "/logs/vanish.log").c_str());
        });
        journal.run([&] { installer::clean(in, journal); });
    }
    EXPECT_EQ(snapshot(game), (Tree{{"logs", "dir"}}));
    EXPECT_EQ(snapshot(backupDir()), (Tree{{"config", "dir"}, {"config/a.cfg", "file:x"}}));
    expectNothingOfTheJournalLeft();
}

// With the box cleared the journal deletes nothing before the commit: it holds each entry under
// a name of its own in the game folder, and deletes what it held once the run is through.
TEST_F(Clean, AJournaledRemovalHoldsTheEntryUntilTheCommit) {
    file("config/a.cfg", "a");
    file("config/keep.cfg");
    in.backup = false;
    patterns({"config/*"}, {"config/keep.cfg"});
    // What the journal's own entries hold as the commit begins, whatever they are named.
    std::vector<std::string> heldAtCommit;
    {
        installer::Journal journal(in.folders, {}, [&](installer::Stage stage, size_t step) {
            if (stage == installer::Stage::commit && step == 0) {
                for (const std::string& path : testsupport::pemberoakEntries(game)) {
                    for (const auto& [rel, what] : snapshot(path)) heldAtCommit.push_back(what);
                }
            }
        });
        journal.run([&] {
            installer::clean(in, journal);
            EXPECT_EQ(snapshot(game + "/config"), (Tree{{"keep.cfg", "file:x"}}));
        });
    }
    EXPECT_EQ(heldAtCommit, std::vector<std::string>{"file:a"});
    EXPECT_EQ(snapshot(game), (Tree{{"config", "dir"}, {"config/keep.cfg", "file:x"}}));
    expectNothingOfTheJournalLeft();
}

TEST_P(CleanEitherWay, LinksAreMovedOrDeletedAsLinks) {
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
        in.backup = withBackup;
        patterns({"mods/*", "shaderpacks", "dangling"});
        EXPECT_EQ(cleanFailure(way()), "");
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

TEST_P(CleanEitherWay, AGameFolderThatIsALinkIsCleanedInTheFolderItNames) {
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
        in.backup = withBackup;
        patterns({"mods/*", "config"}, {"mods/keep.jar"});
        EXPECT_EQ(cleanFailure(way()), "");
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

TEST_P(CleanEitherWay, AGameFolderLinkThatLeadsNowhereIsAMissingGameFolder) {
    ASSERT_EQ(symlink("disk/minecraft", game.c_str()), 0);
    in.backup = false;
    patterns({"*", "mods"});
    EXPECT_EQ(cleanFailure(way()), "");
    EXPECT_EQ(stdfs::read_symlink(game), "disk/minecraft");
}

TEST_P(CleanEitherWay, TheBackupFolderIsNamedAfterTheLocalTime) {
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
        EXPECT_EQ(cleanFailure(way()), "");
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

TEST_P(CleanEitherWay, StopsBetweenVisitsOnceCancelled) {
    file("mods/a.jar");
    patterns({"mods"});
    const testsupport::Tree before = snapshotTree(home.path());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(cleanUntil(way(), stop.get_token()), platform::Cancelled);
    EXPECT_EQ(snapshot(game), (Tree{{"mods", "dir"}, {"mods/a.jar", "file:x"}}));
    // The journal takes back the backup folder made before the first visit.
    if (journaled()) {
        EXPECT_EQ(snapshotTree(home.path()), before);
    }
}

// The preview counts exactly what cleaning then takes: each entry gone from the game folder, by
// its top-level entry, and with the box ticked each is found in the backup folder.
TEST_P(CleanEitherWay, ThePreviewCountsWhatCleaningTakes) {
    struct Case {
        const char* name;
        std::vector<std::string> remove, ignore;
        bool withBackup;
    } cases[] = {
        {"folders and files inside one, ticked", {"mods", "config/*"}, {"config/keep.cfg"}, true},
        {"folders and files inside one, cleared", {"mods", "config/*"}, {"config/keep.cfg"}, false},
        {"a folder and its contents named together, ticked", {"config", "config/*", "Flan"}, {}, true},
        {"a folder and its contents named together, cleared", {"config", "config/*", "Flan"}, {}, false},
        {"worlds and links, ticked", {"saves/*", "shaderpacks", "mods/lib.jar"}, {"saves/Keep"}, true},
        {"worlds and links, cleared", {"saves/*", "shaderpacks", "mods/lib.jar"}, {"saves/Keep"}, false},
        {"the game folder itself with a star, cleared", {"*"}, {"saves"}, false},
        {"a star with the game folder ignored, ticked", {"*"}, {".", "saves"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fs::removeAll(game);
        platform::fs::removeAll(backupParent);
        platform::fs::removeAll(home / "outside");
        file("mods/a.jar");
        file("mods/sub/b.jar");
        file("config/a.cfg");
        file("config/keep.cfg");
        file("config/deep/c.cfg");
        file("Flan/f");
        file("saves/World1/level.dat");
        file("saves/Keep/level.dat");
        file("options.txt");
        platform::fs::mkdirAll(home / "outside/packs", 0755);
        writeFile(home / "outside/packs/p.zip", "p");
        ASSERT_EQ(symlink((home / "outside/packs").c_str(), (game + "/shaderpacks").c_str()), 0);
        ASSERT_EQ(symlink((home / "outside/packs/p.zip").c_str(), (game + "/mods/lib.jar").c_str()), 0);
        in.backup = c.withBackup;
        patterns(c.remove, c.ignore);

        const Tree before = snapshot(game);
        const installer::CleanPreview preview = installer::previewClean(game, c.remove, c.ignore, 100000);
        EXPECT_EQ(snapshot(game), before) << "the preview changed the game folder";
        EXPECT_FALSE(preview.capped);
        // At exactly its cap the count is whole; one below it, the preview says it stopped.
        const installer::CleanPreview atCap =
            installer::previewClean(game, c.remove, c.ignore, preview.total);
        EXPECT_FALSE(atCap.capped);
        EXPECT_EQ(atCap.total, preview.total);
        EXPECT_TRUE(installer::previewClean(game, c.remove, c.ignore, preview.total - 1).capped);
        EXPECT_EQ(cleanFailure(way()), "");

        const Tree after = snapshot(game);
        std::map<std::string, size_t> gonePerTop;
        std::vector<std::string> gone;
        for (const auto& [rel, what] : before) {
            if (after.count(rel)) continue;
            gone.push_back(rel);
            ++gonePerTop[rel.substr(0, rel.find('/'))];
        }
        EXPECT_FALSE(gone.empty());
        EXPECT_EQ(preview.total, gone.size());
        EXPECT_EQ(preview.perTop, gonePerTop);
        EXPECT_EQ(snapshot(home / "outside"), (Tree{{"packs", "dir"}, {"packs/p.zip", "file:p"}}));
        if (c.withBackup) {
            const Tree moved = snapshot(backupDir());
            for (const std::string& rel : gone)
                EXPECT_EQ(moved.count(rel), 1u) << rel << " is not in the backup";
            // Anything else in the backup is a folder made to hold what was moved, still in the game folder.
            for (const auto& [rel, what] : moved) {
                if (std::find(gone.begin(), gone.end(), rel) != gone.end()) continue;
                EXPECT_EQ(what, "dir") << rel;
                EXPECT_EQ(after.count(rel), 1u) << rel;
            }
        } else {
            EXPECT_TRUE(backupFolders(backupParent).empty());
        }
    }
}
