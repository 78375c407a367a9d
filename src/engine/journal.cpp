#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/folders.h"
#include "engine/install_record.h"
#include "engine/journal_format.h"
#include "engine/recovery.h"
#include "platform/cancel.h"
#include "platform/copy.h"
#include "platform/path.h"
#include "platform/walk.h"

namespace installer {

namespace fs = platform::fs;
using platform::FsError;

namespace {

std::string randomToken() {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 2; ++i) {
        unsigned v = rd();
        for (int k = 0; k < 8; ++k) token += digits[(v >> (4 * k)) & 15];
    }
    return token;
}

// A held entry's name: its number, then where it came from below the game folder, "/" written as
// "%2F" (and "%" as "%25"), cut to fit a file name. Whoever finds the holding folder can tell what
// each entry was without the journal; the number keeps the names apart.
std::string heldName(const std::string& number, const std::string& from) {
    std::string name = number + "-";
    for (char c : from) {
        if (c == '%') {
            name += "%25";
        } else if (c == '/') {
            name += "%2F";
        } else {
            name += c;
        }
    }
    constexpr size_t nameMax = 255;
    if (name.size() > nameMax) name.resize(nameMax);
    return name;
}

}  // namespace

UndoneFailure::UndoneFailure(std::exception_ptr cause, const std::string& message, UndoOutcome outcome)
    : Error(message), cause_(std::move(cause)), outcome_(std::move(outcome)) {}

std::string Journal::path(const Folders& folders) { return statePath(folders.state, "install-journal"); }

Journal::Journal(const Folders& folders, const std::vector<std::string>& plan, StepHook hook)
    : folders_(folders),
      path_(path(folders)),
      gameDir_(platform::cleanPath(folders.game)),
      root_(platform::followRoot(gameDir_)),
      token_(randomToken()),
      hook_(std::move(hook)) {
    makeStateDir(folders_.state);
    file_ = fs::File(path_, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    try {
        // Exactly the owner's, whatever the umask: recovery trusts no other journal.
        if (::fchmod(file_.fd(), 0600) != 0) throw FsError("chmod", path_, errno);
        step();  // a crash here leaves an empty journal, which the next start simply removes
        add("journal", {std::to_string(journal::formatVersion), gameDir_, root_, token_});
        for (const std::string& item : plan) add("item", {item});
        flush();
        fs::syncDir(platform::parentPath(path_));  // the journal's own name must outlast a power cut
    } catch (...) {
        // No change was made: a journal that would stand in the next run's way goes.
        ::unlink(path_.c_str());
        throw;
    }
}

Journal::~Journal() = default;

void Journal::add(const std::string& op, const std::vector<std::string>& args) {
    pending_ += journal::encodeRecord({op, args});
}

void Journal::flush() {
    if (pending_.empty()) return;
    file_.writeAll(pending_.data(), pending_.size());
    file_.sync();
    pending_.clear();
}

void Journal::step() {
    if (hook_) hook_(Stage::change, steps_);
    ++steps_;
}

bool Journal::isGameFolder(const std::string& path) const {
    std::string p = platform::cleanPath(path);
    return p == gameDir_ || p == root_;
}

void Journal::useBackupDir(const std::string& dir) {
    backupDir_ = platform::cleanPath(dir);
    add("backup", {backupDir_});  // reaches the disk with the first change's records, ahead of them
}

void Journal::planHolding() {
    if (holdingPlanned_) return;
    holding_ = journal::holdingPath(root_, token_);
    add("mkdir", {holding_});
    // Made inside the game folder, so on its file system.
    struct stat st;
    if (int err = fs::statErrno(root_, &st)) throw FsError("stat", root_, err);
    holdingDev_ = st.st_dev;
    holdingPlanned_ = true;
}

void Journal::makeHolding(const std::string& heldPath) {
    if (holdingMade_ || platform::parentPath(heldPath) != holding_) return;
    flush();
    step();
    if (::mkdir(holding_.c_str(), 0700) != 0) throw FsError("mkdir", holding_, errno);
    holdingMade_ = true;
}

std::string Journal::heldPathFor(const std::string& path, dev_t dev) {
    planHolding();
    std::string n = std::to_string(names_++);
    std::string p = platform::cleanPath(path), below = p;
    for (const std::string& base : {root_, gameDir_}) {
        if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/') {
            below = p.substr(base.size() + 1);
            break;
        }
    }
    if (dev == holdingDev_) return platform::joinPath(holding_, heldName(n, below));
    // Below a linked folder on another file system: held beside itself, so still a rename.
    size_t slash = p.rfind('/');
    return platform::joinPath(platform::parentPath(path),
                              heldName(".pemberoak-" + token_ + "-held-" + n, p.substr(slash + 1)));
}

void Journal::planDirs(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string p = platform::cleanPath(path);;) {
        if (fs::statErrno(p) != ENOENT) break;  // there, or a failure that making it will report
        missing.push_back(p);
        std::string parent = platform::parentPath(p);
        if (parent == p || parent == "." || parent == "/") break;
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (recordedDirs_.insert(*it).second) add("mkdir", {*it});
    }
}

void Journal::makeDirs(const std::string& path, mode_t mode) {
    planDirs(path);
    flush();
    std::vector<std::string> missing;
    for (std::string p = platform::cleanPath(path); fs::statErrno(p) == ENOENT;) {
        missing.push_back(p);
        std::string parent = platform::parentPath(p);
        if (parent == p || parent == "." || parent == "/") break;
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        step();
        fs::mkdirAll(*it, mode);
    }
    fs::mkdirAll(path, mode);  // reports a path that cannot be a folder
}

void Journal::move(const std::string& from, const std::string& to) {
    if (isGameFolder(from)) {
        // The game folder itself never moves: the backup folder, made before cleaning, stands in
        // the way, as it does for the plain rename. Nothing to record, nothing to undo.
        throw FsError("rename", from, to, fs::lstatErrno(to) == 0 ? EEXIST : EINVAL);
    }
    if (plannedMoves_.erase({from, to}) == 0) add("move", {from, to});
    flush();
    step();
    try {
        fs::renameNoReplace(from, to);
        return;
    } catch (const FsError& e) {
        if (e.code() != EXDEV) throw;
    }
    // Another file system: copy the whole tree, make the copy durable, only then remove the
    // original. Something already at to is never copied over (nor, on undo, removed).
    if (fs::lstatErrno(to) == 0) throw FsError("rename", from, to, EEXIST);
    add("copy", {from, to});
    flush();
    step();
    platform::copyTree(from, to);
    fs::syncFileSystem(platform::parentPath(to));
    add("drop", {from, to});
    flush();
    step();
    fs::removeAllOwned(from);
}

void Journal::planMove(const std::string& from, const std::string& to) {
    if (isGameFolder(from)) return;  // never moves: move itself reports it, with nothing recorded
    if (plannedMoves_.insert({from, to}).second) add("move", {from, to});
}

void Journal::planRemove(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == ENOENT) return;
    if (err) throw FsError("lstat", path, err);
    if (isGameFolder(path) && S_ISDIR(st.st_mode)) {
        planHolding();
        for (const std::string& name : fs::readDirNames(root_)) {
            std::string entry = platform::joinPath(root_, name);
            if (entry != holding_) planRemove(entry);
        }
        return;
    }
    if (plannedHolds_.count(path)) return;
    std::string to = heldPathFor(path, st.st_dev);
    add("hold", {path, to});
    plannedHolds_[path] = to;
}

void Journal::remove(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == ENOENT) return;  // gone already, as deleting it would have found
    if (err) throw FsError("lstat", path, err);
    if (isGameFolder(path) && S_ISDIR(st.st_mode)) {
        // The holding folder lives inside the game folder, which gives up its contents instead.
        planHolding();
        for (const std::string& name : fs::readDirNames(root_)) {
            std::string entry = platform::joinPath(root_, name);
            if (entry != holding_) remove(entry);
        }
        return;
    }
    std::string to;
    if (auto planned = plannedHolds_.find(path); planned != plannedHolds_.end()) {
        to = planned->second;
        plannedHolds_.erase(planned);
    } else {
        to = heldPathFor(path, st.st_dev);
        add("hold", {path, to});
    }
    makeHolding(to);
    flush();
    step();
    fs::renameNoReplace(path, to);
}

PlannedFile Journal::planFile(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == 0 && S_ISDIR(st.st_mode)) throw FsError("open", path, EISDIR);
    if (err != 0 && err != ENOENT && err != ENOTDIR) throw FsError("lstat", path, err);
    PlannedFile p;
    p.final = path;
    p.temp = platform::joinPath(platform::parentPath(path),
                                ".pemberoak-" + token_ + "-" + std::to_string(names_++));
    if (err == 0) {
        p.held = heldPathFor(path, st.st_dev);
        p.keepsOwner = S_ISREG(st.st_mode);
        p.mode = st.st_mode & 07777;
        p.uid = st.st_uid;
        p.gid = st.st_gid;
    }
    add("place", {p.final, p.temp, p.held});
    return p;
}

fs::File Journal::create(const PlannedFile& p) {
    flush();
    step();
    // Written under its temporary name, but its failures name the file the player knows.
    fs::File file(p.temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666, p.final);
    if (p.keepsOwner) {
        // Only root may hand a file to another owner; anyone else owns what they write, as before.
        if (::fchown(file.fd(), p.uid, p.gid) != 0 && errno != EPERM) throw FsError("chown", p.final, errno);
        if (::fchmod(file.fd(), p.mode) != 0) throw FsError("chmod", p.final, errno);
    }
    return file;
}

void Journal::finish(const PlannedFile& p, fs::File& file) {
    file.close();
    if (!p.held.empty()) {
        makeHolding(p.held);
        step();
        fs::renameNoReplace(p.final, p.held);
    }
    step();
    if (::rename(p.temp.c_str(), p.final.c_str()) != 0) throw FsError("rename", p.temp, p.final, errno);
}

void Journal::restoreFrom(const std::string& dir) { add("restores", {platform::cleanPath(dir)}); }

void Journal::moveBack(const std::string& from, const std::string& to) {
    add("return", {platform::cleanPath(from), platform::cleanPath(to)});
    flush();
    step();
    fs::renameNoReplace(from, to);
}

void Journal::keepRecord(const std::string& bytes) {
    recordDigest_ = writePendingRecord(folders_.state, bytes);
}

void Journal::commit() {
    seal();
    // From here on the installation is complete; what cannot be deleted now waits for the next start.
    journal::finishCommitted(folders_, hook_);
}

void Journal::seal() {
    flush();
    // The new files' contents reach the disk before the means of undoing them goes.
    fs::syncFileSystem(fs::existingAncestor(gameDir_));
    if (!backupDir_.empty()) fs::syncFileSystem(fs::existingAncestor(backupDir_));
    // Named in the same write as the commit: the record is the new one exactly when the commit holds.
    if (!recordDigest_.empty()) add("record", {recordDigest_});
    add("commit", {});
    flush();
    file_.close();
}

UndoOutcome Journal::undo() {
    try {
        flush();
    } catch (const std::exception&) {
        // Records that never reached the disk belong to changes that were never made.
    }
    try {
        file_.close();
    } catch (const std::exception&) {
    }
    return journal::undoUnfinished(folders_, hook_);
}

void Journal::run(const std::function<void()>& work) {
    try {
        work();
        seal();  // a failure before the commit is on disk is undone like any other
    } catch (...) {
        std::exception_ptr cause = std::current_exception();
        UndoOutcome outcome = undo();
        try {
            throw;
        } catch (const platform::Cancelled&) {
            throw;  // the window is going away: a cancel stays a cancel
        } catch (const std::exception& e) {
            throw UndoneFailure(cause, e.what(), outcome);
        } catch (...) {
            throw UndoneFailure(cause, "Unknown Error", outcome);
        }
    }
    journal::finishCommitted(folders_, hook_);
}

}  // namespace installer
