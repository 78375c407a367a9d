#pragma once

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace installer {

class GameChanges;
struct InstallInputs;

// Moves (in.backup) or deletes the entries of the game folder in.folders.game that a Remove
// pattern of in.desc names and no Ignore pattern spares; the backup folder is made below
// in.folders.backupParent. Raises on the first failure, and Cancelled between entries once a
// stop was requested through stop. Every change goes through changes (the journal, in an
// installation).
void clean(const InstallInputs& in, GameChanges& changes, const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges): nothing recorded, nothing undone.
void clean(const InstallInputs& in);

// The two halves of clean. The entries of the game folder that cleaning takes, in the walk's
// order, each below cleaningRoot (an entry inside one that goes is not listed); reads only.
std::vector<std::string> entriesToClean(const InstallInputs& in, const std::stop_token& stop = {});
// The folder the game folder leads to (it may be a link), below which cleaning names entries.
std::string cleaningRoot(const std::string& gameDir);
// Moves into a new backup folder (in.backup) or deletes exactly the entries going; the backup
// folder is made first, when backupWhenEmpty or when something goes. Returns it (empty: none).
std::string cleanEntries(const InstallInputs& in, const std::vector<std::string>& going, GameChanges& changes,
                         const std::stop_token& stop, bool backupWhenEmpty);

// Whether cleaning takes the entry at rel, its path below the game folder with "/" separators
// ("." is the game folder itself): a Remove pattern names it and no Ignore pattern spares it.
// Raises Error("syntax error in pattern") like globMatch. Cleaning and its preview both ask this.
bool cleans(const std::vector<std::string>& remove, const std::vector<std::string>& ignore,
            const std::string& rel);

// The top-level entries of a game folder that contain the player's own data, in the order a
// warning names them: saves, options.txt, servers.dat, screenshots, resourcepacks, shaderpacks.
const std::vector<std::string>& ownDataNames();

// What cleaning would take from a game folder, worked out without changing anything.
struct CleanPreview {
    // The entries that would go, by the top-level entry of the game folder they are in or are:
    // a removed folder counts with everything inside it. The game folder itself is never counted.
    std::map<std::string, size_t> perTop;
    size_t total = 0;
    // Counting stopped once total passed the cap: total and perTop are then only a lower bound.
    bool capped = false;
    // A Remove pattern names the game folder itself.
    bool wholeFolder = false;
    // ... and no Ignore pattern spares it: cleaning takes the game folder with all it holds.
    bool rootRemoved = false;
    // With wholeFolder: the top-level entries that are not taken themselves, in byte order.
    std::vector<std::string> spared;
    // The names of ownDataNames() of which something would go, in that order.
    std::vector<std::string> ownData;
};

// The dry run of clean on gameDir: the same walk (links visited, never followed; a game folder
// that is a link is looked at in the folder it names) and the same matching, reading only.
// Counting stops once more than cap entries would go; the player's own data is still looked for
// then, in at most cap visits of each of its entries. A missing game folder gives an empty
// preview; an entry that cannot be read is counted when it would go (cleaning then fails on it).
// Raises the pattern failures of cleans.
CleanPreview previewClean(const std::string& gameDir, const std::vector<std::string>& remove,
                          const std::vector<std::string>& ignore, size_t cap);

}  // namespace installer
