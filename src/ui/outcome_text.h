#pragma once

// The lines that say what an installation over an earlier one changes: on the credits screen
// before Install, on the completion screen after it.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/install.h"
#include "engine/update_plan.h"

namespace installer {

// The player's own files by name, the first few, then how many more.
std::string ownFilesNamed(const std::vector<std::string>& own, size_t shown = 5);

// The credits screen's line for an installation over an earlier one (a record was found) or
// over the same pack: what changes, and the player's own files that go. Empty for a first
// installation, whose line says what cleaning takes (previewText).
std::string updateSummary(const UpdatePlan& plan, bool intoBackup);

// The preview's counts taken from the plan that Install carries out: the entries that go, by
// the top-level entry they are in or are.
void countFromPlan(CleanPreview& preview, const UpdatePlan& plan, const std::string& gameDir);

// The completion screen's lines above the backup folder's path (which the screen shows on a
// line of its own when outcome.backupDir is not empty).
std::vector<std::string> doneLines(const InstallOutcome& outcome);

}  // namespace installer
