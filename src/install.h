#pragma once

#include <functional>
#include <string>

#include "resources.h"

namespace installer {

// The three folders, fixed by initFolders before any window opens.
extern std::string cacheDir;
extern std::string minecraftDir;
extern std::string backupParentDir;

// Names the folders from HOME and XDG_CACHE_HOME and creates the cache folder;
// raises when the cache folder cannot be named or created.
void initFolders();

// Progress: heading, steps done, steps in the phase (0: no measurable progress).
using progressCallback = std::function<void(const std::string& title, int n, int m)>;

// The whole installation: Forge when missing, downloads, cleaning, placement, then ("Done", 1, 1).
void startInstall(const progressCallback& cb);

// True when Forge counts as installed: only a missing version folder says no.
bool checkForge(const resource& res);

// Runs the cached Forge installer with java -jar and waits for it.
void installForge(const resource& res, const resource& javaRes);

}  // namespace installer
