// All or nothing: a failed, cancelled or killed installation leaves the game folder as it was.
#include "engine/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/install_record.h"
#include "engine/journal_format.h"
#include "engine/preflight.h"
#include "engine/recovery.h"
#include "engine/resources.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/place_item.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/unprivileged.h"

using testsupport::GameFixture;
using testsupport::ScratchDir;
using testsupport::Tree;

namespace {

struct Mode {
    const char* name;
    bool backup;
    bool otherFs;  // backups on another file system: copied, then removed
};
const Mode modes[] = {
    {"box cleared", false, false},
    {"box ticked", true, false},
    {"box ticked, backups on another file system", true, true},
};

// Runs the cleaning and placement of in; tells how it ended.
std::string attemptWith(const installer::InstallInputs& in, const installer::StepHook& hook,
                        const installer::progressCallback& cb, const std::stop_token& stop) {
    try {
        installer::cleanAndPlace(
            in, cb ? cb : [](const installer::Progress&) {}, hook, stop);
        return "installed";
    } catch (const installer::UndoneFailure& e) {
        std::string out = e.outcome().restored ? "restored: " : "kept: ";
        out += e.what();
        for (const std::string& folder : e.outcome().keptIn) out += " | " + folder;
        return out;
    } catch (const platform::Cancelled&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

// Runs fn in a forked child (after setup there) and returns the text fn returned.
// Everything a child writes to the pipe, until it closes its end; the descriptor is closed.
std::string readToEnd(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::string inChild(const std::function<void()>& setup, const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setup();
        std::string out = fn();
        if (write(fds[1], out.data(), out.size()) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string out = readToEnd(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child ended abnormally)";
    return out;
}

bool exists(const std::string& path) { return platform::fs::lstatErrno(path) == 0; }

// Removes the dated backup folders: a second run within the same second names its own the same.
void dropBackups(const GameFixture& f) {
    if (!exists(f.backupParent)) return;
    for (const std::string& name : platform::fs::readDirNames(f.backupParent))
        if (name.rfind("minecraft-backup-", 0) == 0)
            platform::fs::removeAllOwned(f.backupParent + "/" + name);
}

// Runs the installation driver (a process of its own) with args; its output, and its status.
std::string driver(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{INSTALL_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runToEnd(argv, status);
}

// The next start's recovery of folders, in this process, under the installer's lock.
installer::Recovery::Found recoverIn(const installer::Folders& folders) {
    std::optional<platform::FileLock> lock = installer::lockInstaller(folders);
    if (!lock) return installer::Recovery::Found::nothing;
    return installer::recoverJournal(folders, *lock).found;
}

// The sweeps run hundreds of installations, each flushing its journal many times: on a
// memory file system when there is one, where a flush costs nothing (the faults stay real).
const char* quickTmp() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::getenv("TMPDIR");
}

// The names of the game folder and the backup parent, with the dated backup folder's name
// made timeless so that two runs compare.
Tree timeless(const Tree& tree) {
    Tree out;
    for (const auto& [path, what] : tree) {
        std::string p = path;
        size_t at = p.find("minecraft-backup-");
        if (at != std::string::npos)
            p.replace(at, std::string("minecraft-backup-0000-00-00-00-00-00").size(),
                      "minecraft-backup-DATE");
        out[p] = what;
    }
    return out;
}

class AllOrNothing : public ::testing::Test {
protected:
    void SetUp() override {
        oldMask_ = umask(022);
        i18n::init();
    }
    void TearDown() override { umask(oldMask_); }

    // A fresh fixture for the mode (its other file system made here when asked for).
    GameFixture& use(const Mode& mode) {
        fixture_.reset();
        other_.reset();
        if (mode.otherFs) {
            std::string elsewhere = testsupport::otherFileSystem(s_.path());
            EXPECT_FALSE(elsewhere.empty()) << "no writable folder on another file system than " << s_.path();
            testsupport::ScopedEnv tmp("TMPDIR", elsewhere.c_str());
            other_.emplace();
        }
        fixture_.emplace(s_ / "home", other_ ? other_->path() : "");
        fixture_->reset();
        fixture_->backup = mode.backup;
        return *fixture_;
    }

    // Runs the cleaning and placement of the fixture in use; tells how it ended.
    std::string attempt(const installer::StepHook& hook = {}, const installer::progressCallback& cb = {},
                        const std::stop_token& stop = {}) const {
        return attemptWith(fixture_->inputs(), hook, cb, stop);
    }
    // The next start's recovery of the fixture's folders.
    installer::Recovery::Found recover() const { return recoverIn(fixture_->folders()); }
    std::string journal() const { return installer::Journal::path(fixture_->folders()); }

    // Number of changes a whole successful run makes.
    size_t countSteps() {
        size_t steps = 0;
        EXPECT_EQ(attempt([&](installer::Stage stage, size_t) {
                      if (stage == installer::Stage::change) ++steps;
                  }),
                  "installed");
        fixture_->reset();
        return steps;
    }

    // Gives the scratch folders to the unprivileged user, who can then run the installation.
    void handToNobody() {
        testsupport::chownToNobody(s_.path());
        if (other_) testsupport::chownToNobody(other_->path());
    }

    testsupport::ScopedEnv tmp_{"TMPDIR", quickTmp()};
    ScratchDir s_;
    std::optional<ScratchDir> other_;
    std::optional<GameFixture> fixture_;

private:
    mode_t oldMask_ = 0;
};

}  // namespace

TEST_F(AllOrNothing, SuccessEndsExactlyAsTheUnjournaledStepsDo) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        ASSERT_EQ(attempt(), "installed");
        Tree journaled = timeless(f.snapshot());
        EXPECT_FALSE(exists(journal()));
        if (!mode.otherFs) {
            // Without a journal, a move to another file system fails: the steps of old cannot be compared
            // there.
            f.reset();
            installer::clean(f.inputs());
            for (const installer::resource& res : f.desc.Resources) testsupport::placeNow(f.folders(), res);
            Tree unjournaled = timeless(f.snapshot());
            // The files placement replaced are kept in the backup too; the game folder ends the same.
            if (mode.backup) {
                const std::string backup = "~/.local/share/minecraft-backup-DATE";
                EXPECT_EQ(journaled.at(backup + "/options.txt"), "file 0600 my options");
                EXPECT_EQ(journaled.at(backup + "/config/keep.cfg"), "file 0640 my keep.cfg");
                unjournaled[backup + "/options.txt"] = journaled.at(backup + "/options.txt");
                unjournaled[backup + "/config/keep.cfg"] = journaled.at(backup + "/config/keep.cfg");
            }
            EXPECT_EQ(journaled, unjournaled);
            for (const auto& [path, what] : journaled)
                if (unjournaled.count(path) == 0 || unjournaled.at(path) != what)
                    ADD_FAILURE() << "journaled only: " << path << " " << what;
            for (const auto& [path, what] : unjournaled)
                if (journaled.count(path) == 0 || journaled.at(path) != what)
                    ADD_FAILURE() << "unjournaled only: " << path << " " << what;
        }
        // And what that end state is: the pack placed, the replaced and removed entries gone or backed up.
        // A replaced file keeps its mode, as it did when it was overwritten in place.
        EXPECT_EQ(journaled.at("~/.minecraft/options.txt"), "file 0600 new options");
        EXPECT_EQ(journaled.at("~/.minecraft/config/keep.cfg"), "file 0640 the pack's keep.cfg");
        EXPECT_EQ(journaled.at("~/.minecraft/mods/a.jar"), "file 0644 new mod a");
        EXPECT_EQ(journaled.at("~/.minecraft/logs/keep.log"), "file 0644 kept log");
        EXPECT_EQ(journaled.count("~/.minecraft/mods/old.jar"), 0u);
        EXPECT_EQ(journaled.count("~/.minecraft/shaderpacks"), 0u);
        for (const auto& [path, what] : journaled)
            EXPECT_EQ(path.find(".pemberoak"), std::string::npos) << path;
        const std::string backupRoot =
            mode.otherFs ? "other/share/minecraft-backup-DATE" : "~/.local/share/minecraft-backup-DATE";
        if (mode.backup) {
            EXPECT_EQ(journaled.at(backupRoot + "/mods/sub"), "dir 0700");
            EXPECT_EQ(journaled.at(backupRoot + "/mods/sub/lib.jar"), "file 0600 lib");
            EXPECT_EQ(journaled.at(backupRoot + "/shaderpacks"), "link ../elsewhere/shaders");
            EXPECT_EQ(journaled.at(backupRoot + "/config/stale/x.cfg"), "file 0644 x");
        } else {
            EXPECT_EQ(journaled.count("~/.local"), 0u);
        }
    }
}

// The engine works in the folders it is handed, whatever the window's process-wide values say
// (unset, or naming another home): a failed run is undone there (with the backup box ticked and
// cleared), a good one committed there, no journal or holding folder is left anywhere, and the
// next preflight passes.
TEST_F(AllOrNothing, AnInstallationActsOnTheFoldersItIsHandedAlone) {
    struct Case {
        const char* name;
        bool elsewhere;  // the process-wide folders name another home; else they are unset
    } cases[] = {{"process-wide folders unset", false}, {"process-wide folders elsewhere", true}};
    for (const Case& c : cases) {
        for (const Mode& mode : {modes[0], modes[1]}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
            GameFixture& f = use(mode);
            const installer::InstallInputs in = f.inputs();
            // The window's values, put back after this round.
            testsupport::SavedProcessValues saved;
            ScratchDir other;
            const installer::Folders wrong = c.elsewhere
                                                 ? installer::Folders{other / "cache", other / ".minecraft",
                                                                      other / "share", other / "state"}
                                                 : installer::Folders{};
            installer::cacheDir = wrong.cache;
            installer::minecraftDir = wrong.game;
            installer::backupParentDir = wrong.backupParent;
            installer::stateDir = wrong.state;
            installer::resourceDescription = {};
            installer::backup = !mode.backup;
            if (c.elsewhere) platform::fs::mkdirAll(wrong.state, 0700);
            const Tree before = f.snapshot();
            const Tree otherBefore = testsupport::snapshotTree(other.path());
            auto noJournal = [&] {
                EXPECT_FALSE(exists(installer::Journal::path(in.folders)));
                EXPECT_EQ(testsupport::snapshotTree(other.path()), otherBefore);
                for (const auto& [path, what] : f.snapshot())
                    EXPECT_EQ(path.find(".pemberoak"), std::string::npos) << path;
            };
            auto nothing = [](const installer::Progress&) {};

            // Fails at its tenth change, after cleaning has begun.
            try {
                installer::cleanAndPlace(in, nothing, [](installer::Stage stage, size_t step) {
                    if (stage == installer::Stage::change && step == 10) throw platform::Error("planted");
                });
                ADD_FAILURE() << "the planted failure did not stop the run";
            } catch (const installer::UndoneFailure& e) {
                EXPECT_STREQ(e.what(), "planted");
                EXPECT_TRUE(e.outcome().restored);
            }
            EXPECT_EQ(f.snapshot(), before);
            EXPECT_EQ(testsupport::readFile(f.game + "/mods/old.jar"), "old mod");
            noJournal();
            EXPECT_NO_THROW(installer::preflight(in));

            dropBackups(f);
            installer::cleanAndPlace(in, nothing);
            EXPECT_EQ(testsupport::readFile(f.game + "/mods/a.jar"), "new mod a");
            EXPECT_FALSE(exists(f.game + "/mods/old.jar"));
            EXPECT_TRUE(installer::currentInstallRecord(in.folders).has_value());
            noJournal();
            EXPECT_NO_THROW(installer::preflight(in));
        }
    }
}

// Cleaning and placement each make their whole plan durable at once, not a record per change:
// the first time the journal on disk names any entry taken out (or any file written), it names
// every one the run takes out (or writes).
TEST_F(AllOrNothing, EachPhaseIsOnDiskWholeBeforeItsFirstChange) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        use(mode);
        struct Seen {
            size_t out = 0, placed = 0;
        };
        std::vector<Seen> seen;
        ASSERT_EQ(
            attempt([&](installer::Stage stage, size_t) {
                if (stage != installer::Stage::change || !exists(journal())) return;
                Seen now;
                for (const auto& r : installer::journal::parse(testsupport::readFile(journal())).records) {
                    if (r.kind == installer::journal::Kind::move || r.kind == installer::journal::Kind::hold)
                        ++now.out;
                    if (r.kind == installer::journal::Kind::place) ++now.placed;
                }
                seen.push_back(now);
            }),
            "installed");
        ASSERT_FALSE(seen.empty());
        const Seen all = seen.back();
        EXPECT_GT(all.out, 2u);
        EXPECT_GT(all.placed, 3u);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].out) EXPECT_EQ(seen[i].out, all.out) << "change " << i;
            if (seen[i].placed) EXPECT_EQ(seen[i].placed, all.placed) << "change " << i;
        }
    }
}

TEST_F(AllOrNothing, FailureAtEveryChangeLeavesTheGameFolderAsItWas) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        const size_t steps = countSteps();
        ASSERT_GT(steps, 20u);
        const Tree before = f.snapshot();
        for (size_t k = 0; k < steps; ++k) {
            SCOPED_TRACE("failing at change " + std::to_string(k) + " of " + std::to_string(steps));
            std::string got = attempt([k](installer::Stage stage, size_t step) {
                if (stage == installer::Stage::change && step == k) throw platform::Error("injected failure");
            });
            ASSERT_EQ(got, "restored: injected failure");
            ASSERT_EQ(f.snapshot(), before);
            ASSERT_FALSE(exists(journal()));
        }
    }
}

TEST_F(AllOrNothing, RealFaultsLeaveTheGameFolderAsItWas) {
    struct Fault {
        const char* name;
        std::function<void(GameFixture&)> arrange;  // in the parent, before the snapshot
        std::function<void()> inTheChild;           // limits taken on by the run's own process
        bool unprivileged;
        std::function<bool(const std::string&)> expected;
    };
    auto startsAndEnds = [](std::string head, std::string tail) {
        return [head, tail](const std::string& got) {
            return got.rfind(head, 0) == 0 && got.size() >= tail.size() &&
                   got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        };
    };
    const Fault faults[] = {
        {"a folder that placement needs is not writable",
         [](GameFixture& f) {
             platform::fs::mkdirAll(f.game + "/resourcepacks", 0755);
             ASSERT_EQ(chmod((f.game + "/resourcepacks").c_str(), 0555), 0);
         },
         [] {}, true, startsAndEnds("restored: mkdir ", "/.minecraft/resourcepacks/pack: permission denied")},
        {"the file-size limit stops a large entry", [](GameFixture&) {},
         [] {
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = {64 * 1024, 64 * 1024};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         false, startsAndEnds("restored: write ", ": file too large")},
        {"the archive's last entry is corrupt", [](GameFixture& f) { f.corruptArchive(); }, [] {}, false,
         startsAndEnds("restored: zip: checksum error", "")},
    };
    for (const Mode& mode : modes) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(mode.name) + ": " + fault.name);
            GameFixture& f = use(mode);
            fault.arrange(f);
            if (fault.unprivileged) handToNobody();
            const Tree before = f.snapshot();
            std::string got = fault.unprivileged ? testsupport::runUnprivileged([this] { return attempt(); })
                                                 : inChild(fault.inTheChild, [this] { return attempt(); });
            EXPECT_TRUE(fault.expected(got)) << got;
            EXPECT_EQ(f.snapshot(), before);
            EXPECT_FALSE(exists(journal()));
        }
    }
}

TEST_F(AllOrNothing, ACancelDuringPlacementIsUndone) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        const Tree before = f.snapshot();
        std::stop_source stop;
        std::string got = attempt(
            {},
            [&](const installer::Progress& p) {
                // The window closes while the archive is being unpacked.
                if (p.step == installer::Progress::Step::installing && p.item == "root.zip")
                    stop.request_stop();
            },
            stop.get_token());
        EXPECT_EQ(got, "cancelled");
        EXPECT_EQ(f.snapshot(), before);
        EXPECT_FALSE(exists(journal()));
    }
}

TEST_F(AllOrNothing, AKilledRunIsUndoneAtTheNextStart) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        const size_t steps = countSteps();
        const Tree before = f.snapshot();
        const std::string other = other_ ? other_->path() : "-";
        // Twenty points spread from the first change of cleaning to the last of placement.
        for (size_t j = 0; j < 20; ++j) {
            size_t k = j * (steps - 1) / 19;
            SCOPED_TRACE("killed at change " + std::to_string(k) + " of " + std::to_string(steps));
            int status = 0;
            std::string out = driver({f.home, other, mode.backup ? "1" : "0", std::to_string(k)}, &status);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << out;
            ASSERT_TRUE(exists(journal()));
            // The next start: the first time in a process of its own, then (quicker) in this one.
            // Killed before its first record was whole, a run has changed nothing: its journal just goes.
            if (j == 0) {
                EXPECT_EQ(driver({f.home, other, "recover"}, &status), k == 0 ? "none\n" : "restored\n");
            } else {
                EXPECT_EQ(recover(), installer::Recovery::Found::restored);
            }
            ASSERT_EQ(f.snapshot(), before);
            ASSERT_FALSE(exists(journal()));
        }
        // A start with nothing left behind has nothing to do.
        int status = 0;
        EXPECT_EQ(driver({f.home, other, "recover"}, &status), "none\n");
    }
}

TEST_F(AllOrNothing, AnUndoThatFailsKeepsEverythingAndSaysWhere) {
    GameFixture& f = use(modes[0]);  // box cleared: the removed entries exist only in the holding folder
    const size_t steps = countSteps();
    const Tree before = f.snapshot();
    handToNobody();
    // At the last change the game folder stops being writable, then the run fails: the entries
    // held inside it cannot be put back.
    std::string game = f.game;
    std::string got = testsupport::runUnprivileged([&] {
        return attempt([&](installer::Stage stage, size_t step) {
            if (stage != installer::Stage::change || step + 1 < steps) return;
            chmod(game.c_str(), 0555);
            throw platform::Error("injected failure");
        });
    });
    ASSERT_EQ(got.rfind("kept: injected failure | " + f.game + "/.pemberoak-holding-", 0), 0u) << got;
    std::string holding = got.substr(got.find(" | ") + 3);
    EXPECT_TRUE(exists(journal())) << "the journal stays for the next start";
    // Nothing was deleted: every old entry is in the game folder or in the holding folder.
    Tree now = testsupport::snapshotTree(f.game);
    std::set<std::string> contents;
    for (const auto& [path, what] : now) contents.insert(what);
    for (const char* old :
         {"file 0644 old mod", "file 0600 lib", "file 0644 old setting", "file 0600 my options",
          "file 0640 my keep.cfg", "link ../elsewhere/shaders", "file 0644 a log"}) {
        EXPECT_EQ(contents.count(old), 1u) << old;
    }
    EXPECT_TRUE(exists(holding));

    // Once the folder can be written again, the next start (the player's own) finishes the undo.
    ASSERT_EQ(chmod(game.c_str(), 0755), 0);
    EXPECT_EQ(testsupport::runUnprivileged([this] { return std::to_string(static_cast<int>(recover())); }),
              std::to_string(static_cast<int>(installer::Recovery::Found::restored)));
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_FALSE(exists(journal()));
}

TEST_F(AllOrNothing, TheRemovedGameFolderItselfIsHeldAndPutBack) {
    // A Remove pattern "*" names the game folder itself; with the box cleared it loses everything.
    GameFixture& f = use(modes[0]);
    f.desc.Remove = {"*"};
    const size_t steps = countSteps();
    const Tree before = f.snapshot();
    std::string got = attempt([steps](installer::Stage stage, size_t step) {
        if (stage == installer::Stage::change && step + 1 == steps) throw platform::Error("injected failure");
    });
    EXPECT_EQ(got, "restored: injected failure");
    EXPECT_EQ(f.snapshot(), before);
    ASSERT_EQ(attempt(), "installed");
    Tree after = testsupport::snapshotTree(f.game);
    EXPECT_EQ(after.count("saves"), 0u);
    EXPECT_EQ(after.at("options.txt"), "file 0644 new options");
}

TEST_F(AllOrNothing, AFaultInTheUndoOfAnyChangeIsFinishedByTheNextStart) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        const size_t steps = countSteps();
        const Tree before = f.snapshot();
        // The run fails at its last change, so that every kind of change is undone.
        auto failLast = [steps](installer::Stage stage, size_t step) {
            if (stage == installer::Stage::change && step + 1 == steps)
                throw platform::Error("injected failure");
        };
        size_t undoSteps = 0;
        ASSERT_EQ(attempt([&](installer::Stage stage, size_t step) {
                      if (stage == installer::Stage::undo) ++undoSteps;
                      failLast(stage, step);
                  }),
                  "restored: injected failure");
        ASSERT_GT(undoSteps, 10u);
        for (size_t k = 0; k < undoSteps; ++k) {
            SCOPED_TRACE("the undo fails at its step " + std::to_string(k) + " of " +
                         std::to_string(undoSteps));
            std::string got = attempt([&](installer::Stage stage, size_t step) {
                if (stage == installer::Stage::undo && step == k) throw platform::Error("undo fault");
                failLast(stage, step);
            });
            ASSERT_EQ(got.rfind("kept: injected failure | ", 0), 0u) << got;
            ASSERT_TRUE(exists(journal())) << "kept for the next start";
            // The next start takes the undo up where it stopped, then the player installs.
            ASSERT_EQ(recover(), installer::Recovery::Found::restored);
            ASSERT_EQ(f.snapshot(), before);
            ASSERT_EQ(attempt(), "installed");
            f.reset();
        }
    }
}

TEST_F(AllOrNothing, ACommitThatCannotDeleteAHeldEntryStillEndsInstalledAndTheNextStartFinishesIt) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        size_t deletions = 0;
        ASSERT_EQ(attempt([&](installer::Stage stage, size_t) {
                      if (stage == installer::Stage::commit) ++deletions;
                  }),
                  "installed");
        const Tree installed = timeless(f.snapshot());
        ASSERT_GT(deletions, 0u);
        for (size_t k = 0; k < deletions; ++k) {
            SCOPED_TRACE("deletion " + std::to_string(k) + " of " + std::to_string(deletions) + " fails");
            f.reset();
            EXPECT_EQ(attempt([k](installer::Stage stage, size_t step) {
                          if (stage == installer::Stage::commit && step == k) throw platform::Error("busy");
                      }),
                      "installed");
            ASSERT_TRUE(exists(journal()));
            ASSERT_EQ(recover(), installer::Recovery::Found::completed);
            ASSERT_EQ(timeless(f.snapshot()), installed);
            ASSERT_FALSE(exists(journal()));
            dropBackups(f);  // a run in the same second would name its backup folder the same
            ASSERT_EQ(attempt(), "installed") << "a later installation runs as usual";
        }
    }
}

TEST_F(AllOrNothing, AKillBeforeTheFirstRecordOrDuringTheCommitEndsAsItWasOrInstalled) {
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        GameFixture& f = use(mode);
        const std::string other = other_ ? other_->path() : "-";
        size_t deletions = 0;
        ASSERT_EQ(attempt([&](installer::Stage stage, size_t) {
                      if (stage == installer::Stage::commit) ++deletions;
                  }),
                  "installed");
        const Tree installed = timeless(f.snapshot());
        f.reset();
        const Tree before = f.snapshot();
        int status = 0;
        // Killed between creating its journal and writing the first record: nothing was changed.
        driver({f.home, other, mode.backup ? "1" : "0", "0"}, &status);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_EQ(platform::fs::readDirNames(f.state).size(), 2u) << "the lock and an empty journal";
        EXPECT_EQ(recover(), installer::Recovery::Found::nothing);
        EXPECT_EQ(f.snapshot(), before);
        EXPECT_EQ(attempt(), "installed");
        // Killed at each deletion of the commit: the installation is complete.
        for (size_t k = 0; k < deletions; ++k) {
            SCOPED_TRACE("killed at deletion " + std::to_string(k));
            f.reset();
            driver({f.home, other, mode.backup ? "1" : "0", "c:" + std::to_string(k)}, &status);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(recover(), installer::Recovery::Found::completed);
            EXPECT_EQ(timeless(f.snapshot()), installed);
            EXPECT_FALSE(exists(journal()));
        }
    }
}

TEST_F(AllOrNothing, ConditionsThatOnceLockedPlayersOutEndRestoredOrInstalled) {
    struct Condition {
        const char* name;
        Mode mode;
        std::function<void(GameFixture&)> arrange;  // spoils the pack or the game folder
        bool unprivileged;
        std::string ends;  // how the run ends: its first words, then anything, then these
        std::string tail;
    };
    auto remove = [](std::vector<std::string> patterns) {
        return [patterns](GameFixture& f) { f.desc.Remove = patterns; };
    };
    // An archive item that unpacks into the game folder's root.
    auto archive = [](std::vector<std::pair<std::string, std::string>> entries) {
        return [entries](GameFixture& f) {
            std::string bytes = testsupport::writeZip(f.cache + "/clash.zip", entries, true);
            installer::resource r;
            r.Name = "clash.zip";
            r.Target = ".";
            r.UnZip = true;
            r.Checksum = platform::sha256Hex(bytes);
            f.desc.Resources.push_back(r);
        };
    };
    // A folder the player cannot write, inside a folder that cleaning removes.
    auto readOnlyInside = [](GameFixture& f) { ASSERT_EQ(chmod((f.game + "/mods/sub").c_str(), 0555), 0); };
    const Condition conditions[] = {
        {"* with the box ticked", modes[1], remove({"*"}), false, "restored: rename ", ": file exists"},
        {"? with the box ticked", modes[1], remove({"?"}), false, "restored: rename ", ": file exists"},
        {".* with the box ticked", modes[1], remove({"mods", ".*"}), false, "restored: rename ",
         ": file exists"},
        {"[.] with the box ticked", modes[1], remove({"[.]"}), false, "restored: rename ", ": file exists"},
        {"* with backups on another file system", modes[2], remove({"*"}), false, "restored: rename ",
         ": file exists"},
        {"an archive with a folder and a file of one name", modes[0], archive({{"a/", ""}, {"a", "x"}}),
         false, "restored: rename ", ": is a directory"},
        {"an archive with a file and a folder below it of one name", modes[0],
         archive({{"a", "x"}, {"a/b", "y"}}), false, "restored: mkdir ", ": not a directory"},
        {"a read-only folder moved to another file system", modes[2], readOnlyInside, true, "installed", ""},
        {"a read-only folder deleted with the box cleared", modes[0], readOnlyInside, true, "installed", ""},
        {"a linked game folder with * and the box cleared", modes[0],
         [](GameFixture& f) {
             ASSERT_EQ(rename(f.game.c_str(), (f.home + "/disk").c_str()), 0);
             ASSERT_EQ(symlink("disk", f.game.c_str()), 0);
             f.desc.Remove = {"*"};
             f.desc.Ignore = {"saves", "versions"};
         },
         false, "installed", ""},
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        GameFixture& f = use(c.mode);
        const installer::description pack = f.desc;
        c.arrange(f);
        if (c.unprivileged) handToNobody();
        const Tree before = f.snapshot();
        // The run, the next start and a run of the pack as its author fixed it, all as the player.
        auto runs = [&] {
            std::string out = attempt();
            out += f.snapshot() == before ? " | as it was" : " | changed";
            out += " | next start: " + std::to_string(static_cast<int>(recover()));
            f.desc = pack;
            dropBackups(f);
            out += " | fixed pack: " + attempt();
            return out;
        };
        std::string got = c.unprivileged ? testsupport::runUnprivileged(runs) : runs();
        const std::string after = c.ends == "installed" ? " | changed" : " | as it was";
        const std::string rest = after + " | next start: 0 | fixed pack: installed";
        EXPECT_EQ(got.rfind(c.ends, 0), 0u) << got;
        EXPECT_NE(got.find(c.tail + rest), std::string::npos) << got;
        EXPECT_FALSE(exists(journal()));
        for (const auto& [path, what] : testsupport::snapshotTree(f.home))
            EXPECT_EQ(path.find(".pemberoak"), std::string::npos) << path;
    }
}

TEST_F(AllOrNothing, AHeldEntryOfAnotherUsersFilesIsReportedAndNeverBlocksTheNextInstallation) {
    // Box cleared: the removed mods folder is held, and at the end deleted. A folder in it that
    // belongs to another user (root) cannot be deleted by the player.
    GameFixture& f = use(modes[0]);
    handToNobody();
    ASSERT_EQ(chown((f.game + "/mods/sub").c_str(), 0, 0), 0);
    ASSERT_EQ(chown((f.game + "/mods/sub/lib.jar").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((f.game + "/mods/sub").c_str(), 0755), 0);
    std::string got = testsupport::runUnprivileged([&] {
        std::string out = attempt();  // complete: a held entry left never turns it into a failure
        out += exists(journal()) ? " | journal kept" : " | no journal";
        std::optional<platform::FileLock> lock = installer::lockInstaller(f.folders());
        installer::Recovery r = installer::recoverJournal(f.folders(), *lock);
        lock.reset();
        out += " | next start: " + std::to_string(static_cast<int>(r.found));
        for (const std::string& p : r.keptIn) out += " | kept in " + p;
        out += r.setAsideAs.empty() ? " | not set aside" : " | set aside";
        out += " | then: " + attempt();
        return out;
    });
    const std::string notCompleted =
        std::to_string(static_cast<int>(installer::Recovery::Found::notCompleted));
    EXPECT_EQ(got.rfind("installed | journal kept | next start: " + notCompleted + " | kept in " + f.game +
                            "/.pemberoak-holding-",
                        0),
              0u)
        << got;
    EXPECT_NE(got.find(" | set aside | then: installed"), std::string::npos) << got;
}
