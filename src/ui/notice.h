#pragma once

#include <string>
#include <vector>

#include "engine/recovery.h"

namespace installer {

// The lines the confirmation screen shows about an earlier installation, in the player's
// language: what happened, where their entries are, and that they can go on. None when
// there is nothing to say (no journal, or one that was undone or completed).
std::vector<std::string> recoveryNotice(const Recovery& recovery);

}  // namespace installer
