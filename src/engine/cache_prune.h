#pragma once

#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/resources.h"

namespace installer {

// After a successful installation: deletes the regular files of the cache folder folders.cache
// that desc no longer names (neither an item nor Forge's installer), with their partial-download
// notes. Links and folders are left alone, and so is the state folder folders.state when it is the
// cache folder or lies below it; never raises. Returns the names deleted.
std::vector<std::string> pruneCache(const Folders& folders, const description& desc) noexcept;

}  // namespace installer
