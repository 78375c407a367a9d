#pragma once

#include <string>

#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/resources.h"
#include "ui/process_values.h"

namespace testsupport {

// The window's process-wide values (the folders, the description, the backup choice) as the
// holder found them, put back when it goes: a test that stands in for the window
// sets them, as the window's start does, and leaves them as they were for the next. The engine
// never reads them: it is handed processInputs().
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

}  // namespace testsupport
