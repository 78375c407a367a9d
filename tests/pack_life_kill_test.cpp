// Two kills in a row against the model: an update (or putting it back) killed at one change, the
// next start's recovery killed at one undo, then a start that recovers to the end. The game folder
// must then be the model's folder before the run or after it, nothing of the player's lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/install.h"
#include "engine/journal.h"
#include "engine/recovery.h"
#include "engine/restore.h"
#include "i18n/main.h"
#include "platform/fs.h"
#include "support/pack_life.h"
#include "support/pack_model.h"
#include "support/scratch.h"
#include "support/tree.h"

using packlife::Entries;
using packlife::Folder;
using packlife::Pack;

namespace {

namespace stdfs = std::filesystem;

constexpr unsigned testUmask = 022;

// The seeds swept (PACK_LIFE_SEED=N sweeps only N): updates and restores that go through in the
// model; 5 and 9 found undos that, interrupted and taken up again, deleted the player's files in
// the folder the game folder's link leads to.
std::vector<uint64_t> sweepSeeds() {
    if (const char* one = std::getenv("PACK_LIFE_SEED"); one && *one)
        return {std::strtoull(one, nullptr, 10)};
#if defined(__SANITIZE_ADDRESS__)
    return {5};  // the sanitizers look for memory faults: one seed walks the same code
#else
    return {5, 9, 10};
#endif
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "\n  ! " + line;
    return out;
}

// Runs work in a child that raises SIGKILL in the hook at stage's step; true when the child
// was killed there, false when work ran to its end without reaching that step.
bool killedAt(const std::function<void(const installer::StepHook&)>& work, installer::Stage stage,
              size_t step) {
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        try {
            work([stage, step](installer::Stage s, size_t n) {
                if (s == stage && n == step) ::raise(SIGKILL);
            });
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The next step's numbers after k: every step at first, then further apart.
size_t nextStep(size_t k) { return k + 1 + k / 4; }

class KillSweep : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        oldUmask = ::umask(testUmask);
    }
    void TearDown() override { ::umask(oldUmask); }

    // home's contents replaced by the template's.
    void reset(const packlife::Home& home, const std::string& from) {
        for (const auto& e : stdfs::directory_iterator(home.root)) stdfs::remove_all(e.path());
        stdfs::copy(from, home.root, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    }

    static installer::Recovery recover(const installer::Folders& folders, const installer::StepHook& hook) {
        std::optional<platform::FileLock> lock = installer::lockInstaller(folders);
        if (!lock) throw std::runtime_error("the lock is held");
        return installer::recoverJournal(folders, *lock, hook);
    }

    // work without a kill: its failure, if any.
    static std::vector<std::string> ranToEnd(const std::function<void(const installer::StepHook&)>& work) {
        try {
            work({});
        } catch (const std::exception& e) {
            return {std::string("failed: ") + e.what()};
        }
        return {};
    }

    static std::vector<std::string> newBackups(const packlife::Home& home,
                                               const std::vector<std::string>& before) {
        std::vector<std::string> made;
        for (const std::string& b : home.backups())
            if (std::find(before.begin(), before.end(), b) == before.end()) made.push_back(b);
        return made;
    }

    // The folder and the backup as the model has them after the run.
    static std::vector<std::string> checkAfter(const packlife::Home& home, const Folder& after,
                                               const Entries& afterBackup,
                                               const std::vector<std::string>& backupsBefore) {
        std::vector<std::string> problems;
        for (const std::string& line : packlife::differences(after, packlife::readFolder(home.game)))
            problems.push_back("game " + line);
        std::vector<std::string> made = newBackups(home, backupsBefore);
        if (made.size() > 1) problems.push_back("more than one new backup folder");
        Entries held;
        if (made.size() == 1) held = packlife::readFolder(made[0]).entries;
        for (const std::string& line : packlife::differences(afterBackup, held))
            problems.push_back("backup " + line);
        return problems;
    }

    // After the recovery: the folder is the model's before or after, and the backups with it.
    std::vector<std::string> check(const packlife::Home& home, const Folder& before, const Folder& after,
                                   const Entries& afterBackup, const std::vector<std::string>& backupsBefore,
                                   const Entries& outside) {
        std::vector<std::string> problems;
        Folder real = packlife::readFolder(home.game);
        if (packlife::differences(before, real).empty()) {
            for (const std::string& b : newBackups(home, backupsBefore))
                problems.push_back("undone, and a new backup folder stays: " + b);
        } else if (packlife::differences(after, real).empty()) {
            problems = checkAfter(home, after, afterBackup, backupsBefore);
        } else {
            problems.push_back("the game folder is neither as before nor as after; against before:");
            for (const std::string& line : packlife::differences(before, real))
                problems.push_back("  " + line);
            problems.push_back("against after:");
            for (const std::string& line : packlife::differences(after, real))
                problems.push_back("  " + line);
            for (const std::string& b : newBackups(home, backupsBefore))
                for (const auto& [rel, node] : packlife::readFolder(b).entries)
                    problems.push_back("in the new backup " + b + ": " + rel + " " +
                                       packlife::describe(node));
            for (const std::string& held : testsupport::pemberoakEntries(home.game))
                problems.push_back("left in the game folder: " + held);
        }
        if (platform::fs::lstatErrno(installer::Journal::path(home.folders())) == 0)
            problems.push_back("the journal is still there");
        for (const std::string& line : packlife::differences(outside, home.outside()))
            problems.push_back("outside " + line);
        return problems;
    }

    // Kills work at each change (or commit) step in turn, then the recovery at each undo (or commit)
    // step in turn, then recovers to the end; each time from the template.
    void sweep(const std::string& what, const packlife::Home& home, const std::string& from,
               const std::function<void(const installer::StepHook&)>& work, const Folder& before,
               const Folder& after, const Entries& afterBackup) {
        // PACK_LIFE_KILL=K,U: only the run killed at step K with its recovery killed at step U.
        std::optional<std::pair<size_t, size_t>> only;
        if (const char* pair = std::getenv("PACK_LIFE_KILL"); pair && *pair) {
            char* comma = nullptr;
            size_t k = std::strtoul(pair, &comma, 10);
            only = {{k, std::strtoul(comma && *comma ? comma + 1 : comma, nullptr, 10)}};
        }
        reset(home, from);
        const std::vector<std::string> backupsBefore = home.backups();
        const Entries outside = home.outside();
        for (installer::Stage stage : {installer::Stage::change, installer::Stage::commit}) {
            const installer::Stage recoveryStage =
                stage == installer::Stage::change ? installer::Stage::undo : installer::Stage::commit;
            bool ranThrough = false, failed = false;
            for (size_t k = 0; !ranThrough && !failed && k < 2000; k = nextStep(k)) {
                bool recoveryRanThrough = false;
                for (size_t u = 0; !recoveryRanThrough && u < 2000; u = nextStep(u)) {
                    if (only && (only->first != k || only->second != u)) continue;
                    reset(home, from);
                    if (!killedAt(work, stage, k)) {
                        ranThrough = true;
                        break;
                    }
                    recoveryRanThrough =
                        !killedAt([&](const installer::StepHook& hook) { recover(home.folders(), hook); },
                                  recoveryStage, u);
                    installer::Recovery r = recover(home.folders(), {});
                    std::vector<std::string> problems =
                        check(home, before, after, afterBackup, backupsBefore, outside);
                    if (!problems.empty())
                        problems.push_back("the last recovery found " +
                                           std::to_string(static_cast<int>(r.found)) + ", kept in " +
                                           std::to_string(r.keptIn.size()) +
                                           " folders: " + (r.keptIn.empty() ? "" : r.keptIn[0]) +
                                           (r.remaining.empty() ? "" : "; remaining: " + r.remaining[0]));
                    if (r.found == installer::Recovery::Found::untrusted ||
                        r.found == installer::Recovery::Found::notUndone ||
                        r.found == installer::Recovery::Found::notCompleted)
                        problems.push_back("the recovery reports " +
                                           std::to_string(static_cast<int>(r.found)) + ": " + r.reason);
                    if (!problems.empty()) {
                        ADD_FAILURE()
                            << what << ": killed at "
                            << (stage == installer::Stage::change ? "change" : "commit") << " step " << k
                            << ", its recovery killed at step " << u << " (PACK_LIFE_KILL=" << k << "," << u
                            << " repeats it)" << joinLines(problems);
                        failed = true;  // the commit stage is still swept
                        break;
                    }
                }
            }
            if (!only && !failed) {
                EXPECT_TRUE(ranThrough) << what << ": never ran through";
            }
        }
    }

    mode_t oldUmask = 0;
    testsupport::ScopedEnv tz{"TZ", "UTC"};
};

}  // namespace

TEST_F(KillSweep, AKilledUpdateOrRestoreAndAKilledRecoveryEndBeforeOrAfter) {
    for (uint64_t seed : sweepSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::ScratchDir scratch;
        packlife::Rng rng(seed);
        packlife::Home home(scratch.path() + "/home");
        packlife::writeOutside(home);
        Pack v1 = packlife::randomPack(rng, "v1");
        Folder model = packlife::livedIn(rng, v1, home);
        packlife::writeFolder(home.game, model);
        ::setenv("TZ", "PLT-1", 1);
        installer::cleanAndPlace(packlife::inputsFor(home, v1, true), [](const installer::Progress&) {});
        packmodel::InstallResult first = packmodel::install(model, v1, true, testUmask);
        ASSERT_FALSE(first.fails);
        ASSERT_EQ(packlife::differences(first.after, packlife::readFolder(home.game)),
                  std::vector<std::string>{});
        model = first.after;
        packlife::Player player(rng, home, model);
        player.liveWith({});
        // The player keeps mods elsewhere and links to it; the update takes the link: an undo
        // must put the link back and never reach through it.
        if (model.entries.count("mods") && model.entries["mods"].kind == packmodel::Node::Kind::dir)
            player.moveOutAndLink("mods", home.root + "/mods-kept-elsewhere");

        // The update: without a kill first, then killed.
        Pack v2 = packlife::nextPack(rng, v1, "v2");
        if (std::find(v2.remove.begin(), v2.remove.end(), "mods") == v2.remove.end())
            v2.remove.push_back("mods");
        const Folder before = model;
        packmodel::InstallResult update = packmodel::install(before, v2, true, testUmask);
        ASSERT_FALSE(update.fails) << "a seed whose update goes through";
        const installer::InstallInputs in = packlife::inputsFor(home, v2, true);
        testsupport::ScratchDir beforeUpdate;
        stdfs::copy(home.root, beforeUpdate.path(),
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
        ::setenv("TZ", "PLT-2", 1);
        auto runUpdate = [&](const installer::StepHook& hook) {
            installer::cleanAndPlace(
                in, [](const installer::Progress&) {}, hook);
        };
        std::vector<std::string> backups = home.backups();
        std::vector<std::string> problems = ranToEnd(runUpdate);
        for (const std::string& line : checkAfter(home, update.after, update.backup, backups))
            problems.push_back(line);
        if (!problems.empty()) {
            ADD_FAILURE() << "the update differs from the model without a kill" << joinLines(problems);
            continue;
        }
        testsupport::ScratchDir beforeRestore;
        stdfs::copy(home.root, beforeRestore.path(),
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
        sweep("update", home, beforeUpdate.path(), runUpdate, before, update.after, update.backup);

        // Putting the update back: without a kill first, then killed.
        reset(home, beforeRestore.path());
        if (!installer::restorableBackup(home.folders())) continue;
        packmodel::RestoreResult back = packmodel::restore(update.after, before, update);
        ::setenv("TZ", "PLT-3", 1);
        auto runRestore = [&](const installer::StepHook& hook) {
            installer::restoreLast(home.folders(), hook);
        };
        backups = home.backups();
        problems = ranToEnd(runRestore);
        for (const std::string& line : checkAfter(home, back.after, back.backup, backups))
            problems.push_back(line);
        if (!problems.empty()) {
            ADD_FAILURE() << "putting back differs from the model without a kill" << joinLines(problems);
            continue;
        }
        sweep("restore", home, beforeRestore.path(), runRestore, update.after, back.after, back.backup);
    }
}
