#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/inputs.h"
#include "engine/journal.h"
#include "engine/resources.h"
#include "platform/error.h"
#include "platform/retry.h"

namespace installer {

class Prefetch;
class TransferMeter;

// A failure of Install that came before anything outside the cache changed: a download, or no
// Java for Forge's installer. Its message is its cause's.
class BeforeChangesFailure : public platform::Error {
public:
    BeforeChangesFailure(std::exception_ptr cause, const std::string& message, bool forgeDue);
    std::exception_ptr cause() const { return cause_; }
    // Forge was missing: its installer had still to run, and did not.
    bool forgeDue() const { return forgeDue_; }

private:
    std::exception_ptr cause_;
    bool forgeDue_;
};

// Forge's installer was started and failed; the game folder was not cleaned. Its message is its
// cause's.
class ForgeFailure : public platform::Error {
public:
    ForgeFailure(std::exception_ptr cause, const std::string& message);
    std::exception_ptr cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// What an installation changed, counted from the plan it carried out.
struct InstallOutcome {
    size_t updated = 0, added = 0, removed = 0, unchanged = 0;
    std::vector<std::string> own;  // the player's own files that went, below the game folder
    bool upToDate = false;         // the game folder already had this pack: nothing changed
    std::string backupDir;         // the backup folder made (empty: none)
    uint64_t backupBytes = 0;      // what it holds
    // Where the backup folders are, and what all of them hold together, this run's included.
    std::string backupParent;
    uint64_t allBackupsBytes = 0;
};

// What an installation is doing, as ids and numbers: the window words it.
struct Progress {
    enum class Step { downloading, installing, done };
    Step step = Step::installing;
    std::string item;  // the item's Name, or "Forge" for Forge's installer
    int n = 0, m = 0;  // steps done, steps in the phase (0: no measurable progress)
    // A download waits to be tried again: the attempt that follows and the wait.
    std::optional<platform::retry::Pause> retry;
};
using progressCallback = std::function<void(const Progress& progress)>;

// The whole installation of in: Forge's installer fetched when missing, the items fetched, then
// Forge's installer run, cleaning, placement, and {done, "", 1, 1}. A failure before Forge's installer
// runs is a BeforeChangesFailure, one of Forge's installer a ForgeFailure. Once a stop is requested through
// stop, the step under way ends with Cancelled. prefetch, when given, is the prefetch of the same folders and
// description (downloads begun before Install): it is followed where it is, and only what it did not
// finish is fetched again.
// meter, when given, hears of the bytes of the item downloads that Install makes itself.
// Once installed, the cache files the description no longer names are deleted.
InstallOutcome startInstall(const InstallInputs& in, const progressCallback& cb, const std::stop_token& stop,
                            Prefetch* prefetch = nullptr, TransferMeter* meter = nullptr);

// Cleaning and placement, all or nothing: checked first (preflight), every change journaled;
// a failure or cancel undoes them all and raises UndoneFailure (a cancel: Cancelled).
// hook sees each change before it is made (none in the installer itself). Only what changed
// moves: a file already what the pack places stays (planUpdate, against the installation
// record), and the commit makes the new record current.
InstallOutcome cleanAndPlace(const InstallInputs& in, const progressCallback& cb, const StepHook& hook = {},
                             const std::stop_token& stop = {});

// Runs the Forge installer cached in folders.cache with java -jar and waits for it (a stop ends
// the wait); java is found as findJava says, the game launcher's runtimes in folders.game, the
// system's Java installations in jvmDir.
void installForge(const Folders& folders, const std::string& jvmDir, const resource& res,
                  const resource& javaRes, const std::stop_token& stop = {});

}  // namespace installer
