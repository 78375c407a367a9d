#pragma once

#include <stop_token>
#include <string>

#include "engine/resources.h"

namespace installer {

class GameChanges;
struct Folders;

// Places one item cached in folders.cache in the game folder folders.game: unpacked when UnZip, copied
// otherwise, every change through changes. The cached file must still match res.Checksum ("invalid checksum
// for: NAME" otherwise, before anything of it is in place). A stop requested through stop ends the work
// between chunks with Cancelled.
void execute(const Folders& folders, const resource& res, GameChanges& changes,
             const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges).
void execute(const Folders& folders, const resource& res);

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay
// (until the journal, when changes is one, is undone). No entry gets more bytes than the
// archive declares.
void unzip(const std::string& from, const std::string& to, int fromFd, GameChanges& changes,
           const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges), opening from itself.
void unzip(const std::string& from, const std::string& to);

}  // namespace installer
