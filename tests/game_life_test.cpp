// A pack's life in small, named cases: an installation, the player's changes, an update,
// Restore. Each case is a way the game folder, the player's folders or the backups could be
// lost or wrong; the folder after each step is compared with what it must hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/backup_folder.h"
#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/install.h"
#include "engine/install_record.h"
#include "engine/recovery.h"
#include "engine/restore.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/sha256.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "support/small_pack.h"
#include "support/zip_builder.h"

using testsupport::ScratchDir;
using testsupport::Tree;

namespace {

namespace stdfs = std::filesystem;

// One item of a pack: a file copied into target, or an archive (entries) unpacked into it.
struct Item {
    std::string name, target;
    std::string bytes;                           // a copied item's
    std::vector<testsupport::ZipEntry> entries;  // an archive's
    bool unzip = false;
};

Item copyItem(std::string name, std::string target, std::string bytes) {
    return {std::move(name), std::move(target), std::move(bytes), {}, false};
}
Item archive(std::string name, std::string target, std::vector<testsupport::ZipEntry> entries) {
    return {std::move(name), std::move(target), "", std::move(entries), true};
}

struct Release {
    std::vector<Item> items;
    std::vector<std::string> remove = {"mods/*"}, ignore;
};

// The player's home: a game folder, backups below .local/share, cache and state of its own.
class Life {
public:
    explicit Life(const std::string& backupParent = "") {
        in_.folders = {home_ / "cache", home_ / ".minecraft",
                       backupParent.empty() ? home_ / ".local/share" : backupParent, home_ / "state"};
        stdfs::create_directories(in_.folders.cache);
        stdfs::create_directories(in_.folders.state);
        stdfs::create_directories(in_.folders.game);
    }

    std::string home(const std::string& rel = "") const { return rel.empty() ? home_.path() : home_ / rel; }
    std::string game(const std::string& rel = "") const {
        return rel.empty() ? in_.folders.game : in_.folders.game + "/" + rel;
    }
    const installer::Folders& folders() const { return in_.folders; }
    Tree tree() const { return testsupport::snapshotTree(in_.folders.game); }

    // The inputs of an installation of release, its items put into the cache.
    const installer::InstallInputs& use(const Release& r, bool backup = true) {
        in_.backup = backup;
        in_.desc = {};
        in_.desc.Version = 1;
        for (const Item& item : r.items) {
            installer::resource res;
            res.Name = item.name;
            res.Target = item.target;
            res.UnZip = item.unzip;
            const std::string path = in_.folders.cache + "/" + item.name;
            res.Checksum =
                platform::sha256Hex(item.unzip ? testsupport::makeZip(path, item.entries)
                                               : (testsupport::writeFile(path, item.bytes), item.bytes));
            in_.desc.Resources.push_back(res);
        }
        in_.desc.Remove = r.remove;
        in_.desc.Ignore = r.ignore;
        return in_;
    }
    installer::InstallOutcome install(const Release& r, bool backup = true,
                                      const installer::StepHook& hook = {}) {
        return installer::cleanAndPlace(
            use(r, backup), [](const installer::Progress&) {}, hook);
    }
    installer::RestoreOutcome restore() { return installer::restoreLast(in_.folders); }
    installer::Recovery::Found recover() const {
        std::optional<platform::FileLock> lock = installer::lockInstaller(in_.folders);
        EXPECT_TRUE(lock);
        return installer::recoverJournal(in_.folders, *lock).found;
    }

private:
    ScratchDir home_;
    installer::InstallInputs in_;
};

// Writes a file, making its folders first.
void put(const std::string& path, const std::string& bytes) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    testsupport::writeFile(path, bytes);
}

std::string readOr(const std::string& path, const std::string& otherwise = "(missing)") {
    return stdfs::exists(stdfs::symlink_status(path)) ? testsupport::readFile(path) : otherwise;
}

class GameLife : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        oldMask_ = umask(022);
    }
    void TearDown() override { umask(oldMask_); }
    mode_t oldMask_ = 0;
};

const Release v1{{copyItem("a.jar", "mods", "mod a 1"),
                  archive("config.zip", ".", {testsupport::zipFile("config/x.cfg", "x=1")})}};
const Release v2{{copyItem("a.jar", "mods", "mod a 2"),
                  archive("config.zip", ".", {testsupport::zipFile("config/x.cfg", "x=2")})}};

// An update overwrote a file outside Remove: Restore brings the earlier one back, and the
// player's edit of a placed file is named, kept in the backup and comes back too.
TEST_F(GameLife, WhatAnUpdateOverwritesOutsideRemoveComesBack) {
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "the player edited the placed config" : "the config as placed");
        Life life;
        life.install(v1);
        if (edited) put(life.game("config/x.cfg"), "x=1\nbrightness=15");
        const Tree before = life.tree();
        installer::InstallOutcome update = life.install(v2);
        EXPECT_EQ(testsupport::readFile(life.game("config/x.cfg")), "x=2");
        if (edited) {
            EXPECT_EQ(update.own, std::vector<std::string>{"config/x.cfg"});
            EXPECT_EQ(testsupport::readFile(update.backupDir + "/config/x.cfg"), "x=1\nbrightness=15");
        } else {
            EXPECT_TRUE(update.own.empty());
        }
        ASSERT_TRUE(installer::restorableBackup(life.folders()));
        life.restore();
        EXPECT_EQ(life.tree(), before);
    }
}

// A first installation over the player's own options.txt keeps it in the backup and names it.
TEST_F(GameLife, AFirstInstallationKeepsWhatItOverwrites) {
    Life life;
    put(life.game("options.txt"), "my options");
    ::chmod(life.game("options.txt").c_str(), 0600);
    const Tree before = life.tree();
    installer::InstallOutcome first = life.install({{copyItem("options.txt", ".", "pack options")}, {}});
    EXPECT_EQ(testsupport::readFile(life.game("options.txt")), "pack options");
    EXPECT_EQ(life.tree().at("options.txt"), "file 0600 pack options") << "the new file takes its mode";
    EXPECT_EQ(first.own, std::vector<std::string>{"options.txt"});
    EXPECT_EQ(testsupport::readFile(first.backupDir + "/options.txt"), "my options");
    life.restore();
    EXPECT_EQ(life.tree(), before);
}

// Items placed in order: a later item writing an earlier one's path wins, on the first run and
// on every later one, also where the file already holds the earlier item's bytes.
TEST_F(GameLife, TheLastItemWritingAPathWins) {
    const Release r{{archive("base.zip", ".", {testsupport::zipFile("config/y.cfg", "A")}),
                     copyItem("y.cfg", "config", "B")}};
    for (bool holdsA : {false, true}) {
        SCOPED_TRACE(holdsA ? "the folder holds the earlier item's bytes" : "an empty folder");
        Life life;
        if (holdsA) put(life.game("config/y.cfg"), "A");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            installer::InstallOutcome o = life.install(r);
            EXPECT_EQ(testsupport::readFile(life.game("config/y.cfg")), "B");
            EXPECT_EQ(o.upToDate, run == 1);
        }
        put(life.game("config/y.cfg"), "A");
        life.install(r);
        EXPECT_EQ(testsupport::readFile(life.game("config/y.cfg")), "B");
    }
}

// Restore takes away the folders the update made, and leaves no emptied backup behind.
TEST_F(GameLife, RestoreTakesAwayTheFoldersTheUpdateMade) {
    Life life;
    life.install(v1);
    const Tree before = life.tree();
    Release next = v1;
    next.items.push_back(copyItem("z.jar", "mods/new/deeper", "z"));
    installer::InstallOutcome update = life.install(next);
    ASSERT_TRUE(stdfs::exists(life.game("mods/new/deeper/z.jar")));
    life.restore();
    EXPECT_EQ(life.tree(), before);
    EXPECT_FALSE(stdfs::exists(update.backupDir));
}

// The player's own folders behind links are never written through, emptied or deleted: the
// link itself goes into the backup, and Restore brings it back.
TEST_F(GameLife, ALinkToThePlayersFolderIsNeverWrittenThrough) {
    Life life;
    stdfs::create_directories(life.home("my-mods"));
    put(life.home("my-mods/a.jar"), "the player's a");
    put(life.home("my-mods/b.jar"), "the player's b");
    stdfs::create_directory_symlink(life.home("my-mods"), life.game("mods"));
    const Tree before = life.tree();
    const Tree mine = testsupport::snapshotTree(life.home("my-mods"));
    installer::InstallOutcome o = life.install({{copyItem("a.jar", "mods", "pack a")}, {"mods/*"}});
    EXPECT_EQ(testsupport::snapshotTree(life.home("my-mods")), mine);
    EXPECT_EQ(life.tree().at("mods"), "dir 0755");
    EXPECT_EQ(testsupport::readFile(life.game("mods/a.jar")), "pack a");
    EXPECT_EQ(o.own, std::vector<std::string>{"mods"});
    EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(o.backupDir + "/mods")));
    life.restore();
    EXPECT_EQ(life.tree(), before);
    EXPECT_EQ(testsupport::snapshotTree(life.home("my-mods")), mine);
}

// Restore gives back the folder whatever the player did since: a file edited, mods replaced by
// a link, the whole game folder deleted; and with the backups on another file system.
TEST_F(GameLife, RestoreGivesTheFolderBackWhateverThePlayerDidSince) {
    struct Case {
        const char* name;
        std::function<void(Life&)> change;
        std::vector<std::string> kept;       // what the new backup holds
        std::vector<std::string> gone = {};  // what the player deleted that no backup held
    } cases[] = {
        {"nothing", [](Life&) {}, {}},
        {"a placed mod edited", [](Life& l) { put(l.game("mods/a.jar"), "edited"); }, {"mods/a.jar"}},
        {"mods replaced by a link",
         [](Life& l) {
             stdfs::create_directories(l.home("elsewhere"));
             put(l.home("elsewhere/e.jar"), "e");
             stdfs::remove_all(l.game("mods"));
             stdfs::create_directory_symlink(l.home("elsewhere"), l.game("mods"));
         },
         {"mods"}},
        {"the game folder deleted", [](Life& l) { stdfs::remove_all(l.game()); }, {}, {"options.txt"}},
    };
    const std::string other = testsupport::otherFileSystem(ScratchDir().path());
    for (bool elsewhere : {false, true}) {
        if (elsewhere && other.empty()) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (elsewhere ? ", backups on another file system" : ""));
            std::optional<ScratchDir> otherDir;
            if (elsewhere) {
                testsupport::ScopedEnv tmp("TMPDIR", other.c_str());
                otherDir.emplace();
            }
            Life life(otherDir ? otherDir->path() + "/share" : "");
            put(life.game("mods/old.jar"), "the player's old mod");
            put(life.game("options.txt"), "mine");
            const Tree before = life.tree();
            life.install(v1);
            c.change(life);
            const Tree elsewhereBefore = testsupport::snapshotTree(life.home("elsewhere"));
            installer::RestoreOutcome r = life.restore();
            Tree expected = before;
            for (const std::string& g : c.gone) expected.erase(g);
            EXPECT_EQ(life.tree(), expected);
            EXPECT_EQ(r.changed, c.kept);
            for (const std::string& k : c.kept)
                EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(r.backupDir + "/" + k)));
            EXPECT_EQ(testsupport::snapshotTree(life.home("elsewhere")), elsewhereBefore);
            EXPECT_FALSE(stdfs::exists(installer::Journal::path(life.folders())));
        }
    }
}

// The same pack installed again keeps the Restore of the last installation that changed
// something; after a Restore the record is the earlier installation's, so the next run of
// the earlier pack finds it in place and names nothing of it as the player's.
TEST_F(GameLife, RestoreSurvivesAnUnchangedRunAndLeavesAMatchingRecord) {
    Life life;
    put(life.game("mods/mine.jar"), "the player's");
    life.install(v1);
    for (const std::string& b : testsupport::backups(life.home())) stdfs::remove_all(b);
    const Tree afterV1 = life.tree();
    installer::InstallOutcome update = life.install(v2);
    installer::InstallOutcome again = life.install(v2);
    EXPECT_TRUE(again.upToDate);
    EXPECT_EQ(installer::restorableBackup(life.folders()), update.backupDir);
    life.restore();
    EXPECT_EQ(life.tree(), afterV1);
    installer::InstallOutcome v1Again = life.install(v1);
    EXPECT_TRUE(v1Again.upToDate);
    EXPECT_TRUE(v1Again.own.empty());
    EXPECT_EQ(life.tree(), afterV1);
}

// Restore trusts only a backup folder that is one of the installer's own, wherever a record
// edited by hand points it.
TEST_F(GameLife, ARecordEditedByHandCannotLeadRestoreElsewhere) {
    Life life;
    life.install(v1);
    const std::string keyrings = life.home(".local/share/keyrings");
    put(keyrings + "/login.keyring", "secret");
    for (const std::string& elsewhere : {keyrings, life.home(".local/share/minecraft-backup-x"),
                                         life.home("minecraft-backup-2020-01-01-00-00-00")}) {
        SCOPED_TRACE(elsewhere);
        stdfs::create_directories(elsewhere);
        std::optional<installer::InstallRecord> record = installer::currentInstallRecord(life.folders());
        ASSERT_TRUE(record);
        record->backupDir = elsewhere;
        record->backupComplete = true;
        put(installer::installRecordPath(life.folders().state), installer::encodeInstallRecord(*record));
        ::chmod(installer::installRecordPath(life.folders().state).c_str(), 0600);
        ASSERT_TRUE(installer::currentInstallRecord(life.folders()));
        EXPECT_FALSE(installer::restorableBackup(life.folders()));
        EXPECT_THROW(life.restore(), platform::Error);
    }
    EXPECT_EQ(testsupport::readFile(keyrings + "/login.keyring"), "secret");
    EXPECT_FALSE(stdfs::exists(life.game("login.keyring")));
}

// A run in the same second as the last backup gets a backup folder of its own.
TEST_F(GameLife, ARunInTheSameSecondAsTheLastBackupMakesItsOwn) {
    Life life;
    const std::string taken = life.folders().backupParent + "/" + installer::backup_folder::nameNow();
    put(taken + "/mods/kept.jar", "from a run this second");
    put(life.game("mods/old.jar"), "old");
    installer::InstallOutcome o = life.install(v1);
    EXPECT_NE(o.backupDir, taken);
    EXPECT_EQ(testsupport::readFile(o.backupDir + "/mods/old.jar"), "old");
    EXPECT_EQ(testsupport::readFile(taken + "/mods/kept.jar"), "from a run this second");
}

// An archive's folder entry the pack places again is not moved into a new backup every run.
TEST_F(GameLife, AnArchivesEmptyFolderStaysWhereItIs) {
    Life life;
    const Release r{
        {archive("config.zip", ".",
                 {testsupport::zipFolder("config/empty/"), testsupport::zipFile("config/a.cfg", "a")})},
        {"config/*"}};
    life.install(r);
    const std::vector<std::string> first = testsupport::backups(life.home());
    installer::InstallOutcome again = life.install(r);
    EXPECT_TRUE(again.upToDate);
    EXPECT_TRUE(again.backupDir.empty());
    EXPECT_EQ(testsupport::backups(life.home()), first);
    // Something of the player's inside it still goes, with the folder, as cleaning takes it.
    put(life.game("config/empty/mine.txt"), "mine");
    installer::InstallOutcome third = life.install(r);
    EXPECT_EQ(readOr(third.backupDir + "/config/empty/mine.txt"), "mine");
    EXPECT_TRUE(stdfs::is_empty(life.game("config/empty")));
}

// A file changed between placement's check of it and the record is recorded as what it is,
// not as the pack's bytes: the next run puts the pack's file back.
TEST_F(GameLife, TheRecordHoldsWhatIsOnDiskNotWhatThePackSaid) {
    Life life;
    const Release r{{copyItem("a.jar", "mods", "mod a 1")}, {}};
    // Once the written file is checked, before it is renamed into place, it is spoilt (its size kept).
    life.install(r, true, [&](installer::Stage s, size_t) {
        if (s != installer::Stage::change || !stdfs::exists(life.game("mods"))) return;
        for (const auto& e : stdfs::directory_iterator(life.game("mods")))
            if (e.path().filename().string().rfind(".pemberoak-", 0) == 0 &&
                testsupport::readFile(e.path()) == "mod a 1")
                testsupport::writeFile(e.path(), "mod a X");
    });
    ASSERT_EQ(testsupport::readFile(life.game("mods/a.jar")), "mod a X");
    std::optional<installer::InstallRecord> record = installer::currentInstallRecord(life.folders());
    ASSERT_TRUE(record && record->find("mods/a.jar"));
    EXPECT_EQ(record->find("mods/a.jar")->sha256, platform::sha256Hex("mod a X"));
    installer::InstallOutcome next = life.install(r);
    EXPECT_FALSE(next.upToDate);
    EXPECT_EQ(testsupport::readFile(life.game("mods/a.jar")), "mod a 1");
}

// A run that fails, killed during its undo at every step, then finished by the next start:
// the game folder is as it was, the player's files all there.
TEST_F(GameLife, AnUndoKilledAtAnyStepIsFinishedWithoutLosingAFile) {
    const Release r{{copyItem("a.jar", "mods", "mod a"), copyItem("old.jar", "mods", "the pack's old"),
                     archive("config.zip", ".", {testsupport::zipFile("config/x.cfg", "x=1")})}};
    auto lived = [](Life& l) {
        put(l.game("mods/old.jar"), "the player's old");
        put(l.game("mods/mine.jar"), "mine");
        put(l.game("config/x.cfg"), "x=mine");
    };
    auto prepare = [&](Life& life, bool update) {
        lived(life);
        if (update) {
            life.install(v1);
            put(life.game("mods/old.jar"), "the player's old");
        }
    };
    size_t undoSteps = 0;
    for (bool update : {false, true}) {
        size_t steps = 0;
        {
            Life probe;
            prepare(probe, update);
            probe.install(r, true,
                          [&](installer::Stage s, size_t) { steps += s == installer::Stage::change; });
        }
        for (size_t k = 0;; ++k) {
            SCOPED_TRACE((update ? std::string("an update, ") : std::string("a first installation, ")) +
                         "killed at undo step " + std::to_string(k));
            Life life;
            prepare(life, update);
            const Tree before = life.tree();
            const installer::InstallInputs& in = life.use(r);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                size_t undone = 0;
                try {
                    installer::cleanAndPlace(
                        in, [](const installer::Progress&) {},
                        [&](installer::Stage s, size_t n) {
                            if (s == installer::Stage::change && n + 1 == steps)
                                throw platform::Error("disk full");
                            if (s == installer::Stage::undo && undone++ == k) ::raise(SIGKILL);
                        });
                } catch (...) {
                }
                _exit(static_cast<int>(std::min<size_t>(undone, 200)));
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status);
            if (!killed) undoSteps = static_cast<size_t>(WEXITSTATUS(status));
            life.recover();
            EXPECT_EQ(life.tree(), before);
            EXPECT_FALSE(stdfs::exists(installer::Journal::path(life.folders())));
            if (!killed || k > 200) break;
        }
    }
    EXPECT_GT(undoSteps, 3u);
}

}  // namespace
