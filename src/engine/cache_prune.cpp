#include "engine/cache_prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/install_record.h"
#include "engine/resume.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace installer {

namespace {

using json = nlohmann::json;

const std::string header = "pemberoak-cache-names 1 ";
constexpr size_t namesSizeLimit = size_t{4} << 20;

// A name straight inside the cache folder: the only kind pruning may delete.
bool directName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The cleaned names of desc's items and Forge's installer that lie straight inside the cache.
std::set<std::string> namesOf(const description& desc) {
    std::set<std::string> names;
    auto add = [&](const std::string& name) {
        const std::string clean = platform::cleanPath(name);
        if (directName(clean)) names.insert(clean);
    };
    for (const resource& res : desc.Resources) add(res.Name);
    if (!desc.Forge.Name.empty()) add(desc.Forge.Name);
    return names;
}

std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return "";
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Whether the cache folder is the state folder or lies below it, however either is spelled:
// then every file in it may be the installer's own.
bool cacheOfState(const std::string& cache, const std::string& state) {
    struct stat c, s;
    if (platform::fs::statErrno(cache, &c) != 0) return true;  // nothing known: nothing deleted
    if (platform::fs::statErrno(state, &s) != 0) return false;
    if (c.st_dev == s.st_dev && c.st_ino == s.st_ino) return true;
    const std::string realCache = realPath(cache), realState = realPath(state);
    return realCache.empty() || realState.empty() || platform::isWithin(realState, realCache);
}

}  // namespace

std::string cacheNamesPath(const std::string& state) { return statePath(state, "cache-names"); }

std::string encodeCacheNames(const std::string& cache, const std::set<std::string>& names) {
    json j;
    j["cache"] = cache;
    j["names"] = names;
    return sealRecord(header, j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::set<std::string> decodeCacheNames(std::string_view bytes, const std::string& cache) {
    std::optional<std::string_view> body = unsealRecord(bytes, header);
    if (!body) return {};
    try {
        json j = json::parse(*body);
        if (j.at("cache").get<std::string>() != cache) return {};
        std::set<std::string> names;
        for (const json& name : j.at("names")) {
            std::string n = name.get<std::string>();
            if (!directName(n)) return {};
            names.insert(std::move(n));
        }
        return names;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> pruneCache(const Folders& folders, const description& desc) noexcept {
    std::vector<std::string> deleted;
    try {
        if (folders.cache.empty() || folders.state.empty()) return deleted;
        if (cacheOfState(folders.cache, folders.state)) return deleted;
        const std::string cache = platform::cleanPath(folders.cache);
        const std::string record = cacheNamesPath(folders.state);
        std::set<std::string> earlier;
        if (std::optional<std::string> bytes = platform::fs::readPrivateFile(record, namesSizeLimit))
            earlier = decodeCacheNames(*bytes, cache);
        std::set<std::string> names = namesOf(desc);
        for (const std::string& name : earlier) {
            if (names.count(name)) continue;
            const std::string path = platform::joinBelow(cache, name, "name");
            struct stat st;
            if (platform::fs::lstatErrno(path, &st) != 0) continue;
            // A link or a folder under an item's name is not what the installer wrote there.
            if (!S_ISREG(st.st_mode)) continue;
            if (::unlink(path.c_str()) != 0) {
                names.insert(name);  // still the cache's: tried again next time
                continue;
            }
            try {
                resume::dropNote(folders.state, path);
            } catch (const std::exception&) {
            }
            deleted.push_back(name);
        }
        platform::fs::replacePrivateFile(record, encodeCacheNames(cache, names));
    } catch (...) {
        // A cache or record that cannot be read or written is left as it is: the installation is
        // complete, and a name not recorded only keeps its file.
    }
    return deleted;
}

}  // namespace installer
