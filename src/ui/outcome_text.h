#pragma once

// The lines that say what an installation over an earlier one changes: on the credits screen
// before Install, on the completion screen after it; and what the engine reports while it runs,
// in words: the progress screen's heading and the line below its bar.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/install.h"
#include "engine/restore.h"
#include "engine/transfer_meter.h"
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

// The line after Restore: how many entries came back and how many files were taken away.
std::string restoredSummary(const RestoreOutcome& outcome);

// The progress screen's heading for what the installation is doing: "Downloading a.jar...",
// "Installing Forge...", and while a retry waits the attempt that follows and the wait.
std::string progressHeading(const Progress& progress);
// The heading of a download while a retry waits: the plain heading, then the attempt that
// follows and the wait in whole seconds, rounded to the nearest.
std::string retryHeading(const std::string& heading, const platform::retry::Pause& pause);
// The line below the progress bar, in the current language: "12.4 MB of 96.0 MB · 4.0 MB/s · about
// 21 s left", "Waiting for data: NAME (8 s)", "Trying again: NAME"; "" when nothing is under way.
std::string meterLine(const MeterReading& reading);

}  // namespace installer
