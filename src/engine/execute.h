#pragma once

#include <sys/stat.h>

#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/game_changes.h"
#include "engine/resources.h"
#include "platform/zip.h"

namespace installer {

struct Folders;

// What the plan of a whole installation tells placement: the paths not to write (already there
// byte for byte, or written again by a later item), and the files that cleaning took out of the
// way of a placed file, whose mode and owner the new file takes on (as overwriting it in place did).
struct PlacementPlan {
    std::set<std::string> keep;                          // any item's
    std::map<size_t, std::set<std::string>> overridden;  // by the item's index
    std::map<std::string, struct stat> replaced;
    // Whether item (its index) leaves the file at path as it is.
    bool skips(size_t item, const std::string& path) const;
};

// One item's changes to the game folder, worked out (and recorded by a journal) before any is made.
struct ItemPlan {
    resource res;
    std::string source;  // the cached file
    std::string folder;  // where it goes
    PlannedFile file;    // a copied item's file
    // An unpacked item's entries as its archive listed them, with their paths and planned files.
    std::vector<platform::zip::Entry> entries;
    std::vector<std::string> paths;
    std::vector<PlannedFile> files;  // an entry kept as it is: final empty
    // Something is to be written: false when every file is already there byte for byte.
    bool writes = true;
};

// Plans placing one item: every path is formed, and refused if it leaves its base, and every
// folder and file is planned through changes. Nothing is made. A stop requested through stop
// ends it with Cancelled. Without a whole plan every file is written.
// item is res's index in the description, for whole.
ItemPlan planItem(const Folders& folders, const resource& res, GameChanges& changes,
                  const std::stop_token& stop = {}, const PlacementPlan* whole = nullptr, size_t item = 0);
// Makes what plan planned, once changes has flushed the plan: the cached file must still match
// the checksum ("invalid checksum for: NAME" otherwise), an archive still contain the entries it
// was planned with. A stop requested through stop ends the work between chunks with Cancelled.
// A copied item's file, once written and read back, has its facts put in verified (by its path).
void placeItem(const ItemPlan& plan, GameChanges& changes, const std::stop_token& stop = {},
               std::map<std::string, struct stat>* verified = nullptr);

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay
// (until the journal, when changes is one, is undone). No entry gets more bytes than the
// archive declares.
void unzip(const std::string& from, const std::string& to, int fromFd, GameChanges& changes,
           const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges), opening from itself.
void unzip(const std::string& from, const std::string& to);

}  // namespace installer
