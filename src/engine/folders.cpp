#include "engine/folders.h"

#include <cerrno>
#include <cstdlib>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace installer {

std::string cacheDir;
std::string minecraftDir;
std::string backupParentDir;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The user's cache folder: XDG_CACHE_HOME when set (even relative), else HOME/.cache.
std::string userCacheDir() {
    std::string dir = env("XDG_CACHE_HOME");
    if (!dir.empty()) return dir;
    std::string home = env("HOME");
    if (home.empty()) throw platform::Error("neither $XDG_CACHE_HOME nor $HOME are defined");
    return home + "/.cache";
}

}  // namespace

void initFolders() {
    cacheDir = platform::joinPath(userCacheDir(), "pemberoak-modpack-installer");
    if (platform::fs::statErrno(cacheDir) == ENOENT) platform::fs::mkdirAll(cacheDir, 0775);
    minecraftDir = platform::joinPath(env("HOME"), ".minecraft");
    backupParentDir = platform::joinPath(env("HOME"), ".local/share");
}

}  // namespace installer
