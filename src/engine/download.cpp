#include "engine/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/folders.h"
#include "engine/resume.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
#include "platform/run_log.h"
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
    Fetch(const resource& res, std::string path, const platform::http::Options& request,
          const DownloadOptions& options)
        : res_(res), path_(std::move(path)), request_(request), options_(options) {}

    // Tries until the file is complete or the attempts run out; the digest of the whole file, or
    // nullopt when the last attempt wrote nothing.
    std::optional<std::string> run(std::optional<resume::Validator> kept) {
        kept_ = std::move(kept);
        platform::retry::run(
            options_.retry, res_.URL, [&](int) { return attempt(); }, options_.onPause, request_.stop);
        return digest_;
    }
    // The last attempt failed in a way that may pass next time (so a partial file is worth keeping).
    bool lastTransient() const { return lastTransient_; }
    bool resumedLast() const { return resumed_; }
    bool noted() const { return kept_.has_value(); }
    long lastStatus() const { return lastStatus_; }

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
        lastStatus_ = a.outcome.status;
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
            get.request = request_;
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
    const platform::http::Options& request_;
    const DownloadOptions& options_;
    std::optional<resume::Validator> kept_;
    std::optional<std::string> digest_;
    bool lastTransient_ = false;
    long lastStatus_ = 0;
    bool resumed_ = false;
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

void download(const resource& res, const platform::http::Options& request, const DownloadOptions& options) {
    std::string path = cachePath(res);
    std::optional<resume::Validator> kept;
    if (fs::statErrno(path) == 0) {
        if (matches(path, res.Checksum)) {
            resume::dropNote(path);
            platform::runlog::write("cache hit: " + res.Name);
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
    Fetch fetch(res, path, request, options);
    std::optional<std::string> digest = fetch.run(std::move(kept));
    if (digest && *digest == res.Checksum) {
        resume::dropNote(path);
        return;
    }
    bool keepPartial = fetch.lastTransient() && fetch.noted();
    long status = fetch.lastStatus();
    // A continued file that fails is fetched once more from its first byte: whatever went wrong
    // with the part kept on disk, a fresh copy is what decides.
    if (digest && fetch.resumedLast() && !fetch.lastTransient()) {
        ::unlink(path.c_str());
        resume::dropNote(path);
        Fetch fresh(res, path, request, options);
        digest = fresh.run(std::nullopt);
        if (digest && *digest == res.Checksum) {
            resume::dropNote(path);
            return;
        }
        keepPartial = fresh.lastTransient() && fresh.noted();
        status = fresh.lastStatus();
    }
    // A body that broke off (or a busy server) on the last attempt leaves the partial file with
    // its note for the next run; anything else that fails the checksum is not kept.
    if (!keepPartial || fileSize(path) == 0) {
        ::unlink(path.c_str());
        resume::dropNote(path);
    }
    throw ChecksumError(res.Name, status, res.URL);
}

void downloadAll(const std::vector<resource>& items, const std::function<void(size_t i)>& progress,
                 const platform::http::Options& request, const DownloadOptions& options) {
    using Clock = std::chrono::steady_clock;
    namespace retry = platform::retry;
    const size_t count = items.size();
    if (count == 0) return;
    checkItemNames(items);
    std::vector<std::string> paths(count);
    std::vector<std::exception_ptr> failures(count);
    // 0: not yet, 1: verified in the cache.
    std::vector<char> done(count, 0);
    // The validator of the partial file of each item, when it can be continued.
    std::vector<std::optional<resume::Validator>> kept(count);
    for (size_t i = 0; i < count; ++i) {
        try {
            paths[i] = cachePath(items[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
    // Items with one cache file are one file placed more than once (checkItemNames refuses any
    // other kind): the first of them in list order fetches it, and the others are done when it
    // is, so that no two transfers ever write the same file.
    std::vector<size_t> owner(count);
    {
        std::map<std::string, size_t> byPath;
        for (size_t i = 0; i < count; ++i)
            owner[i] = failures[i] ? i : byPath.emplace(paths[i], i).first->second;
    }
    auto finished = [&](size_t i) { return done[owner[i]] != 0; };

    // The wait of each item that waits for its next attempt.
    std::vector<std::optional<retry::Pause>> pauses(count);
    size_t first = 0;  // the first unfinished item, as progress last heard of it
    // Stopped already: nothing is told, as nothing is fetched.
    platform::throwIfStopped(request.stop);
    progress(0);
    // Each item the first unfinished one passes over has been it for a moment, as one after
    // another would have been: the calls are the same whatever order the items end in.
    auto advance = [&] {
        bool moved = false;
        while (first < count && finished(first)) {
            if (request.stop.stop_requested()) return;  // as before each item, one after another
            if (++first < count) progress(first);
            moved = true;
        }
        // The new first item may be waiting already: the heading tells so at once.
        if (moved && first < count && pauses[first] && options.itemPaused)
            options.itemPaused(first, *pauses[first]);
    };
    // The first failure in list order, once every item before it is done.
    auto firstFailure = [&]() -> std::exception_ptr {
        for (size_t i = 0; i < count; ++i) {
            if (failures[i]) return failures[i];
            if (!finished(i)) return nullptr;
        }
        return nullptr;
    };

    // Cached files are verified on every core, the largest first so that the cores end together;
    // a file that does not match goes, unless its note says how to continue it.
    {
        std::vector<std::pair<off_t, size_t>> cached;  // size, item
        for (size_t i = 0; i < count; ++i) {
            struct stat st;
            if (!failures[i] && owner[i] == i && fs::statErrno(paths[i], &st) == 0)
                cached.emplace_back(st.st_size, i);
        }
        std::sort(cached.begin(), cached.end(), std::greater<>());
        std::atomic<size_t> nextCached{0};
        auto verifyCached = [&] {
            for (size_t k; (k = nextCached.fetch_add(1)) < cached.size();) {
                if (request.stop.stop_requested()) return;
                size_t i = cached[k].second;
                try {
                    if (matches(paths[i], items[i].Checksum)) {
                        resume::dropNote(paths[i]);
                        platform::runlog::write("cache hit: " + items[i].Name);
                        done[i] = 1;
                        continue;
                    }
                    std::optional<resume::Validator> note = resume::loadNote(paths[i]);
                    if (note && note->url == items[i].URL && cached[k].first > 0) {
                        kept[i] = std::move(note);
                    } else {
                        fs::removeFile(paths[i]);
                        resume::dropNote(paths[i]);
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
        if (!done[i] && !failures[i] && owner[i] == i) {
            wanted.push_back(i);
            if (!kept[i]) resume::dropNote(paths[i]);
        }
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

    // The state of each item's current attempt.
    struct Attempt {
        int number = 1;           // of the attempts of this round
        bool freshRound = false;  // a continued file failed: this round started from the first byte
        uint64_t offset = 0;      // the bytes kept on disk that a range request asks to continue
        bool discard = false;     // the body is not the file's (a busy page, a range that does not fit)
        bool refused = false;     // the range did not fit: the file starts again at once
        bool resumed = false;     // the body continues the file
        long status = 0;
        std::string retryAfter;
    };
    std::vector<Attempt> attempts(count);
    std::vector<std::unique_ptr<CacheWriter>> writers(count);
    // On every way out, a file that was begun and not verified goes, unless a note says how to
    // continue it (the next run does).
    struct Tidy {
        std::vector<std::unique_ptr<CacheWriter>>& writers;
        const std::vector<std::string>& paths;
        const std::vector<char>& done;
        const std::vector<std::optional<resume::Validator>>& kept;
        ~Tidy() {
            for (size_t i = 0; i < writers.size(); ++i) {
                if (!writers[i] || done[i]) continue;
                try {
                    writers[i]->finish();
                } catch (...) {
                }
                writers[i].reset();
                if (kept[i] && fileSize(paths[i]) > 0) continue;
                ::unlink(paths[i].c_str());
                ::unlink(resume::notePath(paths[i]).c_str());
            }
        }
    } tidy{writers, paths, done, kept};

    // The steps of each request of the batch below; k is its place in wanted.
    using Transfer = platform::http::Transfer;
    auto startItem = [&](size_t k) {
        size_t i = wanted[k];
        Attempt& a = attempts[i];
        if (pauses[i]) {
            retry::Pause pause = *pauses[i];
            pauses[i].reset();
            pause.waiting = false;
            if (i == first && options.itemPaused) options.itemPaused(i, pause);
        }
        a.offset = kept[i] ? fileSize(paths[i]) : 0;
        a.discard = a.refused = a.resumed = false;
        a.status = 0;
        a.retryAfter.clear();
        writers[i] = std::make_unique<CacheWriter>(paths[i]);
        Transfer::Setup setup;
        if (a.offset > 0) {
            setup.headers = resume::rangeHeaders(a.offset, kept[i]->value);
            setup.acceptGzip = false;
        }
        return setup;
    };
    auto headOf = [&](size_t k, const platform::http::ResponseHead& head) {
        size_t i = wanted[k];
        Attempt& a = attempts[i];
        a.status = head.status;
        a.retryAfter = head.header("Retry-After");
        // An answer worth another attempt leaves what is in the cache as it is.
        if (retry::transientStatus(head.status)) {
            a.discard = true;
            return;
        }
        resume::Reply reply =
            a.offset > 0 ? resume::judge(head, a.offset, kept[i]->value) : resume::Reply::Restart;
        if (reply == resume::Reply::Append) {
            a.resumed = true;
            writers[i]->startAppend();
            return;
        }
        if (reply == resume::Reply::Refused) {
            a.refused = a.discard = true;
            return;
        }
        kept[i].reset();
        resume::dropNote(paths[i]);
        writers[i]->startFresh();
        if (std::optional<std::string> v = resume::validatorOf(head)) {
            kept[i] = resume::Validator{items[i].URL, *v};
            resume::saveNote(paths[i], *kept[i]);
        }
    };
    auto bodyOf = [&](size_t k, const char* data, size_t size) {
        size_t i = wanted[k];
        if (!attempts[i].discard) writers[i]->add(data, size);
    };
    // Drops item i's partial file and note; the next attempt starts from the first byte.
    auto forget = [&](size_t i) {
        kept[i].reset();
        ::unlink(paths[i].c_str());
        resume::dropNote(paths[i]);
    };
    auto endOf = [&](size_t k, std::exception_ptr failure) -> Transfer::Next {
        size_t i = wanted[k];
        Attempt& a = attempts[i];
        // Once set, the next attempt starts even if telling of the wait fails.
        std::optional<Clock::time_point> again;
        try {
            retry::Outcome outcome{a.status, a.retryAfter, std::nullopt};
            std::exception_ptr lasting;
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const platform::http::BodyError& e) {
                    // A body that broke off is caught by the checksum below, unless tried again.
                    outcome.failure = e.cause();
                } catch (const platform::http::TransferError& e) {
                    outcome.failure = e.cause();
                    lasting = failure;
                }
            }
            std::optional<std::string> digest;
            if (writers[i]->started()) digest = writers[i]->finish();
            writers[i].reset();
            if (a.refused) {
                // The server cannot continue this file: it is fetched again from its first byte.
                forget(i);
                return Transfer::Next::retryAt(Clock::now());
            }
            retry::Decision d = retry::decide(options.retry, a.number, outcome,
                                              std::chrono::system_clock::now(), retry::randomSample());
            if (d.kind == retry::Decision::Kind::Wait) {
                ++a.number;
                again = Clock::now() + d.wait;
                pauses[i] = retry::Pause{a.number, options.retry.attempts, d.wait, true};
                if (i == first && options.itemPaused) options.itemPaused(i, *pauses[i]);
                return Transfer::Next::retryAt(*again);
            }
            bool transient = retry::transient(outcome);
            if (d.kind == retry::Decision::Kind::ServerBusy) {
                if (!kept[i] || fileSize(paths[i]) == 0) forget(i);
                throw retry::serverBusy(items[i].URL, d.wait, a.status);
            }
            if (lasting) {
                if (!transient || !kept[i] || fileSize(paths[i]) == 0) forget(i);
                std::rethrow_exception(lasting);
            }
            if (digest && *digest == items[i].Checksum) {
                resume::dropNote(paths[i]);
                done[i] = 1;
            } else if (digest && a.resumed && !transient && !a.freshRound) {
                // A continued file that fails is fetched once more from its first byte: whatever
                // went wrong with the part kept on disk, a fresh copy is what decides.
                forget(i);
                a = Attempt{};
                a.freshRound = true;
                return Transfer::Next::retryAt(Clock::now());
            } else {
                // A body that broke off (or a busy server) on the last attempt leaves the partial
                // file with its note for the next run; anything else is not kept.
                if (!transient || !kept[i] || fileSize(paths[i]) == 0) forget(i);
                throw ChecksumError(items[i].Name, a.status, items[i].URL);
            }
        } catch (...) {
            failures[i] = std::current_exception();
        }
        advance();
        // After a failure, later items are not wanted any more.
        Transfer::Next next = failures[i] ? Transfer::Next::stopFrom(k + 1) : Transfer::Next::done();
        next.at = again;
        return next;
    };
    // Each item's request hands its steps to the functions above.
    class ItemTransfer final : public Transfer {
    public:
        struct Steps {
            decltype(startItem)& start;
            decltype(headOf)& head;
            decltype(bodyOf)& body;
            decltype(endOf)& end;
        };
        ItemTransfer(const std::string& url, size_t k, Steps& steps) : url_(url), k_(k), steps_(steps) {}
        const std::string& url() const override { return url_; }
        Setup start() override { return steps_.start(k_); }
        void head(const platform::http::ResponseHead& head) override { steps_.head(k_, head); }
        void body(const char* data, size_t size) override { steps_.body(k_, data, size); }
        Next end(std::exception_ptr failure) override { return steps_.end(k_, failure); }

    private:
        const std::string& url_;
        size_t k_;
        Steps& steps_;
    };
    ItemTransfer::Steps steps{startItem, headOf, bodyOf, endOf};
    std::vector<ItemTransfer> fetches;
    fetches.reserve(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) fetches.emplace_back(items[wanted[k]].URL, k, steps);
    std::vector<Transfer*> transfers;
    for (ItemTransfer& fetch : fetches) transfers.push_back(&fetch);
    platform::http::getAll(transfers, request);
    platform::throwIfStopped(request.stop);
    if (std::exception_ptr failure = firstFailure()) std::rethrow_exception(failure);
}

}  // namespace installer
