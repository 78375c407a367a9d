#include "engine/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "engine/install_record.h"
#include "engine/update_plan.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/run_log.h"

namespace installer {

namespace fs = platform::fs;

std::optional<std::string> restorableBackup(const Folders& folders) {
    try {
        std::optional<InstallRecord> record = currentInstallRecord(folders);
        if (!record || record->backupDir.empty()) return std::nullopt;
        // Only one of the installer's own backup folders, where this installer makes them.
        if (platform::parentPath(record->backupDir) != platform::cleanPath(folders.backupParent))
            return std::nullopt;
        struct stat st;
        if (fs::lstatErrno(record->backupDir, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return record->backupDir;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The changes of one restore, worked out before the first is made.
struct RestorePlan {
    std::vector<std::string> unchanged;  // the installation's files as it placed them: taken away
    std::vector<std::string>
        changed;  // changed since, or in the way of an entry put back: into the new backup
    std::vector<std::pair<std::string, std::string>> back;  // backup entry -> its place in the game folder
};

bool isDir(const std::string& path) {
    struct stat st;
    return fs::lstatErrno(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Matches the backup's entry at from (rel below both folders) with the game folder, after the
// installation's files have gone: a folder on both sides is matched entry by entry.
void planBack(const std::string& from, const std::string& game, const std::string& rel,
              const std::set<std::string>& going, RestorePlan& plan) {
    const std::string to = platform::joinPath(game, rel);
    if (going.count(to) || fs::lstatErrno(to) == ENOENT) {
        plan.back.emplace_back(from, to);
        return;
    }
    if (isDir(from) && isDir(to)) {
        for (const std::string& name : fs::readDirNames(from))
            planBack(platform::joinPath(from, name), game, rel + "/" + name, going, plan);
        return;
    }
    // Something else stands there now: it is kept in the new backup, and the old entry comes back.
    plan.changed.push_back(to);
    plan.back.emplace_back(from, to);
}

RestorePlan planRestore(const InstallRecord& record, const std::string& game, const std::stop_token& stop) {
    RestorePlan plan;
    std::set<std::string> going;
    for (const RecordedFile& f : record.files) {
        platform::throwIfStopped(stop);
        if (!f.written) continue;  // it was there before that installation, as it is
        const std::string path = platform::joinPath(game, f.path);
        struct stat st;
        if (fs::lstatErrno(path, &st) != 0) continue;
        bool same = S_ISREG(st.st_mode) &&
                    (sameFacts(f, st) ||
                     (f.size == static_cast<uint64_t>(st.st_size) && fileDigest(path, stop) == f.sha256));
        (same ? plan.unchanged : plan.changed).push_back(path);
        going.insert(path);
    }
    for (const std::string& name : fs::readDirNames(record.backupDir))
        planBack(platform::joinPath(record.backupDir, name), game, name, going, plan);
    return plan;
}

// Deletes the folders left empty below dir, dir included; files are never touched.
void removeEmptyFolders(const std::string& dir) {
    if (!isDir(dir)) return;
    try {
        for (const std::string& name : fs::readDirNames(dir))
            removeEmptyFolders(platform::joinPath(dir, name));
    } catch (const std::exception&) {
        return;
    }
    ::rmdir(dir.c_str());
}

// A backup folder name of its own: the one being emptied may carry this very second's name.
std::string newBackupDir(const std::string& parent) {
    for (int tries = 0;; ++tries) {
        std::string dir = platform::joinPath(parent, "minecraft-backup-" + platform::localTimeStamp());
        if (fs::lstatErrno(dir) == ENOENT || tries == 30) return dir;
        ::usleep(100 * 1000);  // the next second gives the next name
    }
}

}  // namespace

RestoreOutcome restoreLast(const Folders& folders, const StepHook& hook, const std::stop_token& stop) {
    std::optional<InstallRecord> record = currentInstallRecord(folders);
    if (!record || !restorableBackup(folders)) throw platform::Error("there is no installation to put back");
    if (fs::lstatErrno(Journal::path(folders)) == 0)
        throw platform::Error("an earlier installation could not be undone; its record is " +
                              Journal::path(folders));
    const std::string game = platform::cleanPath(folders.game);
    RestorePlan plan = planRestore(*record, game, stop);
    RestoreOutcome outcome;
    outcome.from = record->backupDir;
    outcome.putBack = plan.back.size();
    outcome.takenAway = plan.unchanged.size() + plan.changed.size();

    std::optional<Journal> started;
    try {
        started.emplace(folders, std::vector<std::string>{"restore " + record->backupDir}, hook);
    } catch (const std::exception& e) {
        throw UndoneFailure(std::current_exception(), e.what(), {});
    }
    Journal& journal = *started;
    journal.run([&] {
        journal.restoreFrom(record->backupDir);
        if (!plan.changed.empty()) {
            outcome.backupDir = newBackupDir(folders.backupParent);
            journal.useBackupDir(outcome.backupDir);
            journal.makeDirs(outcome.backupDir, 0775);
            for (const std::string& path : plan.changed) {
                platform::throwIfStopped(stop);
                if (fs::lstatErrno(path) == ENOENT) continue;
                const std::string rel = path.substr(game.size() + 1);
                const std::string to = platform::joinPath(outcome.backupDir, rel);
                journal.makeDirs(platform::parentPath(to), 0770);
                journal.move(path, to);
                outcome.changed.push_back(rel);
            }
        }
        for (const std::string& path : plan.unchanged) {
            platform::throwIfStopped(stop);
            journal.remove(path);
        }
        for (const auto& [from, to] : plan.back) {
            platform::throwIfStopped(stop);
            journal.moveBack(from, to);
        }
        InstallRecord after;
        after.game = game;
        after.forgeTarget = record->forgeTarget;
        after.time = static_cast<int64_t>(::time(nullptr));
        after.restored = true;
        journal.keepRecord(encodeInstallRecord(after));
    });
    removeEmptyFolders(outcome.from);
    platform::runlog::write(
        "restored: " + std::to_string(outcome.putBack) + " entries put back from " + outcome.from + ", " +
        std::to_string(outcome.takenAway) + " files taken away" +
        (outcome.backupDir.empty() ? "" : ", the changed ones kept in " + outcome.backupDir));
    return outcome;
}

}  // namespace installer
