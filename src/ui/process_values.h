#pragma once

#include <string>

#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/resources.h"

namespace installer {

// The installer's process-wide values, each written in one place and read by the window, which
// hands them to the engine as values (InstallInputs); the engine never reads them.

// The folders, fixed by initFolders before any window opens.
extern std::string cacheDir;
extern std::string minecraftDir;
extern std::string backupParentDir;
extern std::string stateDir;  // the installer's own files: the journal, the lock, the record, the log
// The description of this run: what fetch returned, stored once by the window.
extern description resourceDescription;
// True unless the player cleared the back-up box: cleaning moves instead of deleting.
extern bool backup;

// Names the folders from the environment (foldersFromEnvironment) and creates the cache and state
// folders; raises when either cannot be named or created.
void initFolders();
// The folders as the window hands them to the engine.
Folders processFolders();
// What the window hands the engine as Install is pressed: the process-wide values, read now, and
// jvmDir, where the system keeps its Java installations.
InstallInputs processInputs(const std::string& jvmDir);

}  // namespace installer
