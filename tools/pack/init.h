#pragma once

#include <string>
#include <vector>

namespace pack {

struct InitOptions {
    std::string dir;
    std::string baseUrl;  // empty: left for the author to fill in
};

// Writes the project file for the pack folder as it stands: the Forge installer found by its
// installer profile (and the version it installs as the target), archives proposed for unpacking
// into the folder that holds them, remove "mods/*" when items go to mods, and a credits file with
// an entry per mod to fill in (kept as it is when it exists). Changes nothing else. Refuses an
// existing project file (DescribeError). Returns one line per choice made, for the author.
std::vector<std::string> initPack(const InitOptions& o);

struct AddOptions {
    std::string dir;
    std::string url;
    std::string target = "mods";  // the folder below the game folder that gets the file
    std::string name;             // empty: the last segment of the address
};

// Fetches the file at o.url and records its address, size and SHA-256 under "hosted" in the
// project file, so that describe lists it with that address without a copy in the pack folder.
// Raises DescribeError without a project file (init makes one), and the transfer's failures.
// Returns the lines to show the author.
std::vector<std::string> addHostedFile(const AddOptions& o);

}  // namespace pack
