#include "engine/clean.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/resources.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/glob.h"
#include "platform/path.h"
#include "platform/walk.h"

namespace installer {

bool backup = true;

namespace {

// minecraft-backup-YYYY-MM-DD-hh-mm-ss in local time; tzset first so that TZ is honoured.
std::string backupFolderName() {
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "minecraft-backup-%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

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

void clean(GameChanges& changes, const std::stop_token& stop) {
    namespace fs = platform::fs;
    std::string backupDir;
    if (backup) {
        backupDir = platform::joinPath(backupParentDir, backupFolderName());
        changes.useBackupDir(backupDir);
        changes.makeDirs(backupDir, 0775);
    }
    // A game folder that is a link is cleaned in the folder it names, where the items go too.
    const std::string root = platform::followRoot(platform::cleanPath(minecraftDir));
    platform::walk(root, [&](const std::string& path, const platform::FsError* error) {
        platform::throwIfStopped(stop);
        if (error) {
            // Gone already: it went with a folder that was moved or deleted before it.
            if (error->code() == ENOENT) return;
            throw *error;
        }
        std::string rel = relativePath(root, path);
        if (!cleans(resourceDescription.Remove, resourceDescription.Ignore, rel)) return;
        if (!backup) {
            changes.remove(path);
            return;
        }
        std::string backupPath = platform::joinPath(backupDir, rel);
        std::string backupParent = platform::parentPath(backupPath);
        if (fs::statErrno(backupParent) == ENOENT) changes.makeDirs(backupParent, 0770);
        changes.move(path, backupPath);
    });
}

void clean() {
    DirectChanges direct;
    clean(direct);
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

// Whether rel lies inside the folder at folder ("." holds everything but itself).
bool inside(const std::string& rel, const std::string& folder) {
    if (folder == ".") return rel != ".";
    return rel.size() > folder.size() && rel[folder.size()] == '/' &&
           rel.compare(0, folder.size(), folder) == 0;
}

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

CleanPreview previewClean(const std::string& gameDir, const std::vector<std::string>& remove,
                          const std::vector<std::string>& ignore, size_t cap) {
    CleanPreview preview;
    if (remove.empty()) return preview;  // nothing is named: nothing to look at
    const std::string root = platform::followRoot(platform::cleanPath(gameDir));
    std::set<std::string> ownHit;
    // The folder being taken whole: its contents are counted without being matched again, as in
    // cleaning they are gone by the time the walk reaches them.
    std::string takenFolder;
    auto count = [&](const std::string& rel) {
        std::string top = topOf(rel);
        ++preview.perTop[top];
        ++preview.total;
        if (isOwnData(top)) ownHit.insert(top);
        if (preview.total > cap) {
            preview.capped = true;
            throw StopWalk{};
        }
    };
    try {
        platform::walk(root, [&](const std::string& path, const platform::FsError* error) {
            if (error && error->code() == ENOENT) return;
            // A game folder that cannot be read: cleaning fails on it before taking anything.
            if (error && (path == root || path.compare(0, root.size(), root) != 0)) return;
            std::string rel = relativePath(root, path);
            if (!takenFolder.empty()) {
                if (inside(rel, takenFolder)) {
                    count(rel);
                    return;
                }
                takenFolder.clear();
            }
            bool named = anyMatches(remove, rel);
            if (named && !anyMatches(ignore, rel)) {
                if (rel == ".") {
                    preview.wholeFolder = preview.rootRemoved = true;
                } else {
                    count(rel);
                }
                takenFolder = rel;
                return;
            }
            if (rel == ".") preview.wholeFolder = named;
        });
    } catch (const StopWalk&) {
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
