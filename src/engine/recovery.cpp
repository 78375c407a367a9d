#include "engine/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <set>

#include "engine/backup_folder.h"
#include "engine/folders.h"
#include "engine/install_record.h"
#include "engine/journal_format.h"
#include "engine/journal_kinds.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/run_log.h"
#include "platform/walk.h"

namespace installer {

namespace fs = platform::fs;
using platform::FsError;

namespace {

// A journal longer than this is not one the installer wrote (12,000 archive entries take ~5 MiB).
constexpr off_t journalSizeLimit = off_t{256} << 20;

using journal::exists;
using journal::inside;
using journal::Kind;
using journal::unlinkIfThere;

bool undoable(Kind kind) { return journal::definition(kind).undo != nullptr; }

// Whether a failure may pass without the journal changing: a full disk, a read-only or busy file
// system, an I/O error, a shortage. A journal stopped by one is kept and tried again.
bool canPass(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FsError& e) {
        switch (e.code()) {
            case ENOSPC:
            case EDQUOT:
            case EROFS:
            case EBUSY:
            case ETXTBSY:
            case EIO:
            case EAGAIN:
            case EINTR:
            case ENOMEM:
            case EMFILE:
            case ENFILE:
            case ESTALE:
            case ETIMEDOUT:
            case ENOTCONN:
            case EHOSTDOWN:
                return true;
            default:
                return false;
        }
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string messageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown Error";
    }
}

bool cleanAndPlain(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos || platform::cleanPath(path) != path)
        return false;
    size_t from = 0;
    for (;;) {
        size_t slash = path.find('/', from);
        if (path.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0)
            return false;
        if (slash == std::string::npos) return true;
        from = slash + 1;
    }
}

bool isToken(const std::string& s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A journal read back and found to be the installer's own, with the folders it may touch.
struct Trusted : journal::Scope {
    std::vector<journal::Record> records;
    std::set<size_t> undone;
    bool committed = false;
    size_t length = 0;   // bytes of whole records; a torn tail after them is cut off before appending
    std::string record;  // the digest of the installation record the commit makes current
};

struct Reading {
    // unreadable: open or read failed in a way that may pass (an I/O error, a busy file system)
    enum Kind { missing, empty, untrusted, unreadable, ok } kind = missing;
    std::string why;
    Trusted journal;
};

// Checks one record's paths against the folders the run may touch (what the journal said
// before it): each kind's own rule.
std::string confine(const journal::Record& r, const Trusted& j) {
    for (const std::string& a : r.args) {
        if (!a.empty() && !cleanAndPlain(a)) return "a path that is not plain: " + a;
    }
    const journal::Definition& kind = journal::definition(r.kind);
    if (!kind.confined || kind.confined(r.args, j)) return "";
    return "a change outside the folders it may touch: " + std::string(kind.name) + " " +
           (r.args.empty() ? "" : r.args[0]);
}

// Why the records are not a journal of the game folder of folders; empty when they are. Fills j.
std::string check(std::vector<journal::Record> records, Trusted& j, const Folders& folders) {
    if (records.empty() || records[0].kind != Kind::header) return "it does not begin with its header";
    const auto& head = records[0].args;
    if (head[0] != std::to_string(journal::formatVersion)) return "it has format " + head[0];
    j.game = head[1];
    j.root = head[2];
    j.token = head[3];
    if (!isToken(j.token)) return "its token is malformed";
    if (!cleanAndPlain(j.game) || !cleanAndPlain(j.root)) return "its game folder is not a plain path";
    const std::string game = platform::cleanPath(folders.game);
    if (j.game != game) return "it belongs to another game folder (" + j.game + ")";
    if (j.root != j.game && j.root != platform::followRoot(game))
        return "the game folder now leads elsewhere";
    // The folders a run may make for its backup folder lie below the home folder.
    j.home = platform::parentPath(platform::parentPath(platform::cleanPath(folders.backupParent)));
    for (size_t i = 1; i < records.size(); ++i) {
        const journal::Record& r = records[i];
        if (r.kind == Kind::header) return "it has a second header";
        if (j.committed) return "it has records after its commit";
        if (r.kind == Kind::backup) {
            if (!j.backup.empty()) return "it names two backup folders";
            j.backup = r.args[0];
            if (!cleanAndPlain(j.backup) || !backup_folder::isOwn(j.backup, folders.backupParent))
                return "its backup folder is not one of the installer's: " + j.backup;
        } else if (r.kind == Kind::undone) {
            const std::string& n = r.args[0];
            size_t k = 0;
            if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos ||
                (k = std::stoul(n)) >= i || !undoable(records[k].kind))
                return "it marks a record as undone that cannot be";
            j.undone.insert(k);
        } else if (r.kind == Kind::restores) {
            if (!j.restoring.empty()) return "it names two backup folders to put back";
            j.restoring = r.args[0];
            if (!cleanAndPlain(j.restoring) || !backup_folder::isOwn(j.restoring, folders.backupParent))
                return "the folder it puts back is not one of the installer's: " + j.restoring;
        } else if (r.kind == Kind::record) {
            if (!j.record.empty() || r.args[0].size() != 64 ||
                r.args[0].find_first_not_of("0123456789abcdef") != std::string::npos)
                return "its installation record is malformed";
            j.record = r.args[0];
        } else if (r.kind == Kind::commit) {
            if (!j.undone.empty()) return "it was undone and committed";
            j.committed = true;
        }
        // Each change is judged by what the journal said before it (its backup folder among that).
        if (std::string why = confine(r, j); !why.empty()) return why;
    }
    j.records = std::move(records);
    return "";
}

// Reads the journal at path and decides whether it can be trusted as one of a run on folders.
Reading readJournal(const std::string& path, const Folders& folders) {
    Reading out;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.kind = canPass(std::make_exception_ptr(FsError("open", path, errno))) ? Reading::unreadable
                                                                                  : Reading::untrusted;
        out.why = errno == ELOOP ? "it is a symbolic link" : FsError("open", path, errno).what();
        return out;
    }
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = FsError("stat", path, errno).what();
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "it is not owned by the user";
    } else if ((st.st_mode & 07777) != 0600) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("its mode is ") + mode + ", not 0600";
    } else if (st.st_size > journalSizeLimit) {
        why = "it is too large";
    }
    std::string text;
    if (why.empty()) {
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                FsError failure("read", path, errno);
                why = failure.what();
                if (canPass(std::make_exception_ptr(failure))) out.kind = Reading::unreadable;
                break;
            }
            if (got == 0) break;
            text.append(buffer, static_cast<size_t>(got));
            if (text.size() > static_cast<size_t>(journalSizeLimit)) {
                why = "it is too large";
                break;
            }
        }
    }
    ::close(fd);
    if (!why.empty()) {
        if (out.kind != Reading::unreadable) out.kind = Reading::untrusted;
        out.why = why;
        return out;
    }
    journal::Parsed parsed = journal::parse(text);
    if (!parsed.damage.empty()) {
        out.kind = Reading::untrusted;
        out.why = "it is damaged (" + parsed.damage + ")";
        return out;
    }
    if (parsed.records.empty()) {
        // Cut short before its header was whole: that run changed nothing.
        out.kind = Reading::empty;
        return out;
    }
    out.journal.length = parsed.length;
    if (std::string bad = check(std::move(parsed.records), out.journal, folders); !bad.empty()) {
        out.kind = Reading::untrusted;
        out.why = bad;
        return out;
    }
    out.kind = Reading::ok;
    return out;
}

std::vector<std::string> keptIn(const Trusted& j) {
    std::vector<std::string> out;
    if (!j.root.empty() && !j.token.empty() && exists(journal::holdingFolder(j.root, j.token)))
        out.push_back(journal::holdingFolder(j.root, j.token));
    if (!j.backup.empty() && exists(j.backup)) out.push_back(j.backup);
    if (out.empty() && !j.game.empty()) out.push_back(j.game);
    return out;
}

// What a finished run held and must delete: held entries (replaced files among them), the
// holding folder.
std::vector<std::string> heldEntries(const Trusted& j) {
    std::vector<std::string> out;
    for (const journal::Record& r : j.records) {
        const std::vector<journal::Arg>& args = journal::definition(r.kind).args;
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i] == journal::Arg::held && !r.args[i].empty()) out.push_back(r.args[i]);
    }
    out.push_back(journal::holdingFolder(j.root, j.token));
    return out;
}

// Deletes them all; raises the first failure after trying every one.
void deleteHeld(const Trusted& j, const Folders& folders, const StepHook& hook) {
    std::exception_ptr first;
    size_t n = 0;
    if (!j.record.empty()) {
        // The commit makes the run's record current; done again until the journal goes.
        if (hook) hook(Stage::commit, n++);
        installPendingRecord(folders.state, j.record);
    }
    std::vector<std::string> done = heldEntries(j);
    // A restore's earlier backup folder: all of it is back in the game folder (moved, or copied
    // across file systems).
    if (!j.restoring.empty()) done.push_back(j.restoring);
    for (const std::string& path : done) {
        try {
            if (hook) hook(Stage::commit, n++);
            fs::removeAllOwned(path);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// What a change that could not be undone left where: the entry's name, where it is now, why.
std::string whereIs(const journal::Record& r, const std::string& why) {
    return journal::definition(r.kind).whereIs(r.args) + " (" + why + ")";
}

// The undo's marks: appended in batches and flushed together, as every undo is safe to repeat. A
// mark that cannot be written stops the marking: the journal is cut back to its last whole record
// and the next start repeats what is not marked.
class Marks {
public:
    Marks(const std::string& path, size_t length) {
        try {
            out_ = fs::File(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            // A record cut short belongs to a change never made; the marks go after the whole ones.
            if (::ftruncate(out_.fd(), static_cast<off_t>(length)) != 0)
                throw FsError("truncate", path, errno);
            length_ = length;
        } catch (const std::exception&) {
            broken_ = true;
        }
    }
    // Marks the change undone, its paths among those the pending marks cover.
    void add(size_t record, const std::vector<std::string>& paths) {
        pending_ += journal::encodeRecord({Kind::undone, {std::to_string(record)}});
        for (const std::string& p : paths)
            if (!p.empty()) pendingPaths_.insert(p);
        if (++count_ % batch == 0) flush();
    }
    // Before an older change on the same paths as a newer one whose mark is still pending is
    // undone: that mark reaches the disk first. Repeated after a kill, the newer change's undo
    // would otherwise meet what the older one put back, and take it for its own.
    // False when those marks cannot be written: the older change must then wait for a later start.
    bool flushIfOverlaps(const std::vector<std::string>& paths) {
        if (pendingPaths_.empty()) return true;
        for (const std::string& p : paths) {
            if (p.empty()) continue;
            // p, one of its folders, or something below it.
            bool overlaps = false;
            for (std::string d = p; !overlaps; d = platform::parentPath(d)) {
                overlaps = pendingPaths_.count(d) != 0;
                if (d == "/" || d == "." || d.empty()) break;
            }
            auto below = pendingPaths_.lower_bound(p + "/");
            overlaps = overlaps || (below != pendingPaths_.end() && inside(p, *below));
            if (overlaps) {
                flush();
                return !broken_;
            }
        }
        return true;
    }
    void flush() {
        if (broken_ || pending_.empty()) return;
        try {
            out_.writeAll(pending_.data(), pending_.size());
            out_.sync();
            length_ += pending_.size();
        } catch (const std::exception&) {
            // Whatever part of the batch reached the file is cut off again, if the file lets us.
            (void)::ftruncate(out_.fd(), static_cast<off_t>(length_));
            broken_ = true;
        }
        pending_.clear();
        pendingPaths_.clear();
    }
    void close() {
        flush();
        try {
            if (out_.isOpen()) out_.close();
        } catch (const std::exception&) {
        }
    }

private:
    static constexpr size_t batch = 256;
    fs::File out_;
    std::string pending_;
    std::set<std::string> pendingPaths_;
    size_t count_ = 0;
    size_t length_ = 0;
    bool broken_ = false;
};

// What one undo of a journal left.
struct UndoPass {
    std::vector<std::string> remaining;  // what could not be put back, and where it is
    bool canPass = false;                // one of those failures may pass: try again later
};

// Undoes every change not yet undone and marks each on disk, then deletes the journal. A change
// that cannot be undone is reported and the undo goes on with the older ones; the journal then
// stays. The temporary files of unfinished placements go first, so that the undo never needs more
// space than the run left.
UndoPass undoAll(const std::string& path, const Trusted& j, const StepHook& hook) {
    UndoPass pass;
    std::vector<std::string> failedPaths;
    auto failed = [&](const journal::Record& r, std::exception_ptr failure) {
        for (const std::string& p : r.args)
            if (!p.empty()) failedPaths.push_back(p);  // where the entry was, and is
        pass.remaining.push_back(whereIs(r, messageOf(failure)));
        pass.canPass = pass.canPass || canPass(failure);
    };
    auto waits = [&](const journal::Record& r) {
        for (const std::string& a : r.args) {
            if (a.empty()) continue;
            for (const std::string& p : failedPaths)
                if (inside(a, p) || inside(p, a)) return true;
        }
        return false;
    };
    std::set<size_t> tempWasThere;
    size_t n = 0;
    for (size_t i = j.records.size(); i-- > 0;) {
        const journal::Record& r = j.records[i];
        if (r.kind != Kind::place || j.undone.count(i) || !exists(r.args[1])) continue;
        tempWasThere.insert(i);
        try {
            if (hook) hook(Stage::undo, n++);
            unlinkIfThere(r.args[1]);
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            failed(r, std::current_exception());  // its record waits, and the journal stays
        }
    }
    Marks marks(path, j.length);
    for (size_t i = j.records.size(); i-- > 0;) {
        const journal::Record& r = j.records[i];
        if (!undoable(r.kind) || j.undone.count(i)) continue;
        // An older change on the same paths as one that could not be undone waits for it: undone
        // out of order it could lose what the newer one left (a copy whose original is gone).
        if (waits(r)) {
            for (const std::string& p : r.args)
                if (!p.empty()) failedPaths.push_back(p);
            continue;
        }
        try {
            if (!marks.flushIfOverlaps(r.args))
                throw FsError("write", path, ENOSPC);  // the marks before it could not be kept
            if (hook) hook(Stage::undo, n++);
            journal::definition(r.kind).undo(r.args, tempWasThere.count(i) != 0);
            marks.add(i, r.args);
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            failed(r, std::current_exception());
        }
    }
    marks.close();
    if (!pass.remaining.empty()) return pass;
    try {
        unlinkIfThere(path);
    } catch (...) {
        pass.remaining.push_back(messageOf(std::current_exception()));
        pass.canPass = true;  // every change is undone: repeating them is harmless
    }
    return pass;
}

// Renames the journal out of the way, keeping it for inspection; empty when it cannot be moved.
std::string setAside(const std::string& path) {
    std::string base = path + ".set-aside-" + platform::localTimeStamp();
    for (int n = 1; n < 100; ++n) {
        std::string to = n == 1 ? base : base + "-" + std::to_string(n);
        try {
            fs::renameNoReplace(path, to);
            return to;
        } catch (const FsError& e) {
            if (e.code() != EEXIST) return "";
        }
    }
    return "";
}

}  // namespace

namespace journal {

UndoOutcome undoUnfinished(const Folders& folders, const StepHook& hook) {
    const std::string path = statePath(folders.state, journal::fileName);
    Reading reading = readJournal(path, folders);
    if (reading.kind == Reading::missing) return {};
    if (reading.kind == Reading::empty) {
        try {
            unlinkIfThere(path);
        } catch (const std::exception&) {
        }
        return {};
    }
    if (reading.kind == Reading::untrusted || reading.kind == Reading::unreadable)
        return {false, {platform::cleanPath(folders.game)}, {reading.why}};
    if (reading.journal.committed) {
        // The commit was recorded after all: the run is complete, only its clean-up is left.
        finishCommitted(folders, hook);
        return {};
    }
    UndoPass pass = undoAll(path, reading.journal, hook);
    if (pass.remaining.empty()) return {};
    return {false, keptIn(reading.journal), pass.remaining};
}

void finishCommitted(const Folders& folders, const StepHook& hook) noexcept {
    try {
        const std::string path = statePath(folders.state, journal::fileName);
        Reading reading = readJournal(path, folders);
        if (reading.kind != Reading::ok || !reading.journal.committed) return;
        deleteHeld(reading.journal, folders, hook);
        unlinkIfThere(path);
    } catch (...) {
        // The installation is complete; the next start deletes what is left.
    }
}

}  // namespace journal

namespace {
Recovery recover(const std::string& path, const Folders& folders, const StepHook& hook);
}  // namespace

std::optional<platform::FileLock> lockInstaller(const Folders& folders) {
    makeStateDir(folders.state);
    return platform::FileLock::tryAcquire(statePath(folders.state, "lock"));
}

namespace {

// What the start did with an earlier run's journal, in the run's log: what is where when not all of
// it could be undone.
void logRecovery(const Recovery& r) {
    if (r.found == Recovery::Found::nothing) return;
    static const char* const names[] = {"nothing",   "restored",   "completed",
                                        "untrusted", "not undone", "not completed"};
    std::string line = std::string("earlier installation: ") + names[static_cast<int>(r.found)];
    if (!r.reason.empty()) line += " (" + r.reason + ")";
    if (!r.setAsideAs.empty()) line += "; its journal was set aside as " + r.setAsideAs;
    if (r.triesAgain) line += "; its journal is kept for the next start";
    platform::runlog::write(line, true);
    for (const std::string& what : r.remaining) platform::runlog::write("  not put back: " + what, true);
    for (const std::string& where : r.keptIn) platform::runlog::write("  kept in: " + where, true);
}

Recovery recoverLogged(const std::string& path, const Folders& folders, const StepHook& hook) {
    Recovery out = recover(path, folders, hook);
    logRecovery(out);
    return out;
}

}  // namespace

Recovery recoverJournal(const Folders& folders, const platform::FileLock&, const StepHook& hook) {
    const std::string path = statePath(folders.state, journal::fileName);
    Recovery out;
    try {
        return recoverLogged(path, folders, hook);
    } catch (const std::exception& e) {
        // Whatever went wrong, the journal is not left in the way of every later installation,
        // unless what went wrong may pass: then the next start tries again.
        out.found = Recovery::Found::untrusted;
        out.reason = e.what();
        if (canPass(std::current_exception())) {
            out.found = Recovery::Found::notUndone;
            out.keptIn = {platform::cleanPath(folders.game)};
            out.remaining = {e.what()};
            out.triesAgain = true;
        } else {
            out.setAsideAs = setAside(path);
        }
        logRecovery(out);
        return out;
    }
}

namespace {

Recovery recover(const std::string& path, const Folders& folders, const StepHook& hook) {
    Recovery out;
    Reading reading = readJournal(path, folders);
    switch (reading.kind) {
        case Reading::missing:
            return out;
        case Reading::empty:
            unlinkIfThere(path);
            return out;
        case Reading::untrusted:
            out.found = Recovery::Found::untrusted;
            out.reason = reading.why;
            out.setAsideAs = setAside(path);
            return out;
        case Reading::unreadable:
            // A journal that cannot be read now may be read later: it stays where it is.
            out.found = Recovery::Found::notUndone;
            out.keptIn = {platform::cleanPath(folders.game)};
            out.remaining = {reading.why};
            out.triesAgain = true;
            return out;
        case Reading::ok:
            break;
    }
    const Trusted& j = reading.journal;
    if (j.committed) {
        try {
            deleteHeld(j, folders, hook);
            unlinkIfThere(path);
            out.found = Recovery::Found::completed;
            platform::runlog::write("start: the last installation into " + j.game +
                                    " had been committed; it was completed (entries it held, deleted: " +
                                    std::to_string(heldEntries(j).size()) + ")");
        } catch (const std::exception&) {
            out.found = Recovery::Found::notCompleted;
            const std::string holdingFolder = journal::holdingFolder(j.root, j.token);
            for (const std::string& p : heldEntries(j))
                if (exists(p) && (p == holdingFolder || !inside(holdingFolder, p))) out.keptIn.push_back(p);
            out.triesAgain = canPass(std::current_exception());
            if (!out.triesAgain) out.setAsideAs = setAside(path);
        }
        return out;
    }
    UndoPass pass = undoAll(path, j, hook);
    if (pass.remaining.empty()) {
        out.found = Recovery::Found::restored;
        platform::runlog::write("start: the interrupted installation into " + j.game + " was undone (" +
                                std::to_string(j.records.size()) + " records of its journal)");
        return out;
    }
    out.found = Recovery::Found::notUndone;
    out.keptIn = keptIn(j);
    out.remaining = pass.remaining;
    // Kept while a failure may pass; set aside only when the next start could do no more.
    out.triesAgain = pass.canPass;
    if (!out.triesAgain) out.setAsideAs = setAside(path);
    return out;
}

}  // namespace

}  // namespace installer
