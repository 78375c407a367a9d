#include "engine/game_changes.h"

#include <cerrno>

#include "platform/copy.h"
#include "platform/error.h"
#include "platform/path.h"

namespace installer {

namespace fs = platform::fs;

void DirectChanges::makeDirs(const std::string& path, mode_t mode) { fs::mkdirAll(path, mode); }

void DirectChanges::move(const std::string& from, const std::string& to) {
    try {
        fs::renameNoReplace(from, to);
        return;
    } catch (const platform::FsError& e) {
        if (e.code() != EXDEV) throw;
    }
    // Another file system, as the journal moves: the whole tree is copied and made durable, and
    // only then is the original removed. Something already at to is never copied over.
    if (fs::lstatErrno(to) == 0) throw platform::FsError("rename", from, to, EEXIST);
    platform::copyTree(from, to);
    fs::syncFileSystem(platform::parentPath(to));
    fs::removeAllOwned(from);
}

void DirectChanges::remove(const std::string& path) { fs::removeAll(path); }

PlannedFile DirectChanges::planFile(const std::string& path) {
    PlannedFile file;
    file.final = path;
    return file;
}

fs::File DirectChanges::create(const PlannedFile& file) { return fs::File::create(file.final); }

void DirectChanges::finish(const PlannedFile&, fs::File& written) { written.close(); }

}  // namespace installer
