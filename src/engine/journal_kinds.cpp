#include "engine/journal_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/copy.h"
#include "platform/error.h"
#include "platform/path.h"

namespace installer::journal {

namespace fs = platform::fs;
using platform::FsError;
using Args = std::vector<std::string>;

bool inside(const std::string& base, const std::string& path) {
    if (path == base) return true;
    if (base == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

bool exists(const std::string& path) { return fs::lstatErrno(path) == 0; }

void unlinkIfThere(const std::string& path) {
    // Not there, or a file along the way took a folder's place: either way nothing of ours is there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw FsError("unlinkat", path, errno);
}

std::string holdingFolder(const std::string& root, const std::string& token) {
    return platform::joinPath(root, ".pemberoak-holding-" + token);
}

std::string tempPrefix(const std::string& token) { return ".pemberoak-" + token + "-"; }

std::string heldBesidePrefix(const std::string& token) { return ".pemberoak-" + token + "-held-"; }

namespace {

bool inGame(const Scope& s, const std::string& p) { return inside(s.game, p) || inside(s.root, p); }
bool inBackup(const Scope& s, const std::string& p) { return !s.backup.empty() && inside(s.backup, p); }
bool isGameFolder(const Scope& s, const std::string& p) { return p == s.game || p == s.root; }
// An entry of the game folder, never the folder itself.
bool entryOfGame(const Scope& s, const std::string& p) { return inGame(s, p) && !isGameFolder(s, p); }
bool isHeldPath(const Scope& s, const std::string& p) {
    return inGame(s, p) && (platform::parentPath(p) == holdingFolder(s.root, s.token) ||
                            platform::baseName(p).rfind(heldBesidePrefix(s.token), 0) == 0);
}

// Puts a moved or held entry back at its name. When something took the name meanwhile (a folder
// the installation made that the player has since put files into), a folder comes back into the
// folder there entry by entry; an entry whose name is taken in both stays where it is.
void putBack(const std::string& from, const std::string& to) {
    try {
        fs::renameNoReplace(from, to);
        return;
    } catch (const FsError& e) {
        if (e.code() != EEXIST && e.code() != ENOTEMPTY) throw;
    }
    struct stat a, b;
    if (fs::lstatErrno(from, &a) != 0 || fs::lstatErrno(to, &b) != 0 || !S_ISDIR(a.st_mode) ||
        !S_ISDIR(b.st_mode))
        throw FsError("rename", from, to, EEXIST);
    std::exception_ptr first;
    for (const std::string& name : fs::readDirNames(from)) {
        try {
            putBack(platform::joinPath(from, name), platform::joinPath(to, name));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
    if (::rmdir(from.c_str()) != 0) throw FsError("rmdir", from, errno);
}

std::string firstArg(const Args& a) { return a[0]; }
// The entry a[0] is now at a[1].
std::string movedTo(const Args& a) { return a[0] + " is in " + a[1]; }

// Undo runs newest first, so when a change is undone every later one already is (or could not
// be, and is still reported): what its paths hold now tells whether it was ever made.

// mkdir: path. The folders of the game folder, of the backup folder, and those between the home
// folder and the backup folder that the backup folder needs.
bool confineMkdir(const Args& a, const Scope& s) {
    return inGame(s, a[0]) || inBackup(s, a[0]) ||
           (!s.backup.empty() && inside(a[0], s.backup) && a[0] != s.home && inside(s.home, a[0]));
}
void undoMkdir(const Args& a, bool) {
    // Not there, or not ours to remove (a file took the name): nothing to undo. A folder that
    // now holds what the player put into it stays, with it.
    if (::rmdir(a[0].c_str()) != 0 && errno != ENOENT && errno != ENOTDIR && errno != ENOTEMPTY &&
        errno != EEXIST)
        throw FsError("rmdir", a[0], errno);
}

// move, copy, drop: from, to. An entry of the game folder into a place below the backup folder;
// neither folder itself.
bool confineMove(const Args& a, const Scope& s) {
    return entryOfGame(s, a[0]) && inBackup(s, a[1]) && a[1] != s.backup;
}
void undoMove(const Args& a, bool) {
    // Never arrived (the move failed, or the game folder itself, which never moves): nothing to
    // put back.
    if (!exists(a[1])) return;
    putBack(a[1], a[0]);
}
void undoCopy(const Args& a, bool) {
    fs::removeAllOwned(a[1]);  // the copy was not complete; the original is untouched
}
std::string whereCopy(const Args& a) { return "an unfinished copy of " + a[0] + " is in " + a[1]; }
void undoDrop(const Args& a, bool) {
    // The copy is complete; what is left of the original goes, and the copy comes back.
    if (int err = fs::lstatErrno(a[1])) throw FsError("lstat", a[1], err);
    fs::removeAllOwned(a[0]);
    platform::copyTree(a[1], a[0]);
}

// hold: path, heldAt. An entry of the game folder into the holding folder (or beside itself).
bool confineHold(const Args& a, const Scope& s) { return entryOfGame(s, a[0]) && isHeldPath(s, a[1]); }

// place: final, temp, held (empty: nothing was there). The temporary file beside its final name,
// named by the run; a replaced file held.
bool confinePlace(const Args& a, const Scope& s) {
    return entryOfGame(s, a[0]) && platform::parentPath(a[1]) == platform::parentPath(a[0]) &&
           platform::baseName(a[1]).rfind(tempPrefix(s.token), 0) == 0 &&
           (a[2].empty() || isHeldPath(s, a[2]));
}
void undoPlace(const Args& a, bool tempWasThere) {
    const std::string &final = a[0], &temp = a[1], &held = a[2];
    bool renamedIn = !tempWasThere && !exists(temp);
    unlinkIfThere(temp);
    if (held.empty()) {
        // Nothing was there before: what is there now is ours, unless it is a folder (a file is
        // never renamed over one).
        if (renamedIn) {
            struct stat st;
            if (fs::lstatErrno(final, &st) == 0 && !S_ISDIR(st.st_mode)) unlinkIfThere(final);
        }
    } else if (exists(held)) {
        unlinkIfThere(final);
        fs::renameNoReplace(held, final);
    }
    // else: the old file was never moved and still sits at final.
}
std::string wherePlace(const Args& a) { return a[2].empty() ? a[0] : a[0] + " is in " + a[2]; }

// return: from, to. From below the backup folder being put back (never the folder itself) into
// the game folder.
bool confineMoveBack(const Args& a, const Scope& s) {
    return !s.restoring.empty() && inside(s.restoring, a[0]) && a[0] != s.restoring && entryOfGame(s, a[1]);
}
void undoMoveBack(const Args& a, bool) {
    // Back into the backup folder, unless it never left it.
    if (exists(a[0]) || !exists(a[1])) return;
    fs::renameNoReplace(a[1], a[0]);
}
// copyBack: from, to. Nothing stood at to before (the restore cleared the way first): what is
// there is the copy, whole or not; the original never left the backup folder.
void undoCopyBack(const Args& a, bool) { fs::removeAllOwned(a[1]); }
std::string whereCopyBack(const Args& a) { return "an unfinished copy of " + a[0] + " is in " + a[1]; }

}  // namespace

const std::vector<Definition>& definitions() {
    using enum Arg;
    static const std::vector<Definition> all = {
        {Kind::header, "journal", {value, value, value, value}, nullptr, nullptr, nullptr},
        {Kind::item, "item", {value}, nullptr, nullptr, nullptr},
        {Kind::backup, "backup", {value}, nullptr, nullptr, nullptr},
        {Kind::restores, "restores", {value}, nullptr, nullptr, nullptr},
        {Kind::mkdir, "mkdir", {path}, confineMkdir, undoMkdir, firstArg},
        {Kind::move, "move", {path, path}, confineMove, undoMove, movedTo},
        {Kind::copy, "copy", {path, tree}, confineMove, undoCopy, whereCopy},
        {Kind::drop, "drop", {tree, path}, confineMove, undoDrop, movedTo},
        {Kind::hold, "hold", {path, held}, confineHold, undoMove, movedTo},
        {Kind::place, "place", {path, path, held}, confinePlace, undoPlace, wherePlace},
        {Kind::moveBack, "return", {path, path}, confineMoveBack, undoMoveBack, firstArg},
        {Kind::record, "record", {value}, nullptr, nullptr, nullptr},
        {Kind::undone, "undone", {value}, nullptr, nullptr, nullptr},
        {Kind::commit, "commit", {}, nullptr, nullptr, nullptr},
        {Kind::copyBack, "copy-back", {tree, tree}, confineMoveBack, undoCopyBack, whereCopyBack},
    };
    return all;
}

const Definition& definition(Kind kind) { return definitions()[static_cast<size_t>(kind)]; }

const Definition* find(std::string_view name) {
    for (const Definition& d : definitions())
        if (d.name == name) return &d;
    return nullptr;
}

void makeFolder(const std::string& path, mode_t mode) { fs::mkdirAll(path, mode); }

bool move(const std::string& from, const std::string& to) {
    try {
        fs::renameNoReplace(from, to);
        return true;
    } catch (const FsError& e) {
        if (e.code() != EXDEV) throw;
    }
    return false;
}

void copy(const std::string& from, const std::string& to) {
    platform::copyTree(from, to);
    fs::syncFileSystem(platform::parentPath(to));
}

void drop(const std::string& from) { fs::removeAllOwned(from); }

void hold(const std::string& path, const std::string& heldAt) { fs::renameNoReplace(path, heldAt); }

fs::File createTemp(const PlannedFile& p) {
    // Written under its temporary name, but its failures name the file the player knows.
    fs::File file(p.temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666, p.final);
    if (p.keepsOwner) {
        // Only root may hand a file to another owner; anyone else owns what they write, as before.
        if (::fchown(file.fd(), p.uid, p.gid) != 0 && errno != EPERM) throw FsError("chown", p.final, errno);
        if (::fchmod(file.fd(), p.mode) != 0) throw FsError("chmod", p.final, errno);
    }
    return file;
}

void place(const std::string& temp, const std::string& final) {
    if (::rename(temp.c_str(), final.c_str()) != 0) throw FsError("rename", temp, final, errno);
}

// The same file operations as a move into the backup; only the records and their undo differ.
bool moveBack(const std::string& from, const std::string& to) { return move(from, to); }

void copyBack(const std::string& from, const std::string& to) { copy(from, to); }

}  // namespace installer::journal
