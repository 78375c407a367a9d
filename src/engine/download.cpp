#include "engine/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/folders.h"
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

// Writes a body into the cache file as it arrives and hashes it on the way.
class CacheWriter {
public:
    explicit CacheWriter(std::string path) : path_(std::move(path)) {}

    void add(const char* data, size_t size) {
        open();
        file_.writeAll(data, size);
        digest_.add(data, size);
    }

    // Closes the file (created empty if no byte arrived) and returns the digest.
    std::string finish() {
        open();
        file_.close();
        return digest_.finish();
    }

private:
    void open() {
        if (!file_.isOpen()) file_ = fs::File::create(path_);
    }

    std::string path_;
    fs::File file_;
    PipelinedDigest digest_;
};

// True when the file at path can be read and its SHA-256 equals checksum; raises when it
// cannot be opened.
bool matches(const std::string& path, const std::string& checksum) {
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

}  // namespace

std::string cachePath(const resource& res) { return platform::joinBelow(cacheDir, res.Name, "name"); }

bool verify(const resource& res) { return matches(cachePath(res), res.Checksum); }

void download(const resource& res, std::stop_token stop) {
    platform::http::Options request;
    request.stop = std::move(stop);
    download(res, request);
}

void download(const resource& res, const platform::http::Options& request) {
    // The one path of the item, checked and reused: the cached file is verified where it is written.
    std::string path = cachePath(res);
    if (fs::statErrno(path) == 0) {
        if (matches(path, res.Checksum)) return;
        fs::removeFile(path);
    }

    // The file is created once the response has begun, so a failed request writes nothing.
    CacheWriter writer(path);
    try {
        platform::http::get(
            res.URL, [&](const char* data, size_t size) { writer.add(data, size); }, request);
    } catch (const platform::http::BodyError&) {
        // A body that broke off is caught by the checksum below.
    }
    if (writer.finish() == res.Checksum) return;
    ::unlink(path.c_str());
    throw platform::Error("invalid checksum for: " + res.Name);
}

void downloadAll(const std::vector<resource>& items, const std::function<void(size_t i)>& progress,
                 const platform::http::Options& request) {
    const size_t count = items.size();
    if (count == 0) return;
    std::vector<std::string> paths(count);
    std::vector<std::exception_ptr> failures(count);
    // 0: not yet, 1: verified in the cache.
    std::vector<char> done(count, 0);
    for (size_t i = 0; i < count; ++i) {
        try {
            paths[i] = cachePath(items[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }

    size_t first = 0;  // the first unfinished item, as progress last heard of it
    progress(0);
    // Each item the first unfinished one passes over has been it for a moment, as one after
    // another would have been: the calls are the same whatever order the items end in.
    auto advance = [&] {
        while (first < count && done[first]) {
            if (request.stop.stop_requested()) return;  // as before each item, one after another
            if (++first < count) progress(first);
        }
    };
    // The first failure in list order, once every item before it is done.
    auto firstFailure = [&]() -> std::exception_ptr {
        for (size_t i = 0; i < count; ++i) {
            if (failures[i]) return failures[i];
            if (!done[i]) return nullptr;
        }
        return nullptr;
    };

    // Cached files are verified on every core, the largest first so that the cores end together;
    // a file that does not match goes.
    {
        std::vector<std::pair<off_t, size_t>> cached;  // size, item
        for (size_t i = 0; i < count; ++i) {
            struct stat st;
            if (!failures[i] && fs::statErrno(paths[i], &st) == 0) cached.emplace_back(st.st_size, i);
        }
        std::sort(cached.begin(), cached.end(), std::greater<>());
        std::atomic<size_t> nextCached{0};
        auto verifyCached = [&] {
            for (size_t k; (k = nextCached.fetch_add(1)) < cached.size();) {
                if (request.stop.stop_requested()) return;
                size_t i = cached[k].second;
                try {
                    if (matches(paths[i], items[i].Checksum)) {
                        done[i] = 1;
                    } else {
                        fs::removeFile(paths[i]);
                    }
                } catch (const platform::FsError& e) {
                    // Gone since it was seen: fetched like any missing item.
                    if (e.code() != ENOENT) failures[i] = std::current_exception();
                } catch (...) {
                    failures[i] = std::current_exception();  // each item is one thread's alone
                }
            }
        };
        size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
        std::vector<std::jthread> workers;
        for (size_t t = 1; t < std::min(threads, cached.size()); ++t) workers.emplace_back(verifyCached);
        verifyCached();
    }
    platform::throwIfStopped(request.stop);
    advance();

    // The rest is fetched; the list below holds the items to fetch, in list order.
    std::vector<size_t> wanted;
    for (size_t i = 0; i < count; ++i) {
        if (!done[i] && !failures[i]) wanted.push_back(i);
    }
    size_t firstFailed = count;
    for (size_t i = 0; i < count; ++i) {
        if (failures[i]) {
            firstFailed = i;
            break;
        }
    }
    // Nothing past a failed item is needed: its failure is raised once the items before it are done.
    while (!wanted.empty() && wanted.back() > firstFailed) wanted.pop_back();

    std::vector<std::unique_ptr<CacheWriter>> writers(count);
    // On every way out, a file that was begun and not verified goes.
    struct Tidy {
        std::vector<std::unique_ptr<CacheWriter>>& writers;
        const std::vector<std::string>& paths;
        const std::vector<char>& done;
        ~Tidy() {
            for (size_t i = 0; i < writers.size(); ++i) {
                if (!writers[i] || done[i]) continue;
                writers[i].reset();
                ::unlink(paths[i].c_str());
            }
        }
    } tidy{writers, paths, done};

    platform::http::Batch batch;
    for (size_t i : wanted) batch.urls.push_back(items[i].URL);
    batch.sink = [&](size_t k, const char* data, size_t size) {
        size_t i = wanted[k];
        // The file is created once the response has begun, so a failed request writes nothing.
        if (!writers[i]) writers[i] = std::make_unique<CacheWriter>(paths[i]);
        writers[i]->add(data, size);
    };
    batch.ended = [&](size_t k, std::exception_ptr failure) -> size_t {
        size_t i = wanted[k];
        try {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const platform::http::BodyError&) {
                    // A body that broke off is caught by the checksum below.
                }
            }
            if (!writers[i]) writers[i] = std::make_unique<CacheWriter>(paths[i]);
            std::string digest = writers[i]->finish();
            writers[i].reset();
            if (digest != items[i].Checksum) {
                ::unlink(paths[i].c_str());
                throw platform::Error("invalid checksum for: " + items[i].Name);
            }
            done[i] = 1;
        } catch (...) {
            failures[i] = std::current_exception();
        }
        advance();
        if (!failures[i]) return wanted.size();
        // Later items are not wanted any more.
        return static_cast<size_t>(std::upper_bound(wanted.begin(), wanted.end(), i) - wanted.begin());
    };
    platform::http::getAll(batch, request);
    platform::throwIfStopped(request.stop);
    if (std::exception_ptr failure = firstFailure()) std::rethrow_exception(failure);
}

}  // namespace installer
