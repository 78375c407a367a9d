// The dated backup folders' names, in one place for cleaning, Restore, recovery and the window.
#include "engine/backup_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/walk.h"

namespace installer::backup_folder {

namespace {
const std::string prefix = "minecraft-backup-";
}

std::string nameNow() { return prefix + platform::localTimeStamp(); }

bool isName(const std::string& name) {
    const std::string shape = "0000-00-00-00-00-00";
    if (name.size() != prefix.size() + shape.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = name[prefix.size() + i];
        if (shape[i] == '-' ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

std::string stampOf(const std::string& path) {
    std::string name = platform::baseName(path);
    return isName(name) ? name.substr(prefix.size()) : std::string();
}

bool isOwn(const std::string& path, const std::string& parent) {
    if (path.empty() || parent.empty()) return false;
    const std::string clean = platform::cleanPath(path);
    return clean == path && platform::parentPath(clean) == platform::cleanPath(parent) &&
           isName(platform::baseName(clean));
}

std::string fresh(const std::string& parent) {
    // Two runs within a second would share a name: the later one waits for the next second.
    for (int tries = 0;; ++tries) {
        std::string dir = platform::joinPath(parent, nameNow());
        if (platform::fs::lstatErrno(dir) == ENOENT || tries == 30) return dir;
        ::usleep(100 * 1000);
    }
}

uint64_t bytes(const std::string& folder) {
    uint64_t total = 0;
    platform::walk(folder, [&](const std::string& entry, const platform::FsError* error) {
        struct stat st;
        if (!error && platform::fs::lstatErrno(entry, &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    });
    return total;
}

uint64_t totalBytes(const std::string& parent) {
    uint64_t total = 0;
    std::vector<std::string> names;
    try {
        names = platform::fs::readDirNames(parent);
    } catch (const std::exception&) {
        return 0;  // no backup made yet, or a parent that cannot be read: nothing to count
    }
    for (const std::string& name : names) {
        std::string path = platform::joinPath(parent, name);
        struct stat st;
        // A link named like a backup folder is not one the installer made.
        if (isName(name) && platform::fs::lstatErrno(path, &st) == 0 && S_ISDIR(st.st_mode))
            total += bytes(path);
    }
    return total;
}

}  // namespace installer::backup_folder
