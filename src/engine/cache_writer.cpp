#include "engine/cache_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace installer {

namespace fs = platform::fs;

namespace {
// Files are read and hashed in chunks large enough to keep the digest and the system calls
// efficient; nothing holds a whole file.
constexpr size_t chunkSize = 256 * 1024;
}  // namespace

PipelinedDigest::PipelinedDigest() {
    for (Buffer& b : buffers_) {
        b.data.reset(new char[bufferSize]);
        free_.push_back(&b);
    }
    worker_ = std::thread([this] { run(); });
}

PipelinedDigest::~PipelinedDigest() { stop(); }

void PipelinedDigest::add(const char* data, size_t size) {
    while (size > 0) {
        if (!current_) current_ = takeFree();
        size_t n = std::min(size, bufferSize - current_->size);
        std::memcpy(current_->data.get() + current_->size, data, n);
        current_->size += n;
        data += n;
        size -= n;
        if (current_->size == bufferSize) submit();
    }
}

std::string PipelinedDigest::finish() {
    if (current_) submit();
    stop();
    if (failure_) std::rethrow_exception(failure_);
    return digest_.hexDigest();
}

PipelinedDigest::Buffer* PipelinedDigest::takeFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    Buffer* b = free_.front();
    free_.pop_front();
    return b;
}

void PipelinedDigest::submit() {
    {
        std::lock_guard lock(mutex_);
        full_.push_back(current_);
    }
    current_ = nullptr;
    changed_.notify_all();
}

void PipelinedDigest::stop() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PipelinedDigest::run() {
    for (;;) {
        Buffer* b;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !full_.empty() || done_; });
            if (full_.empty()) return;
            b = full_.front();
            full_.pop_front();
        }
        try {
            if (!failure_) digest_.update(b->data.get(), b->size);
        } catch (...) {
            failure_ = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            b->size = 0;
            free_.push_back(b);
        }
        changed_.notify_all();
    }
}

void CacheWriter::startFresh() { file_ = fs::File::create(path_); }

void CacheWriter::startAppend() {
    {
        fs::File existing = fs::File::openRead(path_);
        std::unique_ptr<char[]> buffer(new char[chunkSize]);
        while (size_t got = existing.read(buffer.get(), chunkSize)) digest_.add(buffer.get(), got);
    }
    file_ = fs::File(path_, O_WRONLY | O_APPEND | O_CLOEXEC);
}

void CacheWriter::add(const char* data, size_t size) {
    if (!file_.isOpen()) startFresh();
    file_.writeAll(data, size);
    digest_.add(data, size);
}

std::string CacheWriter::finish() {
    if (!file_.isOpen()) startFresh();
    file_.close();
    return digest_.finish();
}

bool fileMatches(const std::string& path, const std::string& checksum) {
    fs::File file = fs::File::openRead(path);
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        ssize_t got = ::read(file.fd(), buffer.get(), chunkSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or an error that the comparison below reports as a mismatch
        digest.update(buffer.get(), static_cast<size_t>(got));
    }
    return digest.hexDigest() == checksum;
}

uint64_t fileSize(const std::string& path) {
    struct stat st;
    return fs::statErrno(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace installer
