#pragma once

#include <string>

#include "engine/resources.h"

namespace installer {

// The item's path in the cache folder; a Name that leads out of it is refused.
std::string cachePath(const resource& res);

// True when the cached file of res can be read and its SHA-256 equals res.Checksum.
bool verify(const resource& res);

// On return res's file is in the cache and matches its checksum; otherwise raises.
void download(const resource& res);

}  // namespace installer
