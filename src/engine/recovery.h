#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "platform/lock.h"

namespace installer {

// What became of the game folder once the changes of an unfinished installation were undone.
struct UndoOutcome {
    bool restored = true;                // every change was undone
    std::vector<std::string> keptIn;     // when not: the folders the entries are still in
    std::vector<std::string> remaining;  // when not: each change not undone, where its entry is, why
};

// Where a journaled run is when a test's hook sees it: making a change, undoing one, or
// deleting what a finished run held. Each is numbered from 0 within its stage.
enum class Stage { change, undo, commit };
// Called just before each numbered action. The installer passes none; tests stop, fail or
// kill a run at a chosen action with it.
using StepHook = std::function<void(Stage stage, size_t step)>;

// The lock that lets one installer at a time change the game folder ("lock" in folders.state);
// nullopt when another installer holds it. Raises when the lock file cannot be opened.
std::optional<platform::FileLock> lockInstaller(const Folders& folders);

// What the start found of a journal left behind by an earlier run, and what it did with it.
struct Recovery {
    enum class Found {
        nothing,       // no journal, or one of a run that had not changed anything yet
        restored,      // an unfinished run, undone: the game folder is as it was
        completed,     // a finished run whose clean-up was completed
        untrusted,     // a journal that is not the installer's own or is damaged: set aside, not carried out
        notUndone,     // an unfinished run that could not be undone: set aside, or kept (triesAgain)
        notCompleted,  // a finished run whose held entries could not all be deleted: set aside, or kept
                       // (triesAgain)
    };
    Found found = Found::nothing;
    std::vector<std::string>
        keptIn;              // notUndone: where the removed entries are; notCompleted: the held entries left
    std::string setAsideAs;  // the journal's new name (empty: it could not be moved)
    std::string reason;      // untrusted: why
    std::vector<std::string> remaining;  // notUndone: what could not be put back, where it is, and why
    // The journal stays where it is, because what stopped it may pass (a full disk, a busy or
    // read-only file system, an I/O error): the next start tries again.
    bool triesAgain = false;
};

// At start-up, under the lock: undoes the journal an interrupted run left (or completes a
// finished run's clean-up) in folders.state. It acts only on a journal that is the installer's
// own (a regular file of the user's, mode 0600, every record's checksum right, for the game
// folder folders.game, its backup folder below folders.backupParent) and only
// on paths inside the folders that run recorded as its own; any other journal, and one that
// cannot be carried out to its end, is set aside and reported, never left in the way. A journal
// stopped by a condition that may pass stays, and the next start takes it up again.
Recovery recoverJournal(const Folders& folders, const platform::FileLock& lock, const StepHook& hook = {});

namespace journal {

// Undoes the journal of a run on folders that failed, going on past a change that cannot be
// undone; the journal stays when one could not be.
UndoOutcome undoUnfinished(const Folders& folders, const StepHook& hook);
// Deletes what a committed run on folders held, then the journal; never raises: what cannot be
// deleted stays, with the journal, for the next start.
void finishCommitted(const Folders& folders, const StepHook& hook) noexcept;

}  // namespace journal

}  // namespace installer
