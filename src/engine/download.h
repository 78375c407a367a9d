#pragma once

#include <stop_token>
#include <string>

#include "engine/resources.h"
#include "platform/http.h"

namespace installer {

// The item's path in the cache folder; a Name that leads out of it is refused.
std::string cachePath(const resource& res);

// True when the cached file of res can be read and its SHA-256 equals res.Checksum.
bool verify(const resource& res);

// On return res's file is in the cache and matches its checksum; otherwise raises, or ends
// with Cancelled once a stop was requested through stop.
void download(const resource& res, std::stop_token stop = {});
// The same with the request's own settings (time limits and stop token).
void download(const resource& res, const platform::http::Options& request);

}  // namespace installer
