// Putting the last installation back: what it would do, and doing it through the journal.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/journal.h"

namespace installer {

// The backup folder of the last installation, when that installation can be put back exactly:
// its record names one of the installer's backup folders (below folders.backupParent, named as
// the installer names them), it is still there, and it holds everything that installation
// replaced or removed. Never raises.
std::optional<std::string> restorableBackup(const Folders& folders);

// What putting the last installation back does, below the game folder ("/" separators), each
// list in walk order.
struct RestorePreview {
    std::string from;                    // the backup folder put back
    std::vector<std::string> putBack;    // entries of the backup folder that come back
    std::vector<std::string> takenAway;  // files that installation wrote, as it wrote them: they go
    // What the player changed since (a file that installation wrote, changed; anything standing
    // where an entry comes back or in a folder that installation made): kept in a new backup.
    std::vector<std::string> kept;
};

// The preview of restoreLast; reads only. Raises when there is nothing to put back.
RestorePreview previewRestore(const Folders& folders, const std::stop_token& stop = {});

// What putting the last installation back did.
struct RestoreOutcome {
    std::string from;                  // the backup folder emptied back into the game folder
    size_t putBack = 0;                // entries moved back
    size_t takenAway = 0;              // files of that installation taken out of the game folder
    std::vector<std::string> changed;  // what the player changed since: kept in backupDir
    std::string backupDir;             // the new backup folder they are in (empty: none made)
};

// Puts the game folder back exactly as it was before the last installation: the files it
// wrote and the folders it made are taken away (what the player changed since goes into a new
// dated backup folder below folders.backupParent), and the entries of its backup folder come
// back; the record then describes the game folder as it is. Entries nobody touched stay;
// Forge's versions stay. All or nothing through the journal, like an installation: a failure
// undoes it and raises UndoneFailure. Raises when there is nothing to put back.
RestoreOutcome restoreLast(const Folders& folders, const StepHook& hook = {},
                           const std::stop_token& stop = {});

}  // namespace installer
