#include "engine/cache_prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "engine/resume.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/walk.h"

namespace installer {

std::vector<std::string> pruneCache(const Folders& folders, const description& desc) noexcept {
    std::vector<std::string> deleted;
    try {
        const std::string cache = platform::cleanPath(folders.cache);
        std::set<std::string> named;
        for (const resource& res : desc.Resources) named.insert(platform::joinBelow(cache, res.Name, "name"));
        if (!desc.Forge.Name.empty()) named.insert(platform::joinBelow(cache, desc.Forge.Name, "name"));
        std::vector<std::string> stale;
        platform::walk(cache, [&](const std::string& path, const platform::FsError* error) {
            struct stat st;
            if (error || platform::fs::lstatErrno(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
            if (!named.count(path)) stale.push_back(path);
        });
        for (const std::string& path : stale) {
            if (::unlink(path.c_str()) != 0) continue;
            if (!folders.state.empty()) {
                try {
                    resume::dropNote(folders.state, path);
                } catch (const std::exception&) {
                }
            }
            deleted.push_back(path.substr(cache.size() + 1));
        }
    } catch (...) {
        // A cache that cannot be read is left as it is: the installation is complete.
    }
    return deleted;
}

}  // namespace installer
