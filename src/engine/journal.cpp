#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/folders.h"
#include "engine/install_record.h"
#include "engine/journal_format.h"
#include "engine/journal_kinds.h"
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

std::string Journal::path(const Folders& folders) { return statePath(folders.state, journal::fileName); }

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
        add(journal::Kind::header, {std::to_string(journal::formatVersion), gameDir_, root_, token_});
        for (const std::string& item : plan) add(journal::Kind::item, {item});
        flush();
        fs::syncDir(platform::parentPath(path_));  // the journal's own name must outlast a power cut
    } catch (...) {
        // No change was made: a journal that would stand in the next run's way goes.
        ::unlink(path_.c_str());
        throw;
    }
}

Journal::~Journal() = default;

void Journal::add(journal::Kind kind, const std::vector<std::string>& args) {
    pending_ += journal::encodeRecord({kind, args});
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
    add(journal::Kind::backup,
        {backupDir_});  // reaches the disk with the first change's records, ahead of them
}

void Journal::planHoldingFolder() {
    if (holdingFolderPlanned_) return;
    holdingFolder_ = journal::holdingFolder(root_, token_);
    add(journal::Kind::mkdir, {holdingFolder_});
    // Made inside the game folder, so on its file system.
    struct stat st;
    if (int err = fs::statErrno(root_, &st)) throw FsError("stat", root_, err);
    holdingFolderDev_ = st.st_dev;
    holdingFolderPlanned_ = true;
}

void Journal::makeHoldingFolder(const std::string& heldPath) {
    if (holdingFolderMade_ || platform::parentPath(heldPath) != holdingFolder_) return;
    flush();
    step();
    if (::mkdir(holdingFolder_.c_str(), 0700) != 0) throw FsError("mkdir", holdingFolder_, errno);
    holdingFolderMade_ = true;
}

std::string Journal::heldPathFor(const std::string& path, dev_t dev) {
    planHoldingFolder();
    std::string n = std::to_string(names_++);
    std::string p = platform::cleanPath(path), below = p;
    for (const std::string& base : {root_, gameDir_}) {
        if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/') {
            below = p.substr(base.size() + 1);
            break;
        }
    }
    if (dev == holdingFolderDev_) return platform::joinPath(holdingFolder_, heldName(n, below));
    // Below a linked folder on another file system: held beside itself, so still a rename.
    size_t slash = p.rfind('/');
    return platform::joinPath(platform::parentPath(path),
                              heldName(journal::heldBesidePrefix(token_) + n, p.substr(slash + 1)));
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
        if (recordedDirs_.insert(*it).second) add(journal::Kind::mkdir, {*it});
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
        journal::makeFolder(*it, mode);
    }
    fs::mkdirAll(path, mode);  // reports a path that cannot be a folder
}

void Journal::move(const std::string& from, const std::string& to) {
    if (isGameFolder(from)) {
        // The game folder itself never moves: the backup folder, made before cleaning, stands in
        // the way, as it does for the plain rename. Nothing to record, nothing to undo.
        throw FsError("rename", from, to, fs::lstatErrno(to) == 0 ? EEXIST : EINVAL);
    }
    if (plannedMoves_.erase({from, to}) == 0) add(journal::Kind::move, {from, to});
    flush();
    step();
    if (journal::move(from, to)) return;
    // Another file system: copy the whole tree, make the copy durable, only then remove the
    // original. Something already at to is never copied over (nor, on undo, removed).
    if (fs::lstatErrno(to) == 0) throw FsError("rename", from, to, EEXIST);
    add(journal::Kind::copy, {from, to});
    flush();
    step();
    journal::copy(from, to);
    add(journal::Kind::drop, {from, to});
    flush();
    step();
    journal::drop(from);
}

void Journal::planMove(const std::string& from, const std::string& to) {
    if (isGameFolder(from)) return;  // never moves: move itself reports it, with nothing recorded
    if (plannedMoves_.insert({from, to}).second) add(journal::Kind::move, {from, to});
}

void Journal::planRemove(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == ENOENT) return;
    if (err) throw FsError("lstat", path, err);
    if (isGameFolder(path) && S_ISDIR(st.st_mode)) {
        planHoldingFolder();
        for (const std::string& name : fs::readDirNames(root_)) {
            std::string entry = platform::joinPath(root_, name);
            if (entry != holdingFolder_) planRemove(entry);
        }
        return;
    }
    if (plannedHolds_.count(path)) return;
    std::string to = heldPathFor(path, st.st_dev);
    add(journal::Kind::hold, {path, to});
    plannedHolds_[path] = to;
}

void Journal::remove(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == ENOENT) return;  // gone already, as deleting it would have found
    if (err) throw FsError("lstat", path, err);
    if (isGameFolder(path) && S_ISDIR(st.st_mode)) {
        // The holding folder lives inside the game folder, which gives up its contents instead.
        planHoldingFolder();
        for (const std::string& name : fs::readDirNames(root_)) {
            std::string entry = platform::joinPath(root_, name);
            if (entry != holdingFolder_) remove(entry);
        }
        return;
    }
    std::string to;
    if (auto planned = plannedHolds_.find(path); planned != plannedHolds_.end()) {
        to = planned->second;
        plannedHolds_.erase(planned);
    } else {
        to = heldPathFor(path, st.st_dev);
        add(journal::Kind::hold, {path, to});
    }
    makeHoldingFolder(to);
    flush();
    step();
    journal::hold(path, to);
}

PlannedFile Journal::planFile(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == 0 && S_ISDIR(st.st_mode)) throw FsError("open", path, EISDIR);
    if (err != 0 && err != ENOENT && err != ENOTDIR) throw FsError("lstat", path, err);
    PlannedFile p;
    p.final = path;
    p.temp = platform::joinPath(platform::parentPath(path),
                                journal::tempPrefix(token_) + std::to_string(names_++));
    if (err == 0) {
        p.held = heldPathFor(path, st.st_dev);
        p.keepsOwner = S_ISREG(st.st_mode);
        p.mode = st.st_mode & 07777;
        p.uid = st.st_uid;
        p.gid = st.st_gid;
    }
    add(journal::Kind::place, {p.final, p.temp, p.held});
    return p;
}

fs::File Journal::create(const PlannedFile& p) {
    flush();
    step();
    return journal::createTemp(p);
}

void Journal::finish(const PlannedFile& p, fs::File& file) {
    file.close();
    if (!p.held.empty()) {
        makeHoldingFolder(p.held);
        step();
        journal::hold(p.final, p.held);
    }
    step();
    journal::place(p.temp, p.final);
}

void Journal::restoreFrom(const std::string& dir) {
    add(journal::Kind::restores, {platform::cleanPath(dir)});
}

void Journal::moveBack(const std::string& from, const std::string& to) {
    const std::string a = platform::cleanPath(from), b = platform::cleanPath(to);
    add(journal::Kind::moveBack, {a, b});
    flush();
    step();
    if (journal::moveBack(a, b)) return;
    // Another file system: a copy, made durable; the backup folder's original goes at the commit.
    if (fs::lstatErrno(b) == 0) throw FsError("rename", a, b, EEXIST);
    add(journal::Kind::copyBack, {a, b});
    flush();
    step();
    journal::copyBack(a, b);
}

std::vector<std::string> Journal::madeDirs() const {
    std::vector<std::string> out;
    for (const std::string& dir : recordedDirs_) {
        if (!holdingFolder_.empty() && journal::inside(holdingFolder_, dir)) continue;
        if (dir == root_ || dir == gameDir_) {
            out.push_back(".");  // the game folder itself
            continue;
        }
        for (const std::string& base : {root_, gameDir_}) {
            if (dir.size() > base.size() && journal::inside(base, dir)) {
                out.push_back(dir.substr(base == "/" ? 1 : base.size() + 1));
                break;
            }
        }
    }
    return out;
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
    if (!recordDigest_.empty()) add(journal::Kind::record, {recordDigest_});
    add(journal::Kind::commit, {});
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
