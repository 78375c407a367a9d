#pragma once

#include <string>

namespace installer {

// The folders an installation works in. The engine takes them as a value and reads no folder
// of its own: the window names them once (foldersFromEnvironment) and hands them down.
struct Folders {
    std::string cache;         // the downloaded items
    std::string game;          // the game folder (.minecraft)
    std::string backupParent;  // where the dated backup folder is made
    // The installer's own files (the journal, partial-download notes, the lock, the record): a
    // folder that no name from a pack's description can reach.
    std::string state;
};

// The installer's own file name in the state folder given; raises when the folder is not set,
// so that no state file is ever written relative to the working folder.
std::string statePath(const std::string& state, const std::string& name);

// The folders named from HOME, XDG_CACHE_HOME and XDG_STATE_HOME: the cache below the user's
// cache folder, the game folder HOME/.minecraft, the backup parent HOME/.local/share, and the
// state folder below XDG_STATE_HOME (else HOME/.local/state), each of the installer's joined with
// "pemberoak-modpack-installer" (the state folder's "pemberoak-modpack-installer-state" when the two
// user folders are one). Creates the cache and state folders; raises when either cannot be
// named or created.
Folders foldersFromEnvironment();
// Makes the state folder (0700) if it is missing; its failure says it is the state folder's.
void makeStateDir(const std::string& state);

}  // namespace installer
