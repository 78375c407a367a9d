#pragma once

#include <string>

namespace installer {

// The folders an installation works in. The engine takes them as a value; the process-wide ones
// below are read once, by the window.
struct Folders {
    std::string cache;         // the downloaded items
    std::string game;          // the game folder (.minecraft)
    std::string backupParent;  // where the dated backup folder is made
    std::string state;         // the installer's own files (see stateDir)
};

// The process-wide folders, as the window hands them to the engine.
Folders processFolders();

// The three folders, fixed by initFolders before any window opens.
extern std::string cacheDir;
extern std::string minecraftDir;
extern std::string backupParentDir;
// The installer's own files (the journal, partial-download notes, the lock): a folder that no
// name from a pack's description can reach. XDG_STATE_HOME, else HOME/.local/state, joined
// with "pemberoak-modpack-installer"; made (0700) by initFolders.
extern std::string stateDir;

// The installer's own file name in stateDir; raises when stateDir was never set, so that no
// state file is ever written relative to the working folder.
std::string statePath(const std::string& name);
// The same in the state folder given.
std::string statePath(const std::string& state, const std::string& name);

// Names the folders from HOME, XDG_CACHE_HOME and XDG_STATE_HOME and creates the cache and
// state folders; raises when either cannot be named or created.
void initFolders();
// Makes the state folder (0700) if it is missing; its failure says it is the state folder's.
void makeStateDir();

}  // namespace installer
