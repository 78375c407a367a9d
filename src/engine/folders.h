#pragma once

#include <string>

namespace installer {

// The three folders, fixed by initFolders before any window opens.
extern std::string cacheDir;
extern std::string minecraftDir;
extern std::string backupParentDir;

// Names the folders from HOME and XDG_CACHE_HOME and creates the cache folder;
// raises when the cache folder cannot be named or created.
void initFolders();

}  // namespace installer
