#include "engine/execute.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"
#include "engine/game_changes.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/zip.h"

namespace installer {

namespace fs = platform::fs;

namespace {

// Large reads keep inflate and write(2) calls few; the entries are often mods of several MiB.
constexpr size_t entryBufferSize = 1 << 20;
constexpr size_t copyBufferSize = 1 << 16;

// The SHA-256 of the whole file behind fd, read from its first byte whatever its offset.
std::string digestFrom(int fd, const std::string& path, const std::stop_token& stop) {
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[entryBufferSize]);
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, buffer.get(), entryBufferSize, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw platform::FsError("read", path, errno);
        if (got == 0) return digest.hexDigest();
        digest.update(buffer.get(), static_cast<size_t>(got));
        at += got;
        platform::throwIfStopped(stop);
    }
}

}  // namespace

void execute(const Folders& folders, const resource& res, GameChanges& changes, const std::stop_token& stop) {
    // Every path is formed, and refused if it leaves its base, before anything is made.
    const std::string source = platform::joinBelow(folders.cache, res.Name, "name");
    const std::string folder = platform::joinWithin(folders.game, res.Target, "target");
    const std::string copy = res.UnZip ? std::string() : platform::joinBelow(folder, res.Name, "name");

    if (fs::statErrno(folder) == ENOENT) changes.makeDirs(folder, 0775);

    fs::File from = fs::File::openRead(source);
    if (res.UnZip) {
        // The archive is read where libzip wants; its bytes are proved once, first.
        if (digestFrom(from.fd(), source, stop) != res.Checksum) throw ChecksumError(res.Name);
        unzip(source, folder, from.fd(), changes, stop);
        return;
    }
    PlannedFile planned = changes.planFile(copy);
    fs::File to = changes.create(planned);
    // Hashed as it is copied: what reaches the game folder is what was verified.
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[copyBufferSize]);
    while (size_t got = from.read(buffer.get(), copyBufferSize)) {
        digest.update(buffer.get(), got);
        to.writeAll(buffer.get(), got);
        platform::throwIfStopped(stop);
    }
    if (digest.hexDigest() != res.Checksum) throw ChecksumError(res.Name);
    changes.finish(planned, to);
}

void execute(const Folders& folders, const resource& res) {
    DirectChanges direct;
    execute(folders, res, direct);
}

void unzip(const std::string& from, const std::string& to) {
    DirectChanges direct;
    unzip(from, to, -1, direct);
}

void unzip(const std::string& from, const std::string& to, int fromFd, GameChanges& changes,
           const std::stop_token& stop) {
    std::optional<fs::File> own;
    if (fromFd < 0) {
        own.emplace(fs::File::openRead(from));
        fromFd = own->fd();
    }
    struct stat st;
    if (int err = fs::statErrno(from, &st)) throw platform::FsError("stat", from, err);

    platform::zip::Archive archive(fromFd, static_cast<uint64_t>(st.st_size), from);
    const uint64_t count = archive.count();

    // All names are checked first, so an archive that would write outside writes nothing at all.
    std::vector<platform::zip::Entry> entries;
    entries.reserve(count);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        entries.push_back(archive.entry(i));
        paths.push_back(platform::joinWithin(to, entries.back().name, "zip entry"));
    }

    // The whole archive's folders and files are planned first, made durable with one flush.
    std::vector<PlannedFile> planned(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (entries[i].isDir) {
            changes.planDirs(paths[i]);
            continue;
        }
        changes.planDirs(platform::parentPath(paths[i]));
        planned[i] = changes.planFile(paths[i]);
    }
    changes.flush();

    // A stop request is looked at between entries and between chunks of one, so that closing the window
    // during a large archive ends the work within one chunk.
    std::unique_ptr<char[]> buffer;
    for (uint64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        const std::string& path = paths[i];
        if (entries[i].isDir) {
            changes.makeDirs(path, 0777);
            continue;
        }
        changes.makeDirs(platform::parentPath(path), 0777);
        fs::File out = changes.create(planned[i]);
        platform::zip::EntryReader data = archive.open(i);
        if (!buffer) buffer.reset(new char[entryBufferSize]);
        uint64_t written = 0;
        while (size_t got = data.read(buffer.get(), entryBufferSize)) {
            written += got;
            // The preflight check counted the declared size; not one byte more is written.
            if (written > entries[i].size) throw platform::Error("unexpected EOF");
            out.writeAll(buffer.get(), got);
            platform::throwIfStopped(stop);
        }
        changes.finish(planned[i], out);
    }
}

}  // namespace installer
