#include "engine/execute.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "engine/folders.h"
#include "engine/journal.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/zip.h"

namespace installer {

namespace fs = platform::fs;

namespace {

// Large reads keep inflate and write(2) calls few; the entries are often mods of several MiB.
constexpr size_t entryBufferSize = 1 << 20;

}  // namespace

void execute(const resource& res, Journal* journal, const std::stop_token& stop) {
    // Every path is formed, and refused if it leaves its base, before anything is made.
    const std::string source = platform::joinBelow(cacheDir, res.Name, "name");
    const std::string folder = platform::joinWithin(minecraftDir, res.Target, "target");
    const std::string copy = res.UnZip ? std::string() : platform::joinBelow(folder, res.Name, "name");

    if (fs::statErrno(folder) == ENOENT) {
        if (journal) {
            journal->makeDirs(folder, 0775);
        } else {
            fs::mkdirAll(folder, 0775);
        }
    }

    fs::File from = fs::File::openRead(source);
    if (res.UnZip) {
        unzip(source, folder, from.fd(), journal, stop);
        return;
    }
    if (journal) {
        Journal::Placement placement = journal->planFile(copy);
        fs::File to = journal->create(placement);
        fs::copyAll(from, to, stop);
        journal->finish(placement, to);
        return;
    }
    // Declared after the source, so it is closed first on every way out.
    fs::File to = fs::File::create(copy);
    fs::copyAll(from, to, stop);
    to.close();
}

void unzip(const std::string& from, const std::string& to, int fromFd, Journal* journal,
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

    // Journaled, the whole archive's folders and files are recorded with one flush to disk.
    std::vector<Journal::Placement> placements;
    if (journal) {
        placements.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
            if (entries[i].isDir) {
                journal->planDirs(paths[i]);
                continue;
            }
            journal->planDirs(platform::parentPath(paths[i]));
            placements[i] = journal->planFile(paths[i]);
        }
        journal->flush();
    }
    auto makeDirs = [journal](const std::string& path) {
        if (journal) {
            journal->makeDirs(path, 0777);
        } else {
            fs::mkdirAll(path, 0777);
        }
    };

    // A stop request is looked at between entries and between chunks of one, so that closing the window
    // during a large archive ends the work within one chunk.
    std::unique_ptr<char[]> buffer;
    for (uint64_t i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        const std::string& path = paths[i];
        if (entries[i].isDir) {
            makeDirs(path);
            continue;
        }
        makeDirs(platform::parentPath(path));
        fs::File out = journal ? journal->create(placements[i]) : fs::File::create(path);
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
        if (journal) {
            journal->finish(placements[i], out);
        } else {
            out.close();
        }
    }
}

}  // namespace installer
