#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/journal_kinds.h"
#include "engine/recovery.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace installer {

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

// The record of every change an installation makes to the game folder, kept in the installer's
// state folder. Each change is written to the journal, and the journal flushed to disk, before
// the change is made; so whatever happens, the changes made so far can be undone, and only they.
//
// Entries taken out of the game folder are moved, never deleted: into the backup folder, or
// into a holding folder inside the game folder (made after the walk has listed the game
// folder, so the walk and the patterns never see it). Files are written under a temporary
// name beside their destination and renamed into place; a file they replace is held first.
class Journal : public GameChanges {
public:
    // The journal file: the state folder of folders joined with "install-journal".
    static std::string path(const Folders& folders);

    // Starts the journal of a run that changes folders.game, kept in folders.state; plan lists the
    // items, for the record. Its commit and undo judge it against these folders. Fails when a
    // journal is already there.
    Journal(const Folders& folders, const std::vector<std::string>& plan, StepHook hook = {});
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void useBackupDir(const std::string& dir) override;
    void makeDirs(const std::string& path, mode_t mode) override;
    // A rename, or across file systems a copy of the whole tree followed by the removal of the original.
    void move(const std::string& from, const std::string& to) override;
    // Held until the end (deleted then, put back on undo).
    void remove(const std::string& path) override;
    // Record the change now; the move or remove with the same paths then makes it without a record
    // (and, once the plan is flushed, without a flush).
    void planMove(const std::string& from, const std::string& to) override;
    void planRemove(const std::string& path) override;
    void planDirs(const std::string& path) override;
    PlannedFile planFile(const std::string& path) override;
    // Writes the records made so far to disk (fdatasync).
    void flush() override;
    platform::fs::File create(const PlannedFile& p) override;
    void finish(const PlannedFile& p, platform::fs::File& file) override;

    // Names the earlier backup folder that moveBack takes entries from (once, before them).
    void restoreFrom(const std::string& dir);
    // Puts an entry of that backup folder back into the game folder (a rename; undone by moving
    // it back).
    void moveBack(const std::string& from, const std::string& to);

    // The folders this run made in the game folder, below it, parents first.
    std::vector<std::string> madeDirs() const;

    // The installation record that the commit makes current (installation_record's bytes): written
    // now beside the record, named in the journal; before the commit the old record stays.
    void keepRecord(const std::string& bytes);

    // Success: makes the new files durable and records the commit (seal), then deletes what was
    // held and the journal. Once the commit is recorded the installation is complete: a held
    // entry that cannot be deleted now stays, with the journal, for the next start to finish.
    void commit();
    // Failure: undoes every change in reverse order. The journal is deleted when all were
    // undone and kept (with what was undone) when one could not be.
    UndoOutcome undo();

    // Runs work (cleaning and placement). Success commits; a failure undoes the changes and is
    // raised again: a cancel as it was, anything else as an UndoneFailure carrying the outcome.
    void run(const std::function<void()>& work);

private:
    void seal();
    void add(journal::Kind kind, const std::vector<std::string>& args);
    void step();
    bool isGameFolder(const std::string& path) const;
    std::string heldPathFor(const std::string& path, dev_t dev);
    // The holding folder is recorded when a plan first needs it and made just before the first
    // entry goes into it, so that needing it does not split a plan's flush.
    void planHoldingFolder();
    void makeHoldingFolder(const std::string& heldPath);

    const Folders folders_;
    const std::string path_;  // the journal file
    platform::fs::File file_;
    // The game folder as named, and the folder it resolves to when it is a link.
    std::string gameDir_, root_, backupDir_, token_, holdingFolder_;
    dev_t holdingFolderDev_ = 0;
    bool holdingFolderPlanned_ = false, holdingFolderMade_ = false;
    std::string pending_;
    std::string recordDigest_;  // of the record the commit makes current (keepRecord)
    size_t steps_ = 0;
    size_t names_ = 0;
    std::set<std::string> recordedDirs_;
    std::set<std::pair<std::string, std::string>> plannedMoves_;
    std::map<std::string, std::string> plannedHolds_;  // entry -> where it is held
    StepHook hook_;
};

}  // namespace installer
