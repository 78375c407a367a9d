#pragma once

#include <string>
#include <vector>

namespace pack {

struct InitOptions {
    std::string dir;
    std::string baseUrl;  // empty: left for the author to fill in
    bool update = false;  // take in the folder's new files, keeping the project file
};

// Writes the project file for the pack folder as it stands: the Forge installer found by its
// installer profile (and the version it installs as the target), archives proposed for unpacking
// into the folder that holds them, remove "mods/*" when items go to mods, and a credits file with
// an entry per mod, filled from the mod's own metadata (kept as it is when it exists). Changes
// nothing else. Refuses an existing project file, and two Forge installers (DescribeError).
// With update, the project file must exist: mods without credits get entries, a Forge installer
// is taken when none is set, entries whose files are gone are dropped; what the author wrote is
// kept. Returns one line per choice made, for the author.
std::vector<std::string> initPack(const InitOptions& o);

struct AddOptions {
    std::string dir;
    std::string url;
    std::string target = "mods";     // the folder below the game folder that gets the file
    std::string name;                // empty: the last segment of the address
    std::vector<std::string> files;  // local files to copy in, instead of an address
    bool targetGiven = false;        // --target was given (files other than jars need it)
};

// Copies o.files into the pack folder (into o.target) and writes a credits entry for each from
// its own metadata. Refuses a file whose copy would replace one, and does nothing then.
std::vector<std::string> addLocalFiles(const AddOptions& o);

// Fetches the file at o.url and records its address, size and SHA-256 under "hosted" in the
// project file, so that describe lists it with that address without a copy in the pack folder.
// Raises DescribeError without a project file (init makes one), and the transfer's failures.
// Returns the lines to show the author.
std::vector<std::string> addHostedFile(const AddOptions& o);

}  // namespace pack
