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
        // With XDG_STATE_HOME and XDG_CACHE_HOME alike the installer's own files (its lock, journal
        // and record) lie in the cache folder, or below it: they are never the cache's to delete.
        const std::string state = folders.state.empty() ? "" : platform::cleanPath(folders.state);
        if (state == cache) return deleted;
        auto ofState = [&](const std::string& path) {
            return !state.empty() && (path == state || path.rfind(state + "/", 0) == 0);
        };
        std::set<std::string> named;
        for (const resource& res : desc.Resources) named.insert(platform::joinBelow(cache, res.Name, "name"));
        if (!desc.Forge.Name.empty()) named.insert(platform::joinBelow(cache, desc.Forge.Name, "name"));
        std::vector<std::string> stale;
        platform::walk(cache, [&](const std::string& path, const platform::FsError* error) {
            struct stat st;
            if (error || ofState(path) || platform::fs::lstatErrno(path, &st) != 0 || !S_ISREG(st.st_mode))
                return;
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
