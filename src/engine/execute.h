#pragma once

#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/game_changes.h"
#include "engine/resources.h"
#include "platform/zip.h"

namespace installer {

struct Folders;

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
// ends it with Cancelled. Files whose paths keep holds are already what the item places there:
// they are left as they are.
ItemPlan planItem(const Folders& folders, const resource& res, GameChanges& changes,
                  const std::stop_token& stop = {}, const std::set<std::string>* keep = nullptr);
// Makes what plan planned, once changes has flushed the plan: the cached file must still match
// the checksum ("invalid checksum for: NAME" otherwise), an archive still contain the entries it
// was planned with. A stop requested through stop ends the work between chunks with Cancelled.
void placeItem(const ItemPlan& plan, GameChanges& changes, const std::stop_token& stop = {});

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay
// (until the journal, when changes is one, is undone). No entry gets more bytes than the
// archive declares.
void unzip(const std::string& from, const std::string& to, int fromFd, GameChanges& changes,
           const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges), opening from itself.
void unzip(const std::string& from, const std::string& to);

}  // namespace installer
