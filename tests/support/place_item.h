#pragma once

#include <stop_token>

#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/game_changes.h"

namespace testsupport {

// Places one item cached in folders.cache in folders.game as an installation places each item:
// planned (planItem), the plan made durable (changes.flush), then placed (placeItem).
void placeNow(const installer::Folders& folders, const installer::resource& res,
              installer::GameChanges& changes, const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges).
void placeNow(const installer::Folders& folders, const installer::resource& res);

}  // namespace testsupport
