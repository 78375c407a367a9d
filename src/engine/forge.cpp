#include "engine/forge.h"

#include <cerrno>

#include "platform/fs.h"
#include "platform/path.h"

namespace installer {

bool checkForge(const std::string& gameDir, const resource& res) {
    std::string versions = platform::joinPath(gameDir, "versions");
    std::string versionFolder = platform::joinWithin(versions, res.Target, "target");
    // Anything but "no such file or directory" (a permission problem included) counts as installed.
    return platform::fs::statErrno(versionFolder) != ENOENT;
}

}  // namespace installer
