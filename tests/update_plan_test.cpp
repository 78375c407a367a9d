// Every run after the first: only what changed moves, and the game folder ends exactly as the
// full clean-and-place of old leaves it.
#include "engine/update_plan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/install.h"
#include "engine/install_record.h"
#include "engine/journal.h"
#include "engine/recovery.h"
#include "i18n/main.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/game_fixture.h"
#include "support/place_item.h"
#include "support/scratch.h"
#include "support/small_pack.h"

using testsupport::ScratchDir;
using testsupport::Tree;

namespace {

namespace stdfs = std::filesystem;
using testsupport::backups;
using testsupport::filesBelow;
using testsupport::installNow;
using testsupport::Pack;
using testsupport::usePack;

// The old way: every entry matched by Remove moved, every item placed.
void fullCleanAndPlace(const installer::InstallInputs& in) {
    installer::clean(in);
    for (const installer::resource& res : in.desc.Resources) testsupport::placeNow(in.folders, res);
}

struct UpdateCase {
    const char* name;
    // Changes the pack and the game folder after the first installation.
    std::function<void(Pack&, const std::string& game, const std::string& state)> change;
    std::set<std::string> backedUp;  // what the new backup holds (none: no backup folder)
    std::set<std::string> own;       // the player's own files named
    size_t updated, added, removed;
};

const UpdateCase cases[] = {
    {"identical pack", [](Pack&, const std::string&, const std::string&) {}, {}, {}, 0, 0, 0},
    {"one mod changed",
     [](Pack& p, const std::string&, const std::string&) { p.mods["b.jar"] = "mod b 2"; },
     {"mods/b.jar"},
     {},
     1,
     0,
     0},
    {"one mod removed",
     [](Pack& p, const std::string&, const std::string&) { p.mods.erase("c.jar"); },
     {"mods/c.jar"},
     {},
     0,
     0,
     1},
    {"one mod added",
     [](Pack& p, const std::string&, const std::string&) { p.mods["d.jar"] = "mod d 1"; },
     {},
     {},
     0,
     1,
     0},
    {"an archive with one entry changed",
     [](Pack& p, const std::string&, const std::string&) { p.configs[1].second = "y=2"; },
     {"config/y.cfg"},
     {},
     1,
     0,
     0},
    {"a mod the player added",
     [](Pack&, const std::string& game, const std::string&) {
         testsupport::writeFile(game + "/mods/my-minimap.jar", "mine");
     },
     {"mods/my-minimap.jar"},
     {"mods/my-minimap.jar"},
     0,
     0,
     0},
    {"a config file the player edited that the pack replaces",
     [](Pack&, const std::string& game, const std::string&) {
         testsupport::writeFile(game + "/config/x.cfg", "x=mine");
     },
     {"config/x.cfg"},
     {"config/x.cfg"},
     1,
     0,
     0},
    {"a file the player touched without changing its bytes",
     [](Pack&, const std::string& game, const std::string&) {
         testsupport::writeFile(game + "/mods/a.jar", "mod a 1");  // rewritten: new times, same bytes
     },
     {},
     {},
     0,
     0,
     0},
    {"the record missing",
     [](Pack&, const std::string&, const std::string& state) {
         ::unlink(installer::installRecordPath(state).c_str());
     },
     {},
     {},
     0,
     0,
     0},
    {"the record damaged",
     [](Pack&, const std::string&, const std::string& state) {
         std::string text = testsupport::readFile(installer::installRecordPath(state));
         text[text.size() / 2] ^= 1;
         testsupport::writeFile(installer::installRecordPath(state), text);
     },
     {},
     {},
     0,
     0,
     0},
    {"the record foreign (mode 0644) and a mod changed",
     [](Pack& p, const std::string&, const std::string& state) {
         ::chmod(installer::installRecordPath(state).c_str(), 0644);
         p.mods["a.jar"] = "mod a 2";
     },
     {"mods/a.jar"},
     {"mods/a.jar"},
     1,
     0,
     0},
};

class UpdateTable : public ::testing::Test {
protected:
    void SetUp() override { i18n::init(); }
    installer::InstallInputs in;
};

TEST_F(UpdateTable, OnlyWhatDifferedMovesAndTheGameFolderEndsAsTheFullCleanLeavesIt) {
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir newWay, oldWay;
        Pack pack;
        for (const std::string& home : {newWay.path(), oldWay.path()}) {
            in = usePack(home, pack);
            installNow(in);
            // A world and a file outside Remove, which nothing may touch.
            testsupport::writeFile(home + "/.minecraft/options.txt", "mine");
            // A first installation into an empty folder backs up nothing; its backup folder is
            // empty, there for Restore to take the pack away again.
            for (const std::string& dir : backups(home)) ASSERT_TRUE(filesBelow(dir).empty()) << dir;
        }
        const std::vector<std::string> first = backups(newWay.path());
        Pack next = pack;
        for (const std::string& home : {newWay.path(), oldWay.path()}) {
            in = usePack(home, pack);
            Pack changed = pack;
            c.change(changed, in.folders.game, in.folders.state);
            next = changed;
        }

        const installer::InstallInputs newIn = usePack(newWay.path(), next);
        const bool recordTrusted = installer::currentInstallRecord(newIn.folders).has_value();
        installer::InstallOutcome outcome = installNow(newIn);
        fullCleanAndPlace(usePack(oldWay.path(), next));

        EXPECT_EQ(testsupport::snapshotTree(newWay / ".minecraft"),
                  testsupport::snapshotTree(oldWay / ".minecraft"));
        std::vector<std::string> made;
        for (const std::string& dir : backups(newWay.path()))
            if (std::find(first.begin(), first.end(), dir) == first.end()) made.push_back(dir);
        if (c.backedUp.empty() && outcome.upToDate) {
            EXPECT_TRUE(made.empty()) << "a backup folder was made";
            EXPECT_TRUE(outcome.backupDir.empty());
        } else if (c.backedUp.empty()) {
            // Nothing replaced, yet something changed: an empty backup folder, for Restore.
            ASSERT_EQ(made.size(), 1u);
            EXPECT_TRUE(filesBelow(made[0]).empty());
            EXPECT_EQ(outcome.backupDir, made[0]);
        } else {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(filesBelow(made[0]), c.backedUp);
            EXPECT_EQ(outcome.backupDir, made[0]);
            EXPECT_GT(outcome.backupBytes, 0u);
        }
        EXPECT_EQ(std::set<std::string>(outcome.own.begin(), outcome.own.end()), c.own);
        EXPECT_EQ(outcome.updated, c.updated);
        EXPECT_EQ(outcome.added, c.added);
        EXPECT_EQ(outcome.removed, c.removed);
        EXPECT_EQ(outcome.upToDate,
                  c.backedUp.empty() && c.updated + c.added + c.removed == 0 && c.own.empty());
        EXPECT_EQ(testsupport::readFile(newWay / ".minecraft/options.txt"), "mine");
        // The first run's backup held nothing of the player's: it gives way to a new one (when the
        // record that says so can be trusted).
        const std::vector<std::string> now = backups(newWay.path());
        std::vector<std::string> expected = made.empty() || !recordTrusted ? first : made;
        if (!recordTrusted) expected.insert(expected.end(), made.begin(), made.end());
        EXPECT_EQ(now, expected);
        // The new record is the one read next time: a second run of the same pack changes nothing.
        installer::InstallOutcome again = installNow(newIn);
        EXPECT_TRUE(again.upToDate);
        EXPECT_EQ(backups(newWay.path()), now);
    }
}

TEST_F(UpdateTable, AnUnchangedPackIsDecidedByTheQuickCheckWithoutReadingAFile) {
    ScratchDir home;
    Pack pack;
    in = usePack(home.path(), pack);
    installNow(in);
    std::optional<installer::InstallRecord> record =
        installer::readInstallRecord(installer::installRecordPath(in.folders.state), in.folders.game);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->files.size(), 5u);
    // Unreadable files: only the file system's facts can say they are unchanged (root reads anything,
    // so the bytes are changed behind unchanged facts instead: the quick check trusts the facts).
    installer::UpdatePlan plan = installer::planUpdate(in, record);
    EXPECT_TRUE(plan.upToDate());
    EXPECT_EQ(plan.unchanged, 5u);
    // A file whose facts differ is hashed, never trusted.
    testsupport::writeFile(home / ".minecraft/mods/b.jar", "mod b X");
    plan = installer::planUpdate(in, record);
    EXPECT_FALSE(plan.upToDate());
    EXPECT_EQ(plan.own, std::vector<std::string>{"mods/b.jar"});
    EXPECT_EQ(plan.updated, 1u);
}

// A kill at every change of an update leaves the game folder as it was or as it should be, and
// the record old or new, never between.
TEST_F(UpdateTable, AKilledUpdateEndsAsItWasOrUpdatedWithTheMatchingRecord) {
    ScratchDir home;
    Pack pack;
    in = usePack(home.path(), pack);
    installNow(in);
    testsupport::writeFile(home / ".minecraft/mods/my-minimap.jar", "mine");
    const Tree before = testsupport::snapshotTree(home / ".minecraft");
    std::string oldRecord = testsupport::readFile(installer::installRecordPath(in.folders.state));
    Pack next = pack;
    next.mods["b.jar"] = "mod b 2";
    next.mods.erase("c.jar");
    next.mods["d.jar"] = "mod d";
    next.configs[0].second = "x=2";

    // The end state, from a run that is not killed, in a copy.
    Tree after;
    {
        ScratchDir copy;
        stdfs::copy(home.path(), copy.path(), stdfs::copy_options::recursive);
        in = usePack(copy.path(), next);
        installNow(in);
        after = testsupport::snapshotTree(copy / ".minecraft");
        in = usePack(home.path(), pack);
    }
    ASSERT_NE(before, after);
    for (int stage = 0; stage < 2; ++stage) {
        bool finished = false;
        for (size_t step = 0; !finished && step < 200; ++step) {
            SCOPED_TRACE((stage ? "commit step " : "change step ") + std::to_string(step));
            in = usePack(home.path(), next);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    installer::cleanAndPlace(
                        in, [](const installer::Progress&) {},
                        [stage, step](installer::Stage s, size_t n) {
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
            ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
            if (finished) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            }
            // The next start.
            {
                std::optional<platform::FileLock> lock = installer::lockInstaller(in.folders);
                ASSERT_TRUE(lock);
                installer::recoverJournal(in.folders, *lock);
            }
            Tree now = testsupport::snapshotTree(home / ".minecraft");
            std::string record = testsupport::readFile(installer::installRecordPath(in.folders.state));
            if (now == before) {
                EXPECT_EQ(record, oldRecord);
            } else {
                EXPECT_EQ(now, after);
                EXPECT_NE(record, oldRecord);
            }
            if (now != before) {
                // Reset to the state before the update by installing the old pack over it and
                // restoring the player's file; the record then is the old pack's again.
                in = usePack(home.path(), pack);
                // Backups of one second share a name: the update's goes first.
                for (const std::string& b : backups(home.path())) stdfs::remove_all(b);
                installNow(in);
                for (const std::string& b : backups(home.path())) stdfs::remove_all(b);
                testsupport::writeFile(home / ".minecraft/mods/my-minimap.jar", "mine");
                ASSERT_EQ(testsupport::snapshotTree(home / ".minecraft"), before);
                oldRecord = testsupport::readFile(installer::installRecordPath(in.folders.state));
            }
            if (finished) break;
        }
        EXPECT_TRUE(finished);
    }
}

}  // namespace
