#include "engine/clean.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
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
        if (!anyMatches(resourceDescription.Remove, rel)) return;
        if (anyMatches(resourceDescription.Ignore, rel)) return;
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

}  // namespace installer
