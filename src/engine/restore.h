#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/journal.h"

namespace installer {

// The backup folder of the last installation, when its record names one that is still there:
// that installation can be put back. Never raises.
std::optional<std::string> restorableBackup(const Folders& folders);

// What putting the last installation back did.
struct RestoreOutcome {
    std::string from;                  // the backup folder emptied back into the game folder
    size_t putBack = 0;                // entries moved back
    size_t takenAway = 0;              // files of that installation taken out of the game folder
    std::vector<std::string> changed;  // of those, the ones the player had changed since: kept in backupDir
    std::string backupDir;             // the new backup folder they are in (empty: none made)
};

// Puts the game folder back as it was before the last installation: the files it placed are
// taken away (into a new dated backup folder below folders.backupParent when the player changed
// them since), the entries of its backup folder are moved back, and the record says so. Entries
// nobody touched stay; Forge's versions stay. All or nothing through the journal, like an
// installation: a failure undoes it and raises UndoneFailure. Raises when there is nothing to
// put back.
RestoreOutcome restoreLast(const Folders& folders, const StepHook& hook = {},
                           const std::stop_token& stop = {});

}  // namespace installer
