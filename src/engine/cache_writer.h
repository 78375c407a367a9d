#pragma once

#include <memory>
#include <string>

#include "platform/fs.h"
#include "platform/sha256.h"

namespace installer {

// Writes a body into the cache file as it arrives and hashes it on the way. A fresh body
// replaces the file; a continued one is appended after the bytes already there, which are
// hashed first, so the digest always covers the whole file.
class CacheWriter {
public:
    explicit CacheWriter(std::string path) : path_(std::move(path)) {}

    void startFresh();
    void startAppend();
    bool started() const { return file_.isOpen(); }
    void add(const char* data, size_t size);
    // Closes the file (created empty if no byte arrived) and returns the digest.
    std::string finish();

private:
    std::string path_;
    platform::fs::File file_;
    // Hashed on the receiving thread as the bytes arrive: no copy, no thread per file.
    platform::Sha256 digest_;
};

// True when the file at path can be read and its SHA-256 equals checksum; raises when it
// cannot be opened.
bool fileMatches(const std::string& path, const std::string& checksum);

// The size of the file at path; 0 when it cannot be seen.
uint64_t fileSize(const std::string& path);

}  // namespace installer
