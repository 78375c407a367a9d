#pragma once

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/resources.h"

namespace testsupport {

// The installer's process-wide values (the folders, the description, the backup choice) as the
// holder found them, put back when it goes: a test that sets them, as the window's start does,
// leaves them as they were for the next.
class SavedProcessValues {
public:
    SavedProcessValues()
        : folders_(installer::processFolders()),
          description_(installer::resourceDescription),
          backup_(installer::backup) {}
    ~SavedProcessValues() {
        installer::cacheDir = folders_.cache;
        installer::minecraftDir = folders_.game;
        installer::backupParentDir = folders_.backupParent;
        installer::stateDir = folders_.state;
        installer::resourceDescription = description_;
        installer::backup = backup_;
    }
    SavedProcessValues(const SavedProcessValues&) = delete;
    SavedProcessValues& operator=(const SavedProcessValues&) = delete;

private:
    installer::Folders folders_;
    installer::description description_;
    bool backup_;
};

// What the window hands the engine as Install is pressed: the process-wide values, read now.
inline installer::InstallInputs processInputs() {
    return {installer::processFolders(), installer::resourceDescription, installer::backup};
}

}  // namespace testsupport
