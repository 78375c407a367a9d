#pragma once

#include "engine/folders.h"
#include "engine/java.h"
#include "engine/resources.h"

namespace installer {

// What an installation works on, handed to the engine as a value by the window when Install is
// pressed: the folders, the description, and the player's choice of a backup.
struct InstallInputs {
    Folders folders;
    description desc;
    // The box on the confirmation screen: cleaning moves into a dated backup folder instead of
    // deleting.
    bool backup = true;
    // Where the system keeps its Java installations, looked in last for Forge's installer.
    std::string jvmDir = systemJavaDir;
};

}  // namespace installer
