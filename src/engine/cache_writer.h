#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "platform/sha256.h"

namespace installer {

// Hashes a stream on a second thread, so that hashing a download overlaps with receiving and
// writing it. Chunks are copied into a few fixed buffers; a full set makes the producer wait,
// so memory stays bounded whatever the size of the body.
class PipelinedDigest {
public:
    PipelinedDigest();
    ~PipelinedDigest();
    PipelinedDigest(const PipelinedDigest&) = delete;
    PipelinedDigest& operator=(const PipelinedDigest&) = delete;

    void add(const char* data, size_t size);
    // The digest of everything added, as lower-case hexadecimal.
    std::string finish();

private:
    static constexpr size_t bufferSize = 1024 * 1024;
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };

    Buffer* takeFree();
    void submit();
    void stop();
    void run();

    platform::Sha256 digest_;
    std::exception_ptr failure_;
    std::array<Buffer, 4> buffers_;
    std::deque<Buffer*> free_, full_;
    Buffer* current_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread worker_;
};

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
    PipelinedDigest digest_;
};

// True when the file at path can be read and its SHA-256 equals checksum; raises when it
// cannot be opened.
bool fileMatches(const std::string& path, const std::string& checksum);

// The size of the file at path; 0 when it cannot be seen.
uint64_t fileSize(const std::string& path);

}  // namespace installer
