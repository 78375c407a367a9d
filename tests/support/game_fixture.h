#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/resources.h"

namespace testsupport {

// Every entry below root with what the player would miss if it changed: "dir 0755",
// "file 0644 <content>", "link <target>"; the root itself is ".". A missing root gives an empty tree.
using Tree = std::map<std::string, std::string>;
Tree snapshotTree(const std::string& root);

// A ZIP archive of the given files (name -> content), entries stored uncompressed when
// stored is true, deflated otherwise; returns the archive's bytes.
std::string writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                     bool stored = false);

// A representative installation: a lived-in game folder (Forge present, mods, configs, a
// world, a linked folder, unusual modes) and a pack in the cache that cleans some of it
// (Remove and Ignore patterns) and places several items, one of them an archive unpacked
// into the game folder's root that replaces files. Its folders lie below home (backups
// under otherBackupRoot when given: another file system); a test hands inputs() to the engine;
// reset() builds the game folder afresh and clears backups and the state folder (journal, lock).
class GameFixture {
public:
    explicit GameFixture(const std::string& home, const std::string& otherBackupRoot = "");
    GameFixture(const GameFixture&) = delete;
    GameFixture& operator=(const GameFixture&) = delete;
    void reset();
    // Spoils the root archive's last entry (its checksum no longer matches its data).
    void corruptArchive();
    // Everything an installation may change: home without the cache and the installer's state
    // folder, and the other backup root.
    Tree snapshot() const;

    // What an installation of the pack in these folders is handed, as the window hands it.
    installer::Folders folders() const { return {cache, game, backupParent, state}; }
    installer::InstallInputs inputs() const { return {folders(), desc, backup}; }

    std::string home, game, cache, state, backupParent, otherBackupRoot;
    installer::description desc;  // the pack
    bool backup = true;           // the confirmation screen's box
};

// A writable folder on another file system than path (for backups that cannot be renamed
// into place); empty when there is none.
std::string otherFileSystem(const std::string& path);

}  // namespace testsupport
