#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/folders.h"
#include "platform/cancel.h"
#include "platform/copy.h"
#include "platform/path.h"

namespace installer {

namespace fs = platform::fs;
using platform::FsError;

namespace {

// One change per line: "op<TAB>arg<TAB>...<TAB>$<LF>". The "$" ends a whole record, so a line cut
// short by a power cut is known for what it is; tabs, line feeds and "%" in paths are escaped.
constexpr char endMark[] = "$";

std::string encode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '%') {
            out += "%25";
        } else if (c == '\t') {
            out += "%09";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

std::string decode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            std::string hex = s.substr(i + 1, 2);
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string line(const std::string& op, const std::vector<std::string>& args) {
    std::string out = op;
    for (const std::string& a : args) out += "\t" + encode(a);
    out += "\t";
    out += endMark;
    out += "\n";
    return out;
}

struct Record {
    std::string op;
    std::vector<std::string> args;
    bool valid = false;
};

// The journal as read back from disk.
struct State {
    std::vector<Record> records;  // every line, numbered from 0; damaged ones are not valid
    std::set<size_t> undone;
    bool committed = false;
    bool endsInNewline = true;
    std::string game, backup, token;
};

size_t argCount(const std::string& op) {
    if (op == "journal") return 3;
    if (op == "item" || op == "mkdir" || op == "backup" || op == "undone") return 1;
    if (op == "move" || op == "copy" || op == "drop" || op == "hold") return 2;
    if (op == "place") return 3;
    if (op == "commit") return 0;
    return static_cast<size_t>(-1);
}

State readState(const std::string& path) {
    fs::File f = fs::File::openRead(path);
    std::string text;
    char buffer[1 << 16];
    while (size_t got = f.read(buffer, sizeof buffer)) text.append(buffer, got);
    State st;
    st.endsInNewline = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // cut short: its change was never made
        std::vector<std::string> fields;
        size_t from = start;
        for (;;) {
            size_t tab = text.find('\t', from);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(from, end - from));
                break;
            }
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        start = end + 1;
        Record r;
        if (fields.size() >= 2 && fields.back() == endMark && argCount(fields[0]) == fields.size() - 2) {
            r.op = fields[0];
            try {
                for (size_t i = 1; i + 1 < fields.size(); ++i) r.args.push_back(decode(fields[i]));
                r.valid = true;
            } catch (const std::exception&) {
                r.valid = false;
            }
        }
        if (r.valid) {
            if (r.op == "journal") {
                st.game = r.args[1];
                st.token = r.args[2];
            } else if (r.op == "backup") {
                st.backup = r.args[0];
            } else if (r.op == "undone") {
                st.undone.insert(std::stoul(r.args[0]));
            } else if (r.op == "commit") {
                st.committed = true;
            }
        }
        st.records.push_back(std::move(r));
    }
    if (st.game.empty()) throw platform::Error("the installation journal " + path + " is damaged");
    return st;
}

std::string holdingPath(const std::string& game, const std::string& token) {
    return platform::joinPath(game, ".pemberoak-holding-" + token);
}

bool exists(const std::string& path) { return fs::lstatErrno(path) == 0; }

void unlinkIfThere(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw FsError("unlinkat", path, errno);
}

// Puts one change back. Each is safe to repeat, so a run of undo that is itself interrupted
// can be taken up again at the change it was undoing.
void undoRecord(const Record& r) {
    const auto& a = r.args;
    if (r.op == "mkdir") {
        // Not there, or not ours to remove (a file took the name): nothing to undo.
        if (::rmdir(a[0].c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            throw FsError("rmdir", a[0], errno);
    } else if (r.op == "move" || r.op == "hold") {
        if (fs::lstatErrno(a[1]) == ENOENT) return;  // never moved
        fs::renameNoReplace(a[1], a[0]);
    } else if (r.op == "copy") {
        fs::removeAll(a[1]);  // the copy was not complete; the original is untouched
    } else if (r.op == "drop") {
        // The copy is complete; what is left of the original goes, and the copy comes back.
        fs::removeAll(a[0]);
        platform::copyTree(a[1], a[0]);
    } else if (r.op == "place") {
        const std::string &final = a[0], &temp = a[1], &held = a[2];
        unlinkIfThere(temp);
        if (held.empty()) {
            unlinkIfThere(final);  // nothing was there before
        } else if (exists(held)) {
            unlinkIfThere(final);
            fs::renameNoReplace(held, final);
        }
        // else: the old file was never moved and still sits at final.
    }
}

std::vector<std::string> keptIn(const State& st) {
    std::vector<std::string> out;
    if (!st.game.empty() && !st.token.empty() && exists(holdingPath(st.game, st.token)))
        out.push_back(holdingPath(st.game, st.token));
    if (!st.backup.empty() && exists(st.backup)) out.push_back(st.backup);
    if (out.empty() && !st.game.empty()) out.push_back(st.game);
    return out;
}

// Deletes what a finished run held, then the journal.
void finishCommit(const State& st, const std::string& path) {
    for (const Record& r : st.records) {
        if (!r.valid) continue;
        if (r.op == "hold") fs::removeAll(r.args[1]);
        if (r.op == "place" && !r.args[2].empty()) fs::removeAll(r.args[2]);
    }
    fs::removeAll(holdingPath(st.game, st.token));
    unlinkIfThere(path);
}

// Undoes every change not yet undone, newest first, marking each as undone on disk.
UndoOutcome undoJournal(const std::string& path) {
    State st;
    try {
        st = readState(path);
        if (st.committed) {
            finishCommit(st, path);
            return {};
        }
        fs::File out(path, O_WRONLY | O_APPEND);
        if (!st.endsInNewline) out.writeAll("\n", 1);
        for (size_t i = st.records.size(); i-- > 0;) {
            const Record& r = st.records[i];
            if (!r.valid || st.undone.count(i)) continue;
            if (r.op != "mkdir" && r.op != "move" && r.op != "hold" && r.op != "copy" && r.op != "drop" &&
                r.op != "place")
                continue;
            undoRecord(r);
            std::string mark = line("undone", {std::to_string(i)});
            out.writeAll(mark.data(), mark.size());
            out.sync();
        }
        out.close();
        unlinkIfThere(path);
        return {};
    } catch (const std::exception&) {
        return {false, keptIn(st)};
    }
}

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

}  // namespace

UndoneFailure::UndoneFailure(std::exception_ptr cause, const std::string& message, UndoOutcome outcome)
    : Error(message), cause_(std::move(cause)), outcome_(std::move(outcome)) {}

std::string Journal::path() { return platform::joinPath(cacheDir, "install-journal"); }

Journal::Journal(const std::string& gameDir, const std::vector<std::string>& plan, StepHook hook)
    : gameDir_(platform::cleanPath(gameDir)), token_(randomToken()), hook_(std::move(hook)) {
    file_ = fs::File(path(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600);
    add("journal", {"1", gameDir_, token_});
    for (const std::string& item : plan) add("item", {item});
    flush();
    fs::syncDir(platform::parentPath(path()));  // the journal's own name must outlast a power cut
}

Journal::~Journal() = default;

void Journal::add(const std::string& op, const std::vector<std::string>& args) { pending_ += line(op, args); }

void Journal::flush() {
    if (pending_.empty()) return;
    file_.writeAll(pending_.data(), pending_.size());
    file_.sync();
    pending_.clear();
}

void Journal::step() {
    if (hook_) hook_(steps_);
    ++steps_;
}

void Journal::useBackupDir(const std::string& dir) {
    backupDir_ = platform::cleanPath(dir);
    add("backup", {backupDir_});
    flush();
}

void Journal::ensureHolding() {
    if (holdingMade_) return;
    holding_ = holdingPath(gameDir_, token_);
    add("mkdir", {holding_});
    flush();
    step();
    if (::mkdir(holding_.c_str(), 0700) != 0) throw FsError("mkdir", holding_, errno);
    struct stat st;
    if (int err = fs::statErrno(holding_, &st)) throw FsError("stat", holding_, err);
    holdingDev_ = st.st_dev;
    holdingMade_ = true;
}

std::string Journal::heldPathFor(const std::string& path, dev_t dev) {
    ensureHolding();
    std::string n = std::to_string(names_++);
    if (dev == holdingDev_) return platform::joinPath(holding_, n);
    // Below a linked folder on another file system: held beside itself, so still a rename.
    return platform::joinPath(platform::parentPath(path), ".pemberoak-" + token_ + "-held-" + n);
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
    add("move", {from, to});
    flush();
    step();
    try {
        fs::renameNoReplace(from, to);
        return;
    } catch (const FsError& e) {
        if (e.code() != EXDEV) throw;
    }
    // Another file system: copy the whole tree, make the copy durable, only then remove the original.
    add("copy", {from, to});
    flush();
    step();
    platform::copyTree(from, to);
    fs::syncFileSystem(platform::parentPath(to));
    add("drop", {from, to});
    flush();
    step();
    fs::removeAll(from);
}

void Journal::hold(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == ENOENT) return;  // gone already, as deleting it would have found
    if (err) throw FsError("lstat", path, err);
    if (platform::cleanPath(path) == gameDir_ && S_ISDIR(st.st_mode)) {
        // The holding folder lives inside the game folder, which gives up its contents instead.
        for (const std::string& name : fs::readDirNames(path)) hold(platform::joinPath(path, name));
        return;
    }
    std::string to = heldPathFor(path, st.st_dev);
    add("hold", {path, to});
    flush();
    step();
    fs::renameNoReplace(path, to);
}

Journal::Placement Journal::planFile(const std::string& path) {
    struct stat st;
    int err = fs::lstatErrno(path, &st);
    if (err == 0 && S_ISDIR(st.st_mode)) throw FsError("open", path, EISDIR);
    if (err != 0 && err != ENOENT) throw FsError("lstat", path, err);
    Placement p;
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

fs::File Journal::create(const Placement& p) {
    flush();
    step();
    fs::File file(p.temp, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (p.keepsOwner) {
        // Only root may hand a file to another owner; anyone else owns what they write, as before.
        if (::fchown(file.fd(), p.uid, p.gid) != 0 && errno != EPERM) throw FsError("chown", p.temp, errno);
        if (::fchmod(file.fd(), p.mode) != 0) throw FsError("chmod", p.temp, errno);
    }
    return file;
}

void Journal::finish(const Placement& p, fs::File& file) {
    file.close();
    if (!p.held.empty()) {
        step();
        fs::renameNoReplace(p.final, p.held);
    }
    step();
    if (::rename(p.temp.c_str(), p.final.c_str()) != 0) throw FsError("rename", p.temp, p.final, errno);
}

void Journal::commit() {
    flush();
    // The new files' contents reach the disk before the means of undoing them goes.
    fs::syncFileSystem(fs::existingAncestor(gameDir_));
    if (!backupDir_.empty()) fs::syncFileSystem(fs::existingAncestor(backupDir_));
    add("commit", {});
    flush();
    file_.close();
    finishCommit(readState(path()), path());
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
    return undoJournal(path());
}

void Journal::run(const std::function<void()>& work) {
    try {
        work();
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
    commit();
}

std::optional<UndoOutcome> recoverJournal() {
    if (fs::lstatErrno(Journal::path()) == ENOENT) return std::nullopt;
    return undoJournal(Journal::path());
}

}  // namespace installer
