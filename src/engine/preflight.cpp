/*
 * Checks, before an installation changes the game folder, that no earlier journal is left, that
 * the folders can be written and that the game folder's file system has room. The size is worked
 * out from the files in the cache, so the downloads must be complete first. Each check reports by
 * raising, and the first failure ends the run of checks.
 */
#include "engine/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/folders.h"
#include "engine/journal.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/zip.h"

namespace installer {

namespace fs = platform::fs;

namespace {

// A file takes up whole blocks: with blocks of 4096, 4097 bytes count as 8192 and 0 as 0. A result
// too large for 64 bits becomes the maximum.
uint64_t roundUp(uint64_t n, uint64_t block) {
    if (block == 0) return n;
    uint64_t blocks = n / block + (n % block != 0);
    return blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

// Stops at the maximum instead of wrapping, so an enormous total cannot pass as a small one.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Permission bits say nothing to root: only making a file shows that a folder can be written.
void probe(const std::string& folder) {
    // The folder itself may not be made yet; its nearest existing ancestor is where it would be
    // created.
    std::string dir = fs::existingAncestor(folder);
    std::string name = platform::joinPath(dir, ".pemberoak-probe-" + std::to_string(::getpid()));
    // O_EXCL makes this fail on an existing entry of that name, so the unlink below removes only a
    // file made here.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw platform::Error("cannot write in the folder " + dir + ": " + platform::reasonText(errno));
    }
    ::close(fd);
    if (::unlink(name.c_str()) != 0) throw platform::FsError("unlinkat", name, errno);
}

}  // namespace

// Files that placement would replace are not subtracted. A resource to unzip counts by its
// entries' unpacked sizes, with one block for each folder, and not by the archive's size.
uint64_t placementBytes(const std::string& cache, const description& desc, uint64_t block) {
    uint64_t total = 0;
    for (const resource& res : desc.Resources) {
        const std::string source = platform::joinWithin(cache, res.Name, "name");
        struct stat st;
        if (int err = fs::statErrno(source, &st)) throw platform::FsError("stat", source, err);
        if (!res.UnZip) {
            total = add(total, roundUp(static_cast<uint64_t>(st.st_size), block));
            continue;
        }
        fs::File file = fs::File::openRead(source);
        platform::zip::Archive archive(file.fd(), static_cast<uint64_t>(st.st_size), source);
        for (uint64_t i = 0, n = archive.count(); i < n; ++i) {
            platform::zip::Entry e = archive.entry(i);
            total = add(total, e.isDir ? block : roundUp(e.size, block));
        }
    }
    return total;
}

void preflight(const InstallInputs& in) {
    // Comes before the probes, so nothing is written while an earlier journal remains.
    if (fs::lstatErrno(Journal::path(in.folders)) == 0) {
        throw platform::Error("an earlier installation could not be undone; its record is " +
                              Journal::path(in.folders));
    }
    probe(in.folders.cache);
    probe(in.folders.game);
    if (in.backup) probe(in.folders.backupParent);

    const std::string where = fs::existingAncestor(in.folders.game);
    fs::Space space = fs::freeSpace(where);
    checkSpace(in.folders.game, placementBytes(in.folders.cache, in.desc, space.block), space.free);
}

// The margin is 2% plus 1 MiB: a placement of 100,000,000 bytes needs 103,048,576. Exactly that
// much free is enough.
void checkSpace(const std::string& gameDir, uint64_t placement, uint64_t free) {
    // Margin: the folders placement makes, the file system's own bookkeeping.
    uint64_t needed = add(placement, add(placement / 50, 1 << 20));
    if (needed > free) {
        throw SpaceError(gameDir, needed, free);
    }
}

SpaceError::SpaceError(const std::string& folder, uint64_t needed, uint64_t free)
    : platform::Error("not enough free space for " + folder + ": " + std::to_string(needed) +
                      " bytes needed, " + std::to_string(free) + " bytes free"),
      folder_(folder),
      needed_(needed),
      free_(free) {}

}  // namespace installer
