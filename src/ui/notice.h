#pragma once

#include <string>
#include <vector>

#include "engine/recovery.h"

namespace installer {

// The lines the confirmation screen shows about an earlier installation, in the player's
// language: what happened, where their entries are, and that they can go on; one line when the
// start undid an interrupted installation or completed a committed one. None when there is
// nothing to say (no journal).
std::vector<std::string> recoveryNotice(const Recovery& recovery);

}  // namespace installer
