#include "engine/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/cache_item.h"
#include "engine/cache_record.h"
#include "engine/cache_writer.h"
#include "engine/transfer_meter.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
#include "platform/run_log.h"

namespace installer {
namespace {

namespace fs = platform::fs;
namespace retry = platform::retry;
using Transfer = platform::http::Transfer;

// The body's declared length, when the response gives one.
std::optional<uint64_t> contentLength(const platform::http::ResponseHead& head) {
    std::string value = head.header("Content-Length");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18)
        return std::nullopt;
    return std::stoull(value);
}

// One run of downloadAll: the items' cache files, the first unfinished item as progress last
// heard of it, and the failures. Each item's own decisions are its CacheItem's; the run orders
// them (verification first, then the batch) and tells progress and waits in list order.
class DownloadRun {
public:
    DownloadRun(const Folders& folders, const std::vector<resource>& items,
                const std::function<void(size_t i)>& progress, const platform::http::Options& request,
                const DownloadOptions& options);

    void run();

private:
    class ItemTransfer;

    // Each item's cache file; items with one cache file are one file placed more than once
    // (checkItemNames refuses any other kind): the first of them in list order fetches it.
    void resolve();
    bool finished(size_t i) const { return cache_[owner_[i]] && cache_[owner_[i]]->verified(); }
    // Cached files are verified on every core, the largest first so that the cores end together.
    void verifyCached();
    // The rest is fetched, in list order, up to six at once.
    void fetchRest();
    // Tells progress of each item the first unfinished one passes over.
    void advance();
    void tell(size_t i, const retry::Pause& pause) const;
    // The steps of item i's request that the run itself cares about.
    Transfer::Setup startItem(size_t i);
    Transfer::Next endItem(size_t i, size_t place, std::exception_ptr failure);
    // The first failure in list order, once every item before it is done.
    std::exception_ptr firstFailure() const;

    const Folders& folders_;
    const std::vector<resource>& items_;
    const std::function<void(size_t i)>& progress_;
    const platform::http::Options& request_;
    const DownloadOptions& options_;
    const size_t count_;
    std::vector<std::string> paths_;
    std::vector<std::exception_ptr> failures_;
    std::vector<size_t> owner_;
    std::vector<std::unique_ptr<CacheItem>> cache_;  // of the items that fetch their file
    size_t first_ = 0;
};

// Each item's request hands its steps to its cache file, and its start and end to the run.
class DownloadRun::ItemTransfer final : public Transfer {
public:
    ItemTransfer(DownloadRun& run, size_t item, size_t place) : run_(run), item_(item), place_(place) {}
    const std::string& url() const override { return run_.items_[item_].URL; }
    Setup start() override { return run_.startItem(item_); }
    void head(const platform::http::ResponseHead& head) override {
        run_.cache_[item_]->head(head);
        if (TransferMeter* meter = run_.options_.meter) {
            if (std::optional<uint64_t> size = contentLength(head)) meter->sized(item_, *size);
        }
    }
    void body(const char* data, size_t size) override {
        run_.cache_[item_]->body(data, size);
        if (run_.options_.meter) run_.options_.meter->received(item_, size);
    }
    Next end(std::exception_ptr failure) override { return run_.endItem(item_, place_, failure); }

private:
    DownloadRun& run_;
    size_t item_, place_;
};

DownloadRun::DownloadRun(const Folders& folders, const std::vector<resource>& items,
                         const std::function<void(size_t i)>& progress,
                         const platform::http::Options& request, const DownloadOptions& options)
    : folders_(folders),
      items_(items),
      progress_(progress),
      request_(request),
      options_(options),
      count_(items.size()),
      paths_(count_),
      failures_(count_),
      owner_(count_),
      cache_(count_) {}

void DownloadRun::run() {
    checkItemNames(items_);
    resolve();
    // Stopped already: nothing is told, as nothing is fetched.
    platform::throwIfStopped(request_.stop);
    progress_(0);
    verifyCached();
    platform::throwIfStopped(request_.stop);
    advance();
    fetchRest();
    platform::throwIfStopped(request_.stop);
    if (std::exception_ptr failure = firstFailure()) std::rethrow_exception(failure);
}

void DownloadRun::resolve() {
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < count_; ++i) {
        try {
            paths_[i] = cachePath(folders_.cache, items_[i]);
        } catch (...) {
            failures_[i] = std::current_exception();
            owner_[i] = i;
            continue;
        }
        owner_[i] = byPath.emplace(paths_[i], i).first->second;
        if (owner_[i] == i)
            cache_[i] = std::make_unique<CacheItem>(items_[i], paths_[i], folders_.state, options_.retry);
    }
}

void DownloadRun::verifyCached() {
    CacheRecord record = CacheRecord::read(folders_);
    std::vector<std::pair<off_t, size_t>> bySize;  // size (-1: none yet), item
    for (size_t i = 0; i < count_; ++i) {
        struct stat st;
        if (cache_[i]) bySize.emplace_back(fs::statErrno(paths_[i], &st) == 0 ? st.st_size : -1, i);
    }
    std::sort(bySize.begin(), bySize.end(), std::greater<>());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < bySize.size();) {
            if (request_.stop.stop_requested()) return;
            size_t i = bySize[k].second;
            try {
                cache_[i]->reuse(record);
            } catch (...) {
                failures_[i] = std::current_exception();  // each item is one thread's alone
            }
        }
    };
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    size_t present = static_cast<size_t>(
        std::count_if(bySize.begin(), bySize.end(), [](const auto& e) { return e.first >= 0; }));
    std::vector<std::jthread> workers;
    for (size_t t = 1; t < std::min(threads, present); ++t) workers.emplace_back(work);
    work();
    for (std::jthread& worker : workers) worker.join();
    for (size_t i = 0; i < count_; ++i)
        if (cache_[i]) cache_[i]->teach(record);
    try {
        record.write();
    } catch (const std::exception& e) {
        // Only a quicker next run is lost: it hashes these files again.
        platform::runlog::write(std::string("cache record not written: ") + e.what());
    }
}

void DownloadRun::fetchRest() {
    size_t firstFailed = count_;
    for (size_t i = 0; i < count_ && firstFailed == count_; ++i)
        if (failures_[i]) firstFailed = i;
    // Nothing past a failed item is needed: its failure is raised once the items before it are done.
    std::vector<ItemTransfer> fetches;
    for (size_t i = 0; i < firstFailed; ++i)
        if (cache_[i] && !cache_[i]->verified() && !failures_[i])
            fetches.emplace_back(*this, i, fetches.size());
    if (fetches.empty()) return;
    std::vector<Transfer*> transfers;
    for (ItemTransfer& fetch : fetches) transfers.push_back(&fetch);
    platform::http::getAll(transfers, request_);
}

void DownloadRun::advance() {
    // Each item the first unfinished one passes over has been it for a moment, as one after
    // another would have been: the calls are the same whatever order the items end in.
    bool moved = false;
    while (first_ < count_ && finished(first_)) {
        if (request_.stop.stop_requested()) return;  // as before each item, one after another
        if (options_.meter) options_.meter->finished(first_);
        if (++first_ < count_) progress_(first_);
        moved = true;
    }
    // The new first item may be waiting already: the heading tells so at once.
    if (moved && first_ < count_ && cache_[owner_[first_]] && cache_[owner_[first_]]->pause())
        tell(first_, *cache_[owner_[first_]]->pause());
}

void DownloadRun::tell(size_t i, const retry::Pause& pause) const {
    if (options_.onPause) options_.onPause(i, pause);
}

Transfer::Setup DownloadRun::startItem(size_t i) {
    if (options_.meter) options_.meter->begin(i, cache_[i]->pause().has_value());
    if (std::optional<retry::Pause> pause = cache_[i]->pause(); pause && i == first_) {
        pause->waiting = false;
        tell(i, *pause);
    }
    return cache_[i]->begin();
}

Transfer::Next DownloadRun::endItem(size_t i, size_t place, std::exception_ptr failure) {
    std::optional<std::chrono::steady_clock::time_point> again;
    try {
        CacheItem::Next next = cache_[i]->end(failure);
        if (!next.verified) {
            // Once set, the next attempt starts even if telling of the wait fails.
            again = next.at;
            if (next.pause && i == first_) tell(i, *next.pause);
            return Transfer::Next::retryAt(next.at);
        }
    } catch (...) {
        failures_[i] = std::current_exception();
    }
    advance();
    // After a failure, later items are not wanted any more.
    Transfer::Next next = failures_[i] ? Transfer::Next::stopFrom(place + 1) : Transfer::Next::done();
    next.at = again;
    return next;
}

std::exception_ptr DownloadRun::firstFailure() const {
    for (size_t i = 0; i < count_; ++i) {
        if (failures_[i]) return failures_[i];
        if (!finished(i)) return nullptr;
    }
    return nullptr;
}

}  // namespace

std::string cachePath(const std::string& cache, const resource& res) {
    return platform::joinBelow(cache, res.Name, "name");
}

bool verify(const std::string& cache, const resource& res) {
    return fileMatches(cachePath(cache, res), res.Checksum);
}

void download(const Folders& folders, const resource& res, std::stop_token stop) {
    platform::http::Options request;
    request.stop = std::move(stop);
    download(folders, res, request);
}

void download(const Folders& folders, const resource& res, const platform::http::Options& request,
              const DownloadOptions& options) {
    downloadAll(
        folders, {res}, [](size_t) {}, request, options);
}

void downloadAll(const Folders& folders, const std::vector<resource>& items,
                 const std::function<void(size_t i)>& progress, const platform::http::Options& request,
                 const DownloadOptions& options) {
    if (items.empty()) return;
    DownloadRun(folders, items, progress, request, options).run();
}

}  // namespace installer
