#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folders.h"
#include "engine/resources.h"

namespace installer {

// After a successful installation: deletes from the cache folder folders.cache the item files that
// the last successful installation's description named and desc no longer names (neither an item
// nor Forge's installer), with their partial-download notes, then records desc's names for the
// next time ("cache-names" in the state folder folders.state). Only names straight inside the
// cache folder that hold a regular file are deleted: a file the installer never named there (a
// player's own), a link or a folder is left alone, and nothing is deleted without a record or
// when the cache folder is the state folder or lies below it (compared by real path and inode).
// A cache folder that is a link is the folder it names. Never raises. Returns the names deleted.
std::vector<std::string> pruneCache(const Folders& folders, const description& desc) noexcept;

// The record of the names in the state folder state.
std::string cacheNamesPath(const std::string& state);
// The record's bytes: a header line with the SHA-256 of the body, then the body (JSON).
std::string encodeCacheNames(const std::string& cache, const std::set<std::string>& names);
// The names of a record in bytes, when they are whole, well formed and of cache; else none.
std::set<std::string> decodeCacheNames(std::string_view bytes, const std::string& cache);

}  // namespace installer
