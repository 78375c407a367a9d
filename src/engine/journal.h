#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace installer {

// What became of the game folder once the changes of an unfinished installation were undone.
struct UndoOutcome {
    bool restored = true;             // every change was undone
    std::vector<std::string> keptIn;  // when not: the folders that still hold the entries
};

// A failure that came after the game folder was touched. what() is the failure's own message;
// cause() is the failure itself, and outcome() says whether the game folder was restored.
class UndoneFailure : public platform::Error {
public:
    UndoneFailure(std::exception_ptr cause, const std::string& message, UndoOutcome outcome);
    std::exception_ptr cause() const { return cause_; }
    const UndoOutcome& outcome() const { return outcome_; }

private:
    std::exception_ptr cause_;
    UndoOutcome outcome_;
};

// Called with the number of each change (0, 1, ...) just before the journal makes it.
// The install sequence passes none; tests stop or kill a run at a chosen change with it.
using StepHook = std::function<void(size_t step)>;

// The record of every change an installation makes to the game folder, kept in the cache
// folder. Each change is written to the journal, and the journal flushed to disk, before the
// change is made; so whatever happens, the changes made so far can be undone, and only they.
//
// Entries taken out of the game folder are moved, never deleted: into the backup folder, or
// into a holding folder inside the game folder (made after the walk has listed the game
// folder, so the walk and the patterns never see it). Files are written under a temporary
// name beside their destination and renamed into place; a file they replace is held first.
class Journal {
public:
    // A file to be written: the temporary name it is written under, and where the file it
    // replaces is held (empty when nothing is there).
    struct Placement {
        std::string final, temp, held;
        // A regular file that is replaced hands on its mode and owner, as overwriting it in place did.
        bool keepsOwner = false;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // The journal file: cacheDir joined with "install-journal".
    static std::string path();

    // Starts the journal of a run that changes gameDir; plan lists the items, for the record.
    // Fails when a journal is already there.
    Journal(const std::string& gameDir, const std::vector<std::string>& plan, StepHook hook = {});
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Records the dated backup folder of this run, before cleaning makes it.
    void useBackupDir(const std::string& dir);
    // Makes path and its missing parents (mode before the umask), recording each folder made.
    void makeDirs(const std::string& path, mode_t mode);
    // Moves an entry into the backup folder: a rename, or across file systems a copy of the
    // whole tree followed by the removal of the original.
    void move(const std::string& from, const std::string& to);
    // Takes an entry out of the game folder until the end (deleted then, put back on undo).
    // The game folder itself gives up its contents instead.
    void hold(const std::string& path);

    // Placement in bulk: plans are recorded together and flushed once, before any is carried out.
    // Records the folders missing up to path (made later by makeDirs without another flush).
    void planDirs(const std::string& path);
    // Records that a file will be written at path; a folder there fails ("open PATH: is a directory").
    Placement planFile(const std::string& path);
    // Writes the records made so far to disk (fdatasync).
    void flush();
    // Creates the placement's temporary file; then finish closes it and renames it into place,
    // holding first what was there.
    platform::fs::File create(const Placement& p);
    void finish(const Placement& p, platform::fs::File& file);

    // Success: makes the new files durable, then deletes what was held and the journal.
    void commit();
    // Failure: undoes every change in reverse order. The journal is deleted when all were
    // undone and kept (with what was undone) when one could not be.
    UndoOutcome undo();

    // Runs work (cleaning and placement). Success commits; a failure undoes the changes and is
    // raised again: a cancel as it was, anything else as an UndoneFailure carrying the outcome.
    void run(const std::function<void()>& work);

private:
    void add(const std::string& op, const std::vector<std::string>& args);
    void step();
    std::string heldPathFor(const std::string& path, dev_t dev);
    void ensureHolding();

    platform::fs::File file_;
    std::string gameDir_, backupDir_, token_, holding_;
    dev_t holdingDev_ = 0;
    bool holdingMade_ = false;
    std::string pending_;
    size_t steps_ = 0;
    size_t names_ = 0;
    std::set<std::string> recordedDirs_;
    StepHook hook_;
};

// At start-up: a journal left behind by a run that was killed is undone (or, when that run had
// already finished, its clean-up completed). Nothing when there is no journal.
std::optional<UndoOutcome> recoverJournal();

}  // namespace installer
