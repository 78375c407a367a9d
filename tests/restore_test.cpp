// Putting the last installation back: the game folder ends as it was before it, all or nothing.
#include "engine/restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/install.h"
#include "engine/install_record.h"
#include "engine/journal_format.h"
#include "engine/recovery.h"
#include "i18n/main.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "support/small_pack.h"

using testsupport::backups;
using testsupport::installNow;
using testsupport::Pack;
using testsupport::ScratchDir;
using testsupport::Tree;
using testsupport::usePack;

namespace {

namespace stdfs = std::filesystem;

class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        // Installed once over a game folder with the player's own mod, then updated: one mod
        // changed, one removed, one added, a config file the player had edited.
        in = usePack(home.path(), pack);
        stdfs::create_directories(home / ".minecraft/mods");
        testsupport::writeFile(home / ".minecraft/mods/my-minimap.jar", "mine");
        installNow(in);
        for (const std::string& b : backups(home.path())) stdfs::remove_all(b);
        testsupport::writeFile(home / ".minecraft/config/x.cfg", "x=mine");
        testsupport::writeFile(home / ".minecraft/options.txt", "options");
        beforeUpdate = testsupport::snapshotTree(home / ".minecraft");
        Pack next = pack;
        next.mods["b.jar"] = "mod b 2";
        next.mods.erase("c.jar");
        next.mods["d.jar"] = "mod d 1";
        in = usePack(home.path(), next);
        installer::InstallOutcome update = installNow(in);
        ASSERT_FALSE(update.backupDir.empty());
        updateBackup = update.backupDir;
        afterUpdate = testsupport::snapshotTree(home / ".minecraft");
    }

    installer::InstallInputs in;
    ScratchDir home;
    Pack pack;
    Tree beforeUpdate, afterUpdate;
    std::string updateBackup;
};

TEST_F(Restore, PutsTheGameFolderBackAsItWasBeforeTheLastInstallation) {
    ASSERT_EQ(installer::restorableBackup(in.folders), updateBackup);
    // A file nobody touched outside Remove, made after the update, stays.
    testsupport::writeFile(home / ".minecraft/screenshot.png", "picture");
    installer::RestoreOutcome outcome = installer::restoreLast(in.folders);
    Tree now = testsupport::snapshotTree(home / ".minecraft");
    EXPECT_EQ(now.erase("screenshot.png"), 1u);
    EXPECT_EQ(now, beforeUpdate);
    EXPECT_EQ(outcome.from, updateBackup);
    EXPECT_TRUE(outcome.backupDir.empty());  // the player changed nothing since
    EXPECT_EQ(outcome.takenAway, 3u);        // b.jar, d.jar, config/x.cfg as the pack wrote them
    EXPECT_FALSE(stdfs::exists(updateBackup)) << "the emptied backup folder stays";
    // The record says so: there is nothing more to put back, and the next installation runs.
    EXPECT_FALSE(installer::restorableBackup(in.folders));
    EXPECT_FALSE(stdfs::exists(installer::Journal::path(in.folders)));
}

TEST_F(Restore, AFileThePlayerChangedSinceIsKeptInANewBackup) {
    testsupport::writeFile(home / ".minecraft/mods/d.jar", "d as the player made it");
    installer::RestoreOutcome outcome = installer::restoreLast(in.folders);
    EXPECT_EQ(testsupport::snapshotTree(home / ".minecraft"), beforeUpdate);
    ASSERT_FALSE(outcome.backupDir.empty());
    EXPECT_EQ(testsupport::readFile(outcome.backupDir + "/mods/d.jar"), "d as the player made it");
    EXPECT_EQ(outcome.changed, std::vector<std::string>{"mods/d.jar"});
}

TEST_F(Restore, NothingToPutBackWithoutARecordOrItsBackup) {
    stdfs::remove_all(updateBackup);
    EXPECT_FALSE(installer::restorableBackup(in.folders));
    EXPECT_THROW(installer::restoreLast(in.folders), std::exception);
    EXPECT_EQ(testsupport::snapshotTree(home / ".minecraft"), afterUpdate);
}

// A kill at every change of the restore, then the next start: the game folder is as after the
// update (the restore undone) or as before it (the restore complete), never between.
TEST_F(Restore, AKilledRestoreEndsUndoneOrComplete) {
    testsupport::writeFile(home / ".minecraft/mods/d.jar", "d as the player made it");
    afterUpdate = testsupport::snapshotTree(home / ".minecraft");
    // Each kill starts from a copy of this state.
    ScratchDir start;
    stdfs::copy(home.path(), start.path(),
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    auto reset = [&] {
        for (const auto& e : stdfs::directory_iterator(home.path())) stdfs::remove_all(e.path());
        stdfs::copy(start.path(), home.path(),
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    };
    for (int stage = 0; stage < 2; ++stage) {
        bool finished = false;
        for (size_t step = 0; !finished && step < 200; ++step) {
            SCOPED_TRACE((stage ? "commit step " : "change step ") + std::to_string(step));
            reset();
            const std::string record = testsupport::readFile(installer::installRecordPath(in.folders.state));
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    installer::restoreLast(in.folders, [stage, step](installer::Stage s, size_t n) {
                        if (static_cast<int>(s) == (stage ? 2 : 0) && n == step) ::raise(SIGKILL);
                    });
                } catch (...) {
                    _exit(3);
                }
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            finished = WIFEXITED(status);
            if (finished) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }
            {
                std::optional<platform::FileLock> lock = installer::lockInstaller(in.folders);
                ASSERT_TRUE(lock);
                installer::recoverJournal(in.folders, *lock);
            }
            Tree now = testsupport::snapshotTree(home / ".minecraft");
            if (now == afterUpdate) {
                EXPECT_EQ(testsupport::readFile(installer::installRecordPath(in.folders.state)), record);
                EXPECT_FALSE(finished);
            } else {
                ASSERT_EQ(now, beforeUpdate);
                EXPECT_FALSE(installer::restorableBackup(in.folders));
                // Its backup folder is all back in the game folder: nothing of it is left behind.
                EXPECT_FALSE(stdfs::exists(updateBackup));
            }
        }
        EXPECT_TRUE(finished);
    }
}

// Recovery puts an entry back into a backup folder only when the journal names that folder as
// the one it restores; any other is a journal it does not trust, set aside with nothing moved.
TEST_F(Restore, AnUndoneReturnStaysInsideTheFolderTheJournalRestores) {
    const std::string game = in.folders.game;
    const std::string older = in.folders.backupParent + "/minecraft-backup-2020-01-01-00-00-00";
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "not named");
        stdfs::create_directories(older + "/mods");
        testsupport::writeFile(game + "/mods/returned.jar", "returned");
        std::string text = installer::journal::encodeRecord(
            {installer::journal::Kind::header,
             {std::to_string(installer::journal::formatVersion), game, game, "0123456789abcdef"}});
        if (named) text += installer::journal::encodeRecord({installer::journal::Kind::restores, {older}});
        text +=
            installer::journal::encodeRecord({installer::journal::Kind::moveBack,
                                              {older + "/mods/returned.jar", game + "/mods/returned.jar"}});
        testsupport::writeFile(installer::Journal::path(in.folders), text);
        ASSERT_EQ(chmod(installer::Journal::path(in.folders).c_str(), 0600), 0);
        std::optional<platform::FileLock> lock = installer::lockInstaller(in.folders);
        ASSERT_TRUE(lock);
        installer::Recovery r = installer::recoverJournal(in.folders, *lock);
        if (named) {
            EXPECT_EQ(r.found, installer::Recovery::Found::restored);
            EXPECT_EQ(testsupport::readFile(older + "/mods/returned.jar"), "returned");
            EXPECT_FALSE(stdfs::exists(game + "/mods/returned.jar"));
        } else {
            EXPECT_EQ(r.found, installer::Recovery::Found::untrusted);
            EXPECT_FALSE(stdfs::exists(older + "/mods/returned.jar"));
            EXPECT_EQ(testsupport::readFile(game + "/mods/returned.jar"), "returned");
        }
        stdfs::remove_all(older);
    }
}

}  // namespace
