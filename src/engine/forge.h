#pragma once

#include <string>

#include "engine/description.h"

namespace installer {

// True when Forge counts as installed in the game folder gameDir: only a missing version folder
// says no.
bool checkForge(const std::string& gameDir, const resource& res);

}  // namespace installer
