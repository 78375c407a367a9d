#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/checksum_error.h"
#include "engine/folders.h"
#include "engine/resources.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/retry.h"

namespace installer {

class TransferMeter;

// The item's path in the cache folder cache; a Name that leads out of it is refused.
std::string cachePath(const std::string& cache, const resource& res);

// True when the file of res in the cache folder can be read and its SHA-256 equals res.Checksum.
bool verify(const std::string& cache, const resource& res);

// How downloads try again: the retry policy, and who hears of a retry's wait (the progress
// heading), with the item's place in the list. A stop through the request's token ends a wait at once.
struct DownloadOptions {
    platform::retry::Policy retry{};
    std::function<void(size_t i, const platform::retry::Pause&)> onPause{};
    // Hears of every attempt, size and byte of the items' transfers, with the item's place.
    TransferMeter* meter = nullptr;
};

// On return res's file is in the cache and matches its checksum; otherwise raises, or ends
// with Cancelled once a stop was requested through stop. This is downloadAll of the one item:
// transient failures are tried again, and a partial file left by an earlier attempt or run is
// continued with a range request when the server allows it.
// Files go into folders.cache, partial-download notes into folders.state.
void download(const Folders& folders, const resource& res, std::stop_token stop = {});
// The same with the request's own settings (time limits and stop token) and the retries'.
void download(const Folders& folders, const resource& res, const platform::http::Options& request,
              const DownloadOptions& options = {});

// Every item of items in the cache and verified: a cached file is trusted while the cache record
// shows its facts unchanged since its bytes last matched, else hashed (in parallel on the
// available cores), and what was hashed is recorded; the others are fetched up to six at once. progress(i) is
// called, in list order, when item i becomes the first unfinished one (item 0 at the start), so what it shows
// never goes backwards. A failure is the first failing item's in list order, raised once the items before it
// are done; the transfers after it are stopped, and no file that is not verified stays in the
// cache, except a partial one with its note (a server that allows ranges, a transient last
// failure or a stop), which the next run continues. A stop through request.stop ends everything
// within a second with Cancelled. Each item is tried again and continued by its CacheItem; an
// item that waits for its next attempt gives its slot to the others meanwhile. onPause hears of
// the waits of the first unfinished item: as it begins to wait, or becomes the first one while it
// waits, and as the wait ends. Items are first checked with checkItemNames; items under one name
// (one file placed twice) share one transfer and are done together, each still heard of by
// progress in its place.
void downloadAll(const Folders& folders, const std::vector<resource>& items,
                 const std::function<void(size_t i)>& progress, const platform::http::Options& request = {},
                 const DownloadOptions& options = {});

}  // namespace installer
