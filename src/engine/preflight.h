#pragma once

#include <cstdint>
#include <string>

#include "engine/inputs.h"
#include "engine/resources.h"
#include "platform/error.h"

namespace installer {

// Bytes that placing every item of desc writes: each copied item's size and each archive
// entry's size as its central directory declares it, every file and folder rounded up to
// whole blocks of the given size. Raises when an item's cached copy or archive cannot be read.
uint64_t placementBytes(const std::string& cache, const description& desc, uint64_t block);

// Checks, before anything in the game folder changes, that the game folder (or the folder
// that will hold it), the backup parent (when in.backup) and the cache folder of in.folders can be
// written, that no unfinished installation is still recorded, and that the game folder's
// file system has room for placementBytes plus a margin. Raises a clear failure otherwise.
void preflight(const InstallInputs& in);

// The file system of folder has less room than an installation needs.
class SpaceError : public platform::Error {
public:
    SpaceError(const std::string& folder, uint64_t needed, uint64_t free);
    const std::string& folder() const { return folder_; }
    uint64_t needed() const { return needed_; }
    uint64_t free() const { return free_; }

private:
    std::string folder_;
    uint64_t needed_, free_;
};

// The room check of preflight: raises its "not enough free space" failure unless free bytes hold
// placement bytes and the margin, a fiftieth of them and 1 MiB more (the folders placement makes,
// the file system's own bookkeeping).
void checkSpace(const std::string& gameDir, uint64_t placement, uint64_t free);

}  // namespace installer
