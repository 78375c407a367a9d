#include "engine/game_changes.h"

namespace installer {

namespace fs = platform::fs;

void DirectChanges::makeDirs(const std::string& path, mode_t mode) { fs::mkdirAll(path, mode); }

void DirectChanges::move(const std::string& from, const std::string& to) { fs::renameNoReplace(from, to); }

void DirectChanges::remove(const std::string& path) { fs::removeAll(path); }

PlannedFile DirectChanges::planFile(const std::string& path) {
    PlannedFile file;
    file.final = path;
    return file;
}

fs::File DirectChanges::create(const PlannedFile& file) { return fs::File::create(file.final); }

void DirectChanges::finish(const PlannedFile&, fs::File& written) { written.close(); }

}  // namespace installer
