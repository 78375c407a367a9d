#include "engine/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace installer {

namespace {

using platform::getEnv;

// The user's cache folder: XDG_CACHE_HOME when set (even relative), else HOME/.cache.
std::string userCacheDir() {
    std::string dir = getEnv("XDG_CACHE_HOME");
    if (!dir.empty()) return dir;
    std::string home = getEnv("HOME");
    if (home.empty()) throw platform::Error("neither $XDG_CACHE_HOME nor $HOME are defined");
    return home + "/.cache";
}

// The user's state folder: XDG_STATE_HOME when set, else HOME/.local/state (relative to the
// working folder without HOME, as the game and backup folders are).
std::string userStateDir() {
    std::string dir = getEnv("XDG_STATE_HOME");
    if (!dir.empty()) return dir;
    return platform::joinPath(getEnv("HOME"), ".local/state");
}

// Whether two spellings name one folder: a link to it, a relative path or a trailing slash
// change the spelling, not the folder. Compared by device and inode where both exist.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (platform::fs::statErrno(a, &sa) == 0 && platform::fs::statErrno(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return platform::cleanPath(a) == platform::cleanPath(b);
}

}  // namespace

std::string statePath(const std::string& state, const std::string& name) {
    if (state.empty()) throw platform::Error("the installer's state folder is not set");
    return platform::joinPath(state, name);
}

void makeStateDir(const std::string& state) {
    try {
        if (state.empty()) throw platform::Error("the installer's state folder is not set");
        platform::fs::mkdirAll(state, 0700);
    } catch (const platform::FsError& e) {
        // Said apart from the cache's failure: the player must know which folder is at fault.
        throw platform::Error("the installer's state folder cannot be made: " + std::string(e.what()));
    }
}

Folders foldersFromEnvironment() {
    const std::string name = "pemberoak-modpack-installer";
    const std::string cacheHome = userCacheDir(), stateHome = userStateDir();
    Folders folders;
    folders.cache = platform::joinPath(cacheHome, name);
    if (platform::fs::statErrno(folders.cache) == ENOENT) platform::fs::mkdirAll(folders.cache, 0775);
    folders.game = platform::joinPath(getEnv("HOME"), ".minecraft");
    folders.backupParent = platform::joinPath(getEnv("HOME"), ".local/share");
    // XDG_STATE_HOME naming XDG_CACHE_HOME's folder, however spelled (or a state folder that is
    // the cache folder through a link): the installer's own files get a folder beside the
    // cache's, where neither an item's name nor the cache's pruning reaches them.
    folders.state = platform::joinPath(stateHome, name);
    if (sameFolder(stateHome, cacheHome) || sameFolder(folders.state, folders.cache))
        folders.state = platform::joinPath(stateHome, name + "-state");
    makeStateDir(folders.state);
    return folders;
}

}  // namespace installer
