#include "engine/execute.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "engine/checksum_error.h"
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

// An archive's entries, or the checksum's failure when the cached file is no archive because it
// changed since it was verified.
std::vector<platform::zip::Entry> listEntries(const std::string& source, const resource& res,
                                              const std::stop_token& stop) {
    fs::File from = fs::File::openRead(source);
    struct stat st;
    if (::fstat(from.fd(), &st) != 0) throw platform::FsError("stat", source, errno);
    std::vector<platform::zip::Entry> entries;
    try {
        platform::zip::Archive archive(from.fd(), static_cast<uint64_t>(st.st_size), source);
        const uint64_t count = archive.count();
        entries.reserve(count);
        for (uint64_t i = 0; i < count; ++i) entries.push_back(archive.entry(i));
    } catch (const platform::Error&) {
        if (digestFrom(from.fd(), source, stop) != res.Checksum) throw ChecksumError(res.Name);
        throw;
    }
    return entries;
}

bool sameEntry(const platform::zip::Entry& a, const platform::zip::Entry& b) {
    return a.name == b.name && a.size == b.size && a.isDir == b.isDir;
}

// Plans an archive's folders and files below to; all names are checked first, so an archive
// that would write outside writes nothing at all.
}  // namespace

bool PlacementPlan::skips(size_t item, const std::string& path) const {
    if (keep.count(path)) return true;
    auto it = overridden.find(item);
    return it != overridden.end() && it->second.count(path) != 0;
}

namespace {

// A planned file takes on the mode and owner of the file cleaning took out of its way.
PlannedFile planFile(GameChanges& changes, const std::string& path, const PlacementPlan* whole) {
    PlannedFile file = changes.planFile(path);
    if (!whole || !file.held.empty()) return file;
    if (auto it = whole->replaced.find(path); it != whole->replaced.end() && S_ISREG(it->second.st_mode)) {
        file.keepsOwner = true;
        file.mode = it->second.st_mode & 07777;
        file.uid = it->second.st_uid;
        file.gid = it->second.st_gid;
    }
    return file;
}

void planEntries(ItemPlan& plan, const std::string& to, GameChanges& changes,
                 const PlacementPlan* whole = nullptr, size_t item = 0) {
    const size_t count = plan.entries.size();
    plan.paths.reserve(count);
    for (const platform::zip::Entry& entry : plan.entries)
        plan.paths.push_back(platform::joinWithin(to, entry.name, "zip entry"));
    plan.files.resize(count);
    plan.writes = whole == nullptr;  // without a plan of what stays, every item is placed
    for (size_t i = 0; i < count; ++i) {
        if (plan.entries[i].isDir) {
            if (fs::statErrno(plan.paths[i]) == ENOENT) plan.writes = true;
            changes.planDirs(plan.paths[i]);
            continue;
        }
        if (whole && whole->skips(item, plan.paths[i])) continue;
        changes.planDirs(platform::parentPath(plan.paths[i]));
        plan.files[i] = planFile(changes, plan.paths[i], whole);
        plan.writes = true;
    }
}

// Writes the planned entries from the archive behind fromFd.
void placeEntries(const ItemPlan& plan, const std::string& from, int fromFd, GameChanges& changes,
                  const std::stop_token& stop) {
    struct stat st;
    if (::fstat(fromFd, &st) != 0) throw platform::FsError("stat", from, errno);
    platform::zip::Archive archive(fromFd, static_cast<uint64_t>(st.st_size), from);
    const size_t count = plan.entries.size();
    if (archive.count() != count) throw ChecksumError(plan.res.Name);
    // A stop request is looked at between entries and between chunks of one, so that closing the window
    // during a large archive ends the work within one chunk.
    std::unique_ptr<char[]> buffer;
    for (size_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        const platform::zip::Entry entry = archive.entry(i);
        if (!sameEntry(entry, plan.entries[i])) throw ChecksumError(plan.res.Name);
        const std::string& path = plan.paths[i];
        if (entry.isDir) {
            changes.makeDirs(path, 0777);
            continue;
        }
        if (plan.files[i].final.empty()) continue;  // already there, byte for byte
        changes.makeDirs(platform::parentPath(path), 0777);
        fs::File out = changes.create(plan.files[i]);
        platform::zip::EntryReader data = archive.open(i);
        if (!buffer) buffer.reset(new char[entryBufferSize]);
        uint64_t written = 0;
        while (size_t got = data.read(buffer.get(), entryBufferSize)) {
            written += got;
            // The preflight check counted the declared size; not one byte more is written.
            if (written > entry.size) throw platform::Error("unexpected EOF");
            out.writeAll(buffer.get(), got);
            platform::throwIfStopped(stop);
        }
        out.startWriteback();  // the commit's sync then waits for less
        changes.finish(plan.files[i], out);
    }
}

}  // namespace

ItemPlan planItem(const Folders& folders, const resource& res, GameChanges& changes,
                  const std::stop_token& stop, const PlacementPlan* whole, size_t item) {
    ItemPlan plan;
    plan.res = res;
    // Every path is formed, and refused if it leaves its base, before anything is planned.
    plan.source = platform::joinBelow(folders.cache, res.Name, "name");
    plan.folder = platform::joinWithin(folders.game, res.Target, "target");
    const std::string copy = res.UnZip ? std::string() : platform::joinBelow(plan.folder, res.Name, "name");
    platform::throwIfStopped(stop);
    changes.planDirs(plan.folder);
    if (res.UnZip) {
        plan.entries = listEntries(plan.source, res, stop);
        planEntries(plan, plan.folder, changes, whole, item);
    } else if (whole && whole->skips(item, copy)) {
        plan.writes = false;
    } else {
        plan.file = planFile(changes, copy, whole);
    }
    return plan;
}

void placeItem(const ItemPlan& plan, GameChanges& changes, const std::stop_token& stop,
               std::map<std::string, struct stat>* verified) {
    const resource& res = plan.res;
    if (fs::statErrno(plan.folder) == ENOENT) changes.makeDirs(plan.folder, 0775);
    if (!plan.writes) return;  // every file already there, byte for byte

    fs::File from = fs::File::openRead(plan.source);
    if (res.UnZip) {
        // The archive is read where libzip wants; its bytes are proved once, first.
        if (digestFrom(from.fd(), plan.source, stop) != res.Checksum) throw ChecksumError(res.Name);
        placeEntries(plan, plan.source, from.fd(), changes, stop);
        return;
    }
    fs::File to = changes.create(plan.file);
    fs::copyAll(from, to, stop);
    // The copy is read back and hashed: what reaches the game folder is what was verified.
    if (digestFrom(to.fd(), plan.file.final, stop) != res.Checksum) throw ChecksumError(res.Name);
    if (verified) {
        struct stat st;
        if (::fstat(to.fd(), &st) != 0) throw platform::FsError("stat", plan.file.final, errno);
        (*verified)[plan.file.final] = st;
    }
    to.startWriteback();  // the commit's sync then waits for less
    changes.finish(plan.file, to);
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
    if (::fstat(fromFd, &st) != 0) throw platform::FsError("stat", from, errno);
    ItemPlan plan;
    plan.res.Name = from;
    {
        platform::zip::Archive archive(fromFd, static_cast<uint64_t>(st.st_size), from);
        const uint64_t count = archive.count();
        plan.entries.reserve(count);
        for (uint64_t i = 0; i < count; ++i) plan.entries.push_back(archive.entry(i));
    }
    // The whole archive's folders and files are planned first, made durable with one flush.
    planEntries(plan, to, changes);
    changes.flush();
    placeEntries(plan, from, fromFd, changes, stop);
}

}  // namespace installer
