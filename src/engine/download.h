#pragma once

#include <string>

#include "engine/resources.h"
#include "platform/retry.h"

namespace installer {

// The item's path in the cache folder; a Name that leads out of it is refused.
std::string cachePath(const resource& res);

// True when the cached file of res can be read and its SHA-256 equals res.Checksum.
bool verify(const resource& res);

// How download tries again: the retry policy, and who hears of a retry's wait (the progress
// heading). The window's cancel request ends a wait at once.
struct DownloadOptions {
    platform::retry::Policy retry{};
    platform::retry::PauseCallback onPause{};
};

// On return res's file is in the cache and matches its checksum; otherwise raises.
// Transient failures are tried again; a partial file left by an earlier attempt or run is
// continued with a range request when the server allows it.
void download(const resource& res, const DownloadOptions& options = {});

}  // namespace installer
