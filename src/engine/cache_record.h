#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

#include "engine/folders.h"
#include "engine/install_record.h"

namespace installer {

// What the cache's files were when their bytes were last found to match their checksums: a file
// whose file-system facts (device, inode, size, modification and change time) are unchanged since
// is trusted without being read again, the quick check the game folder's plan makes; a file whose
// facts differ is hashed, never trusted. Kept in the state folder ("cache-record"), 0600, with a
// checksum; a record that is missing, damaged, not the user's or of another cache folder is
// empty, so that every file is hashed.
class CacheRecord {
public:
    // The record of folders.cache in folders.state; empty when either is not set. Never raises.
    static CacheRecord read(const Folders& folders);

    // Whether the file at path, which lstat shows as st, is known to hold checksum.
    bool trusts(const std::string& path, const std::string& checksum, const struct stat& st) const;
    // The file at path, shown as st by a stat taken at or after since (the file system's clock),
    // was found by its bytes to hold checksum. Kept only when its change time is older than since
    // by more than any file system's clock step: a later write then always changes the facts.
    void verified(const std::string& path, const std::string& checksum, const struct stat& st,
                  const struct timespec& since);
    // The file at path is not (or no longer) known to match.
    void forget(const std::string& path);

    // Writes the record in place of the last one, with the entries whose files still show their
    // facts, when anything changed since it was read; nothing when its folders are not set.
    // Raises the write's failures.
    void write();

    // The file system's clock now, as it stamps a file's change time.
    static struct timespec clock();

private:
    Folders folders_;
    std::map<std::string, RecordedFile> files_;  // by path; sha256 is the item's checksum
    bool changed_ = false;
};

// The bytes of a record of the cache folder cache: a header line with the SHA-256 of the body,
// then the body (JSON).
std::string encodeCacheRecord(const std::string& cache, const std::map<std::string, RecordedFile>& files);
// The files of a record in bytes, when they are whole, well formed and of cache; never raises.
std::optional<std::map<std::string, RecordedFile>> decodeCacheRecord(std::string_view bytes,
                                                                     const std::string& cache);

}  // namespace installer
