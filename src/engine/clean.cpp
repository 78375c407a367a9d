#include "engine/clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/backup_folder.h"
#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/inputs.h"
#include "engine/resources.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/glob.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/walk.h"

namespace installer {

namespace {

// The entry's path below root with "/" separators; the root itself is ".".
std::string relativePath(const std::string& root, const std::string& path) {
    if (path == root) return ".";
    if (root == ".") return path;
    std::string prefix = root == "/" ? root : root + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
    throw platform::Error("cannot make " + path + " relative to " + root);
}

bool anyMatches(const std::vector<std::string>& patterns, const std::string& rel) {
    for (const std::string& pattern : patterns) {
        if (platform::globMatch(pattern, rel)) return true;
    }
    return false;
}

}  // namespace

namespace {

// Makes the folders of the backup that an entry moved into it needs. Each takes the mode of the
// game folder's folder it stands for, so that Restore, bringing the folder back whole where the
// player deleted it, gives it back as it was.
void makeBackupParents(const std::string& backupDir, const std::string& backupParent, const std::string& root,
                       GameChanges& changes) {
    namespace fs = platform::fs;
    std::vector<std::string> missing;
    for (std::string d = backupParent; d != backupDir && fs::lstatErrno(d) == ENOENT;
         d = platform::parentPath(d))
        missing.push_back(d);
    changes.makeDirs(backupParent, 0770);
    for (const std::string& d : missing) {
        struct stat st;
        const std::string original = platform::joinPath(root, relativePath(backupDir, d));
        if (fs::lstatErrno(original, &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(d.c_str(), st.st_mode & 07777);
    }
}

}  // namespace

std::vector<std::string> entriesToClean(const InstallInputs& in, const std::stop_token& stop) {
    // An entry below one that goes goes with it, and is not listed.
    const std::string root = cleaningRoot(in.folders.game);
    std::vector<std::string> going;
    platform::walk(root, [&](const std::string& path, const platform::FsError* error) {
        platform::throwIfStopped(stop);
        if (!going.empty() && platform::isWithin(going.back(), path)) return;
        if (error) {
            // Gone already, between listing its folder and reaching it.
            if (error->code() == ENOENT) return;
            throw *error;
        }
        if (cleans(in.desc.Remove, in.desc.Ignore, relativePath(root, path))) going.push_back(path);
    });
    return going;
}

std::string cleaningRoot(const std::string& gameDir) {
    return platform::followRoot(platform::cleanPath(gameDir));
}

std::string cleanEntries(const InstallInputs& in, const std::vector<std::string>& going, GameChanges& changes,
                         const std::stop_token& stop, bool backupWhenEmpty) {
    namespace fs = platform::fs;
    std::string backupDir;
    if (in.backup && (backupWhenEmpty || !going.empty())) {
        backupDir = backup_folder::fresh(in.folders.backupParent);
        changes.useBackupDir(backupDir);
        changes.makeDirs(backupDir, 0775);
    }
    // Every move is planned (and made durable at once) before the first is made.
    const std::string root = cleaningRoot(in.folders.game);
    auto backupPathOf = [&](const std::string& path) {
        return platform::joinPath(backupDir, relativePath(root, path));
    };
    for (const std::string& path : going) {
        if (!in.backup) {
            changes.planRemove(path);
            continue;
        }
        std::string backupPath = backupPathOf(path);
        changes.planDirs(platform::parentPath(backupPath));
        changes.planMove(path, backupPath);
    }
    changes.flush();

    for (const std::string& path : going) {
        platform::throwIfStopped(stop);
        if (!in.backup) {
            changes.remove(path);
            continue;
        }
        if (fs::lstatErrno(path) == ENOENT) continue;  // gone since the walk: nothing to keep
        std::string backupPath = backupPathOf(path);
        std::string backupParent = platform::parentPath(backupPath);
        if (fs::statErrno(backupParent) == ENOENT) makeBackupParents(backupDir, backupParent, root, changes);
        changes.move(path, backupPath);
    }
    return backupDir;
}

void clean(const InstallInputs& in, GameChanges& changes, const std::stop_token& stop) {
    cleanEntries(in, entriesToClean(in, stop), changes, stop, true);
}

void clean(const InstallInputs& in) {
    DirectChanges direct;
    clean(in, direct);
}

bool cleans(const std::vector<std::string>& remove, const std::vector<std::string>& ignore,
            const std::string& rel) {
    return anyMatches(remove, rel) && !anyMatches(ignore, rel);
}

const std::vector<std::string>& ownDataNames() {
    static const std::vector<std::string> names = {"saves",       "options.txt",   "servers.dat",
                                                   "screenshots", "resourcepacks", "shaderpacks"};
    return names;
}

namespace {

// Ends a walk from inside its visitor.
struct StopWalk {};

// The top-level entry that rel is or is in.
std::string topOf(const std::string& rel) { return rel.substr(0, rel.find('/')); }

bool isOwnData(const std::string& top) {
    for (const std::string& name : ownDataNames()) {
        if (name == top) return true;
    }
    return false;
}

// Whether cleaning takes anything of the top-level entry top (not itself taken as a whole), looking
// at no more than budget of its entries. Links are looked at, never followed.
bool takesSomethingOf(const std::string& root, const std::string& top, const std::vector<std::string>& remove,
                      const std::vector<std::string>& ignore, size_t budget) {
    std::string path = platform::joinPath(root, top);
    struct stat st;
    if (platform::fs::lstatErrno(path, &st) != 0) return false;
    if (cleans(remove, ignore, top)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    bool found = false;
    size_t visits = 0;
    try {
        platform::walk(path, [&](const std::string& entry, const platform::FsError* error) {
            if (++visits > budget) throw StopWalk{};
            if (error && error->code() == ENOENT) return;
            std::string rel = relativePath(root, entry);
            if (rel == top || !cleans(remove, ignore, rel)) return;
            found = true;
            throw StopWalk{};
        });
    } catch (const StopWalk&) {
    }
    return found;
}

}  // namespace

namespace {

// An entry of a folder as the preview reads it: its name and whether it is a folder (a link
// never is: links are looked at, never followed).
struct Listed {
    std::string name;
    bool folder;
};

// The entries of the folder open at fd in ascending byte order, or false when it cannot be read.
// The kind comes from the folder's listing where the file system gives it, else from lstat: the
// walk of a large game folder costs one listing per folder, not one lstat per entry.
bool listFolder(int fd, std::vector<Listed>& out) {
    out.clear();
    int own = ::dup(fd);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({name, folder});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return true;
}

// Opens the folder name inside the folder open at fd without following a link; -1 on failure.
int openFolder(int fd, const std::string& name) {
    return ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

class DryRun {
public:
    DryRun(const std::vector<std::string>& remove, const std::vector<std::string>& ignore, size_t cap,
           CleanPreview& preview, std::set<std::string>& ownHit)
        : remove_(remove), ignore_(ignore), cap_(cap), preview_(preview), ownHit_(ownHit) {}

    // The folder open at fd, whose path below the game folder is rel, is not taken: each of its
    // entries is matched on its own.
    void visitKept(int fd, const std::string& rel) {
        std::vector<Listed> entries;
        if (!listFolder(fd, entries)) return;  // cleaning fails on it before taking from it
        for (const Listed& entry : entries) {
            std::string childRel = rel == "." ? entry.name : rel + "/" + entry.name;
            bool taken = cleans(remove_, ignore_, childRel);
            if (taken) count(topOf(childRel), 1);
            if (!entry.folder) continue;
            int child = openFolder(fd, entry.name);
            if (child < 0) continue;
            try {
                if (taken) {
                    visitTaken(child, topOf(childRel));
                } else {
                    visitKept(child, childRel);
                }
            } catch (...) {
                ::close(child);
                throw;
            }
            ::close(child);
        }
    }

    // The folder open at fd goes whole with an entry that is taken: everything in it counts,
    // without being matched again (cleaning has taken it by the time its walk would get there).
    void visitTaken(int fd, const std::string& top) {
        std::vector<Listed> entries;
        if (!listFolder(fd, entries)) return;
        count(top, entries.size());
        for (const Listed& entry : entries) {
            if (!entry.folder) continue;
            int child = openFolder(fd, entry.name);
            if (child < 0) continue;
            try {
                visitTaken(child, top);
            } catch (...) {
                ::close(child);
                throw;
            }
            ::close(child);
        }
    }

    // The game folder open at fd goes whole: each of its entries counts with all it holds.
    void visitTakenGameFolder(int fd) {
        std::vector<Listed> entries;
        if (!listFolder(fd, entries)) return;
        for (const Listed& entry : entries) {
            count(entry.name, 1);
            if (!entry.folder) continue;
            int child = openFolder(fd, entry.name);
            if (child < 0) continue;
            try {
                visitTaken(child, entry.name);
            } catch (...) {
                ::close(child);
                throw;
            }
            ::close(child);
        }
    }

private:
    // n entries that go, in the top-level entry top.
    void count(const std::string& top, size_t n) {
        if (n == 0) return;
        preview_.perTop[top] += n;
        if (isOwnData(top)) ownHit_.insert(top);
        preview_.total += n;
        if (preview_.total > cap_) {
            preview_.capped = true;
            throw StopWalk{};
        }
    }

    const std::vector<std::string>& remove_;
    const std::vector<std::string>& ignore_;
    size_t cap_;
    CleanPreview& preview_;
    std::set<std::string>& ownHit_;
};

}  // namespace

CleanPreview previewClean(const std::string& gameDir, const std::vector<std::string>& remove,
                          const std::vector<std::string>& ignore, size_t cap) {
    CleanPreview preview;
    if (remove.empty()) return preview;  // nothing is named: nothing to look at
    // A game folder that is a link is looked at in the folder it names, as cleaning walks it.
    const std::string root = platform::followRoot(platform::cleanPath(gameDir));
    std::set<std::string> ownHit;
    struct stat rootSt;
    if (platform::fs::lstatErrno(root, &rootSt) != 0) return preview;  // no game folder: nothing goes
    preview.wholeFolder = anyMatches(remove, ".");
    preview.rootRemoved = preview.wholeFolder && !anyMatches(ignore, ".");
    if (S_ISDIR(rootSt.st_mode)) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            DryRun run(remove, ignore, cap, preview, ownHit);
            try {
                // The game folder itself is never counted, only what it holds.
                if (preview.rootRemoved) {
                    run.visitTakenGameFolder(fd);
                } else {
                    run.visitKept(fd, ".");
                }
            } catch (const StopWalk&) {
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
        }
    }

    bool rootExists = platform::fs::lstatErrno(root) == 0;
    if (preview.wholeFolder && !preview.rootRemoved && rootExists) {
        try {
            for (const std::string& name : platform::fs::readDirNames(root)) {
                if (!cleans(remove, ignore, name)) preview.spared.push_back(name);
            }
        } catch (const platform::FsError&) {
            // Not a folder, or one that cannot be listed: nothing to name.
        }
    }
    for (const std::string& name : ownDataNames()) {
        bool hit = ownHit.count(name) != 0;
        if (!hit && rootExists) {
            if (preview.rootRemoved) {
                hit = platform::fs::lstatErrno(platform::joinPath(root, name)) == 0;
            } else if (preview.capped) {
                // Counting stopped before it may have reached this entry: look at it on its own.
                hit = takesSomethingOf(root, name, remove, ignore, cap);
            }
        }
        if (hit) preview.ownData.push_back(name);
    }
    return preview;
}

}  // namespace installer
