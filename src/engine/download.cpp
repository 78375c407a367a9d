#include "engine/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/folders.h"
#include "engine/resume.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
#include "platform/sha256.h"

namespace installer {
namespace {

namespace fs = platform::fs;

// Files are read and hashed in chunks large enough to keep the digest and the system calls
// efficient; nothing holds a whole file.
constexpr size_t chunkSize = 256 * 1024;

// Hashes a stream on a second thread, so that hashing a download overlaps with receiving and
// writing it. Chunks are copied into a few fixed buffers; a full set makes the producer wait,
// so memory stays bounded whatever the size of the body.
class PipelinedDigest {
public:
    PipelinedDigest() {
        for (Buffer& b : buffers_) {
            b.data.reset(new char[bufferSize]);
            free_.push_back(&b);
        }
        worker_ = std::thread([this] { run(); });
    }
    ~PipelinedDigest() { stop(); }
    PipelinedDigest(const PipelinedDigest&) = delete;
    PipelinedDigest& operator=(const PipelinedDigest&) = delete;

    void add(const char* data, size_t size) {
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

    // The digest of everything added, as lower-case hexadecimal.
    std::string finish() {
        if (current_) submit();
        stop();
        if (failure_) std::rethrow_exception(failure_);
        return digest_.hexDigest();
    }

private:
    static constexpr size_t bufferSize = 1024 * 1024;
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };

    Buffer* takeFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty(); });
        Buffer* b = free_.front();
        free_.pop_front();
        return b;
    }
    void submit() {
        {
            std::lock_guard lock(mutex_);
            full_.push_back(current_);
        }
        current_ = nullptr;
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    void run() {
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

    void startFresh() { file_ = fs::File::create(path_); }
    void startAppend() {
        {
            fs::File existing = fs::File::openRead(path_);
            std::unique_ptr<char[]> buffer(new char[chunkSize]);
            while (size_t got = existing.read(buffer.get(), chunkSize)) digest_.add(buffer.get(), got);
        }
        file_ = fs::File(path_, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    bool started() const { return file_.isOpen(); }

    void add(const char* data, size_t size) {
        if (!file_.isOpen()) startFresh();
        file_.writeAll(data, size);
        digest_.add(data, size);
    }

    // Closes the file (created empty if no byte arrived) and returns the digest.
    std::string finish() {
        if (!file_.isOpen()) startFresh();
        file_.close();
        return digest_.finish();
    }

private:
    std::string path_;
    fs::File file_;
    PipelinedDigest digest_;
};

// --- retries and resumed downloads (see platform/retry and engine/resume) ---

uint64_t fileSize(const std::string& path) {
    struct stat st;
    return fs::statErrno(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// One download with its retries. The cache file and its note (the validator of the response it
// began with) are kept between attempts, so an attempt continues where the last one broke off.
class Fetch {
public:
    Fetch(const resource& res, std::string path, const DownloadOptions& options)
        : res_(res), path_(std::move(path)), options_(options) {}

    // Tries until the file is complete or the attempts run out; the digest of the whole file, or
    // nullopt when the last attempt wrote nothing.
    std::optional<std::string> run(std::optional<resume::Validator> kept) {
        kept_ = std::move(kept);
        platform::retry::run(
            options_.retry, res_.URL, [&](int) { return attempt(); }, options_.onPause,
            platform::cancelToken());
        return digest_;
    }
    // The last attempt failed in a way that may pass next time (so a partial file is worth keeping).
    bool lastTransient() const { return lastTransient_; }
    bool resumedLast() const { return resumed_; }
    bool noted() const { return kept_.has_value(); }

private:
    platform::retry::Attempt attempt() {
        platform::retry::Attempt a = request();
        // A body that broke off is not a failure of its own: the checksum reports it, as without
        // retries; the partial file stays for the next attempt.
        if (a.failure) {
            try {
                std::rethrow_exception(a.failure);
            } catch (const platform::http::BodyError&) {
                a.failure = nullptr;
            } catch (...) {
            }
        }
        lastTransient_ = platform::retry::transient(a.outcome);
        return a;
    }

    platform::retry::Attempt request() {
        for (;;) {
            uint64_t offset = kept_ ? fileSize(path_) : 0;
            bool refused = false;
            digest_.reset();
            resumed_ = false;
            CacheWriter writer(path_);
            platform::http::GetOptions get;
            if (offset > 0) {
                get.headers = resume::rangeHeaders(offset, kept_->value);
                get.acceptGzip = false;
            }
            bool discard = false;
            get.onHead = [&](const platform::http::ResponseHead& head) {
                // An answer worth another attempt leaves what is in the cache as it is.
                if (platform::retry::transientStatus(head.status)) {
                    discard = true;
                    return;
                }
                resume::Reply reply =
                    offset > 0 ? resume::judge(head, offset, kept_->value) : resume::Reply::Restart;
                if (reply == resume::Reply::Append) {
                    resumed_ = true;
                    writer.startAppend();
                    return;
                }
                if (reply == resume::Reply::Refused) {
                    refused = discard = true;
                    return;
                }
                kept_.reset();
                resume::dropNote(path_);
                writer.startFresh();
                if (std::optional<std::string> v = resume::validatorOf(head)) {
                    kept_ = resume::Validator{res_.URL, *v};
                    resume::saveNote(path_, *kept_);
                }
            };
            auto sink = [&](const char* data, size_t size) {
                if (!discard) writer.add(data, size);
            };
            platform::retry::Attempt a =
                platform::retry::capture([&] { return platform::http::get(res_.URL, sink, get); });
            if (writer.started()) digest_ = writer.finish();
            if (!refused) return a;
            // The server cannot continue this file: it is fetched again from its first byte.
            kept_.reset();
            resume::dropNote(path_);
            fs::removeFile(path_);
        }
    }

    const resource& res_;
    std::string path_;
    const DownloadOptions& options_;
    std::optional<resume::Validator> kept_;
    std::optional<std::string> digest_;
    bool lastTransient_ = false;
    bool resumed_ = false;
};

}  // namespace

std::string cachePath(const resource& res) { return platform::joinBelow(cacheDir, res.Name, "name"); }

bool verify(const resource& res) {
    fs::File file = fs::File::openRead(cachePath(res));
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        ssize_t got = ::read(file.fd(), buffer.get(), chunkSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or an error that the comparison below reports as a mismatch
        digest.update(buffer.get(), static_cast<size_t>(got));
    }
    return digest.hexDigest() == res.Checksum;
}

void download(const resource& res, const DownloadOptions& options) {
    std::string path = cachePath(res);
    std::optional<resume::Validator> kept;
    if (fs::statErrno(path) == 0) {
        if (verify(res)) {
            resume::dropNote(path);
            return;
        }
        // A partial file from an earlier run is continued when its note says how.
        kept = resume::loadNote(path);
        if (!kept || kept->url != res.URL || fileSize(path) == 0) {
            kept.reset();
            fs::removeFile(path);
        }
    }
    if (!kept) resume::dropNote(path);

    // The file is created once the response has begun, so a failed request writes nothing.
    Fetch fetch(res, path, options);
    std::optional<std::string> digest = fetch.run(std::move(kept));
    if (digest && *digest == res.Checksum) {
        resume::dropNote(path);
        return;
    }
    bool keepPartial = fetch.lastTransient() && fetch.noted();
    // A continued file that fails is fetched once more from its first byte: whatever went wrong
    // with the part kept on disk, a fresh copy is what decides.
    if (digest && fetch.resumedLast() && !fetch.lastTransient()) {
        ::unlink(path.c_str());
        resume::dropNote(path);
        Fetch fresh(res, path, options);
        digest = fresh.run(std::nullopt);
        if (digest && *digest == res.Checksum) {
            resume::dropNote(path);
            return;
        }
        keepPartial = fresh.lastTransient() && fresh.noted();
    }
    // A body that broke off (or a busy server) on the last attempt leaves the partial file with
    // its note for the next run; anything else that fails the checksum is not kept.
    if (!keepPartial || fileSize(path) == 0) {
        ::unlink(path.c_str());
        resume::dropNote(path);
    }
    throw platform::Error("invalid checksum for: " + res.Name);
}

}  // namespace installer
