/*
 * Holds the process-wide values and bundles them for the engine. initFolders has to run first, as
 * the folders are empty strings until then.
 */
#include "ui/process_values.h"

namespace installer {

std::string cacheDir;
std::string minecraftDir;
std::string backupParentDir;
std::string stateDir;
description resourceDescription;
bool backup = true;

void initFolders() {
    Folders folders = foldersFromEnvironment();
    cacheDir = folders.cache;
    minecraftDir = folders.game;
    backupParentDir = folders.backupParent;
    stateDir = folders.state;
}

// Filled by position: the order must match the fields of Folders.
Folders processFolders() { return {cacheDir, minecraftDir, backupParentDir, stateDir}; }

InstallInputs processInputs(const std::string& jvmDir) {
    return {processFolders(), resourceDescription, backup, jvmDir};
}

}  // namespace installer
