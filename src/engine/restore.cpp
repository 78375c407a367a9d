// Putting the last installation back: its files and folders out, its backup folder's entries in.
#include "engine/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "engine/backup_folder.h"
#include "engine/install_record.h"
#include "engine/update_plan.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/run_log.h"
#include "platform/walk.h"

namespace installer {

namespace fs = platform::fs;

std::optional<std::string> restorableBackup(const Folders& folders) {
    try {
        std::optional<InstallRecord> record = currentInstallRecord(folders);
        if (!record || record->backupDir.empty() || !record->backupComplete) return std::nullopt;
        if (!backup_folder::isOwn(record->backupDir, folders.backupParent)) return std::nullopt;
        struct stat st;
        if (fs::lstatErrno(record->backupDir, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return record->backupDir;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

bool isRealDir(const std::string& path) {
    struct stat st;
    return fs::lstatErrno(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// base/rel is a folder, and so is every folder on the way from base (no link among them).
bool realDirBelow(const std::string& base, const std::string& rel) {
    std::string path = base;
    size_t from = 0;
    for (;;) {
        size_t slash = rel.find('/', from);
        path = platform::joinPath(
            path, rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (!isRealDir(path)) return false;
        if (slash == std::string::npos) return true;
        from = slash + 1;
    }
}

// rel lies at or below one of set's paths.
bool atOrBelowAny(const std::set<std::string>& set, const std::string& rel) {
    for (std::string d = rel; !d.empty() && d != "."; d = platform::parentPath(d))
        if (set.count(d)) return true;
    return false;
}

// The changes of one restore, worked out before the first is made; paths below the game folder.
class RestorePlanner {
public:
    RestorePlanner(const InstallRecord& record, const std::string& root, const std::stop_token& stop)
        : record_(record), root_(root), stop_(stop) {}

    void run() {
        // The files that installation wrote: as it wrote them they go, changed they are kept.
        for (const RecordedFile& f : record_.files) {
            platform::throwIfStopped(stop_);
            if (!f.written || !clearOnTheWay(f.path)) continue;
            const std::string path = at(f.path);
            struct stat st;
            if (fs::lstatErrno(path, &st) != 0) continue;
            bool same =
                S_ISREG(st.st_mode) && (sameFacts(f, st) || (f.size == static_cast<uint64_t>(st.st_size) &&
                                                             fileDigest(path, stop_) == f.sha256));
            if (same) {
                takeAway_.insert(f.path);
            } else {
                kept_.insert(f.path);
                ++changedWritten_;
            }
        }
        // The folders it made, deepest first: what else is in them now is the player's.
        std::vector<std::string> made;
        for (const std::string& dir : record_.madeDirs) {
            if (dir == ".")
                madeGame_ = true;  // it goes last, when nothing else is left in it
            else
                made.push_back(dir);
        }
        std::sort(made.rbegin(), made.rend());
        for (const std::string& dir : made) {
            if (!clearOnTheWay(dir) || atOrBelowAny(kept_, dir)) continue;
            const std::string path = at(dir);
            struct stat st;
            if (fs::lstatErrno(path, &st) != 0) continue;
            if (!S_ISDIR(st.st_mode)) {
                kept_.insert(dir);
                continue;
            }
            // Made anew in place of a folder the backup holds: that folder comes back into it, and
            // what the player put there since stays (unless an entry coming back needs its name).
            if (realDirBelow(record_.backupDir, dir)) continue;
            for (const std::string& name : fs::readDirNames(path)) {
                const std::string rel = dir + "/" + name;
                if (!takeAway_.count(rel) && !dropDirs_.count(rel) && !kept_.count(rel)) kept_.insert(rel);
            }
            dropDirs_.insert(dir);
            dropOrder_.push_back(dir);
        }
        // The backup folder's entries, each where it was.
        for (const std::string& name : fs::readDirNames(record_.backupDir))
            planBack(platform::joinPath(record_.backupDir, name), name);
        // An entry inside one that is kept goes with it.
        std::set<std::string> top;
        for (const std::string& rel : kept_)
            if (!atOrBelowAny(top, rel)) top.insert(rel);
        kept_ = std::move(top);
    }

    RestorePreview preview() const {
        RestorePreview p;
        p.from = record_.backupDir;
        for (const auto& [from, rel] : back_) p.putBack.push_back(rel);
        for (const std::string& rel : takeAway_)
            if (!atOrBelowAny(kept_, rel)) p.takenAway.push_back(rel);
        p.kept.assign(kept_.begin(), kept_.end());
        return p;
    }

    std::string at(const std::string& rel) const { return platform::joinPath(root_, rel); }
    const std::set<std::string>& kept() const { return kept_; }
    const std::set<std::string>& takeAway() const { return takeAway_; }
    const std::vector<std::string>& dropOrder() const { return dropOrder_; }
    const std::vector<std::pair<std::string, std::string>>& back() const { return back_; }
    size_t changedWritten() const { return changedWritten_; }
    // That installation made the game folder itself.
    bool madeGame() const { return madeGame_; }

private:
    // Whether the folders on the way to rel are real folders; one that is something else now (a
    // link the player made, a file) is kept, and nothing below it is looked at.
    bool clearOnTheWay(const std::string& rel) {
        std::vector<std::string> chain;
        for (std::string d = platform::parentPath(rel); d != "." && !d.empty(); d = platform::parentPath(d))
            chain.push_back(d);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (kept_.count(*it)) return false;
            struct stat st;
            if (fs::lstatErrno(at(*it), &st) != 0) return false;
            if (!S_ISDIR(st.st_mode)) {
                kept_.insert(*it);
                return false;
            }
        }
        return true;
    }

    // Whether something stands at rel once the installation's files and folders have gone.
    bool standsAfter(const std::string& rel) {
        if (takeAway_.count(rel) || atOrBelowAny(dropDirs_, rel) || atOrBelowAny(kept_, rel)) return false;
        return fs::lstatErrno(at(rel)) == 0;
    }

    void planBack(const std::string& from, const std::string& rel) {
        platform::throwIfStopped(stop_);
        // A folder on its way that is something else now is the player's: it is kept, and the
        // folder comes back in its place.
        clearOnTheWay(rel);
        if (!standsAfter(rel)) {
            back_.emplace_back(from, rel);
            return;
        }
        if (isRealDir(from) && isRealDir(at(rel))) {
            for (const std::string& name : fs::readDirNames(from))
                planBack(platform::joinPath(from, name), rel + "/" + name);
            return;
        }
        kept_.insert(rel);
        back_.emplace_back(from, rel);
    }

    const InstallRecord& record_;
    const std::string root_;
    const std::stop_token& stop_;
    std::set<std::string> takeAway_, kept_, dropDirs_;
    std::vector<std::string> dropOrder_;
    std::vector<std::pair<std::string, std::string>> back_;  // backup entry, where it comes back
    size_t changedWritten_ = 0;
    bool madeGame_ = false;
};

InstallRecord lastRestorable(const Folders& folders) {
    std::optional<InstallRecord> record = currentInstallRecord(folders);
    if (!record || !restorableBackup(folders)) throw platform::Error("there is no installation to put back");
    return *record;
}

// The record once the installation is put back: the one before it, for the files still as it
// recorded them.
InstallRecord recordAfterRestore(const InstallRecord& record, const std::string& root,
                                 const std::stop_token& stop) {
    InstallRecord after;
    after.game = record.game;
    after.forgeTarget = record.forgeTarget;
    after.time = static_cast<int64_t>(::time(nullptr));
    after.restored = true;
    after.dirs = record.beforeDirs;
    for (RecordedFile f : record.beforeFiles) {
        const std::string path = platform::joinPath(root, f.path);
        struct stat st;
        if (fs::lstatErrno(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!sameFacts(f, st)) {
            // Moved back (a rename changes the change time), or changed before that installation.
            if (f.size != static_cast<uint64_t>(st.st_size) || fileDigest(path, stop) != f.sha256) continue;
            if (fs::lstatErrno(path, &st) != 0) continue;
            setFacts(f, st);
        }
        after.files.push_back(std::move(f));
    }
    return after;
}

}  // namespace

RestorePreview previewRestore(const Folders& folders, const std::stop_token& stop) {
    InstallRecord record = lastRestorable(folders);
    RestorePlanner planner(record, platform::followRoot(platform::cleanPath(folders.game)), stop);
    planner.run();
    return planner.preview();
}

RestoreOutcome restoreLast(const Folders& folders, const StepHook& hook, const std::stop_token& stop) {
    const InstallRecord record = lastRestorable(folders);
    if (fs::lstatErrno(Journal::path(folders)) == 0)
        throw platform::Error("an earlier installation could not be undone; its record is " +
                              Journal::path(folders));
    const std::string game = platform::cleanPath(folders.game);
    const std::string root = platform::followRoot(game);
    RestorePlanner plan(record, root, stop);
    plan.run();
    RestoreOutcome outcome;
    outcome.from = record.backupDir;
    outcome.putBack = plan.back().size();
    outcome.takenAway = plan.preview().takenAway.size() + plan.changedWritten();

    std::optional<Journal> started;
    try {
        started.emplace(folders, std::vector<std::string>{"restore " + record.backupDir}, hook);
    } catch (const std::exception& e) {
        throw UndoneFailure(std::current_exception(), e.what(), {});
    }
    Journal& journal = *started;
    journal.run([&] {
        journal.restoreFrom(record.backupDir);
        if (!plan.kept().empty()) {
            outcome.backupDir = backup_folder::fresh(folders.backupParent);
            journal.useBackupDir(outcome.backupDir);
            journal.makeDirs(outcome.backupDir, 0775);
            for (const std::string& rel : plan.kept()) {
                platform::throwIfStopped(stop);
                const std::string to = platform::joinPath(outcome.backupDir, rel);
                journal.makeDirs(platform::parentPath(to), 0770);
                journal.move(plan.at(rel), to);
                outcome.changed.push_back(rel);
            }
        }
        for (const std::string& rel : plan.takeAway()) {
            platform::throwIfStopped(stop);
            if (!atOrBelowAny(plan.kept(), rel)) journal.remove(plan.at(rel));
        }
        for (const std::string& rel : plan.dropOrder()) {
            platform::throwIfStopped(stop);
            if (atOrBelowAny(plan.kept(), rel)) continue;
            const std::string path = plan.at(rel);
            // Empty by now; anything that came in meanwhile is not taken with it.
            if (!fs::readDirNames(path).empty()) throw platform::FsError("rmdir", path, ENOTEMPTY);
            journal.remove(path);
        }
        // The game folder itself, when the player deleted it, is made again.
        if (!plan.back().empty()) journal.makeDirs(root, 0775);
        for (const auto& [from, rel] : plan.back()) {
            platform::throwIfStopped(stop);
            const std::string to = plan.at(rel);
            journal.makeDirs(platform::parentPath(to), 0775);
            journal.moveBack(from, to);
        }
        journal.keepRecord(encodeInstallRecord(recordAfterRestore(record, root, stop)));
    });
    // A game folder that installation made, left empty, goes too: there was none before it.
    if (plan.madeGame() && plan.back().empty()) {
        try {
            if (fs::readDirNames(root).empty()) ::rmdir(root.c_str());
        } catch (const std::exception&) {
        }
    }
    platform::runlog::write(
        "restored: " + std::to_string(outcome.putBack) + " entries put back from " + outcome.from + ", " +
        std::to_string(outcome.takenAway) + " files taken away" +
        (outcome.backupDir.empty() ? "" : ", the changed ones kept in " + outcome.backupDir));
    return outcome;
}

}  // namespace installer
