/*
 * Lets a cached file be accepted without hashing it again, by comparing its present file-system
 * facts with those stored when its bytes last matched. A record is loaded by read, consulted
 * through trusts, changed in memory by verified and forget, and saved by write. Encoding and
 * decoding tie the stored entries to one cache folder and seal them with a header. Whatever cannot
 * be decoded leaves the map empty, so the cost of a lost record is hashing, not a wrong match.
 */
#include "engine/cache_record.h"

#include <time.h>

#include <nlohmann/json.hpp>

#include "platform/fs.h"

namespace installer {

namespace fs = platform::fs;
using json = nlohmann::json;

namespace {

const std::string header = "pemberoak-cache-record 1 ";
// An entry takes about 250 bytes.
constexpr size_t recordSizeLimit = size_t{16} << 20;
// No file system steps its clock by more: FAT's two seconds.
constexpr int64_t clockStepNs = 2'000'000'000;

}  // namespace

CacheRecord CacheRecord::read(const Folders& folders) {
    CacheRecord record;
    if (folders.cache.empty() || folders.state.empty()) return record;
    // Set before the file is read, so that a first run with no record yet can still write one.
    record.folders_ = folders;
    std::optional<std::string> bytes =
        fs::readPrivateFile(statePath(folders.state, "cache-record"), recordSizeLimit);
    if (!bytes) return record;
    if (auto files = decodeCacheRecord(*bytes, folders.cache)) record.files_ = std::move(*files);
    return record;
}

bool CacheRecord::trusts(const std::string& path, const std::string& checksum, const struct stat& st) const {
    auto it = files_.find(path);
    return it != files_.end() && it->second.sha256 == checksum && sameFacts(it->second, st);
}

void CacheRecord::verified(const std::string& path, const std::string& checksum, const struct stat& st,
                           const struct timespec& since) {
    RecordedFile file;
    file.path = path;
    file.sha256 = checksum;
    setFacts(file, st);
    // With since at 100 s, a change time of 98 s or later is refused and 97.9 s is kept. Refusing
    // also drops an older entry for the path, so the file is hashed next time.
    if (!S_ISREG(st.st_mode) ||
        file.ctimeNs >= int64_t{since.tv_sec} * 1'000'000'000 + since.tv_nsec - clockStepNs) {
        forget(path);
        return;
    }
    // An identical entry leaves changed_ alone, which spares write a needless replacement.
    if (trusts(path, checksum, st)) return;
    files_[path] = std::move(file);
    changed_ = true;
}

void CacheRecord::forget(const std::string& path) {
    if (files_.erase(path) > 0) changed_ = true;
}

void CacheRecord::write() {
    if (!changed_ || folders_.state.empty()) return;
    // Files altered or deleted since their entry was made drop out here; erase returns the
    // following iterator, so the loop stays valid.
    for (auto it = files_.begin(); it != files_.end();) {
        struct stat st;
        bool same = fs::lstatErrno(it->first, &st) == 0 && sameFacts(it->second, st);
        it = same ? std::next(it) : files_.erase(it);
    }
    fs::mkdirAll(folders_.state, 0700);
    fs::replacePrivateFile(statePath(folders_.state, "cache-record"),
                           encodeCacheRecord(folders_.cache, files_));
    // Cleared only once the replacement succeeded: after a raise, another call tries again.
    changed_ = false;
}

struct timespec CacheRecord::clock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::string encodeCacheRecord(const std::string& cache, const std::map<std::string, RecordedFile>& files) {
    json j;
    j["cache"] = cache;
    j["files"] = json::array();
    for (const auto& [path, f] : files) {
        j["files"].push_back({{"path", path},
                              {"sha256", f.sha256},
                              {"size", f.size},
                              {"dev", f.dev},
                              {"ino", f.ino},
                              {"mtime", f.mtimeNs},
                              {"ctime", f.ctimeNs}});
    }
    // A path that is not UTF-8 is written changed, so it never matches: its file is hashed.
    std::string body = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return sealRecord(header, body);
}

std::optional<std::map<std::string, RecordedFile>> decodeCacheRecord(std::string_view bytes,
                                                                     const std::string& cache) {
    std::optional<std::string_view> body = unsealRecord(bytes, header);
    if (!body) return std::nullopt;
    try {
        json j = json::parse(*body);
        if (j.at("cache").get<std::string>() != cache) return std::nullopt;
        std::map<std::string, RecordedFile> files;
        // A missing field or wrong type in one entry raises and discards the whole record, never
        // just that entry. If a path appears twice, the later entry wins.
        for (const json& e : j.at("files")) {
            RecordedFile f;
            f.path = e.at("path").get<std::string>();
            f.sha256 = e.at("sha256").get<std::string>();
            f.size = e.at("size").get<uint64_t>();
            f.dev = e.at("dev").get<uint64_t>();
            f.ino = e.at("ino").get<uint64_t>();
            f.mtimeNs = e.at("mtime").get<int64_t>();
            f.ctimeNs = e.at("ctime").get<int64_t>();
            files[f.path] = f;
        }
        return files;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace installer
