#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "platform/lock.h"

namespace installer {

// The lock that lets one installer at a time change the game folder ("lock" in folders.state);
// nullopt when another installer holds it. Raises when the lock file cannot be opened.
std::optional<platform::FileLock> lockInstaller(const Folders& folders);

// What the start found of a journal left behind by an earlier run, and what it did with it.
struct Recovery {
    enum class Found {
        nothing,    // no journal, or one of a run that had not changed anything yet
        restored,   // an unfinished run, undone: the game folder is as it was
        completed,  // a finished run whose clean-up was completed
        untrusted,  // a journal that is not the installer's own or is damaged: set aside, not carried out
        notUndone,  // an unfinished run that could not be undone: set aside, or kept (triesAgain)
        leftover,   // a finished run whose leftovers could not be deleted: set aside, or kept (triesAgain)
    };
    Found found = Found::nothing;
    std::vector<std::string> keptIn;     // notUndone: where the removed entries are; leftover: what is left
    std::string setAsideAs;              // the journal's new name (empty: it could not be moved)
    std::string reason;                  // untrusted: why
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
// held up by a condition that may pass stays, and the next start takes it up again.
Recovery recoverJournal(const Folders& folders, const platform::FileLock& lock, const StepHook& hook = {});

namespace journal {

// The holding folder of the run with token, inside the game folder root.
std::string holdingPath(const std::string& root, const std::string& token);
// Undoes the journal of a run on folders that failed, going on past a change that cannot be
// undone; the journal stays when one could not be.
UndoOutcome undoUnfinished(const Folders& folders, const StepHook& hook);
// Deletes what a committed run on folders held, then the journal; never raises: what cannot be
// deleted stays, with the journal, for the next start.
void finishCommitted(const Folders& folders, const StepHook& hook) noexcept;

}  // namespace journal

}  // namespace installer
