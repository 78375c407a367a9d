#pragma once

#include <sys/types.h>

#include <string>

#include "platform/fs.h"

namespace installer {

// A file that placement writes: where it ends, the temporary name it is written under (empty:
// written in place), and where the file it replaces is held (empty when nothing is there).
struct PlannedFile {
    std::string final, temp, held;
    // A regular file that is replaced hands on its mode and owner, as overwriting it in place did.
    bool keepsOwner = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Every change that cleaning and placement make to the game folder and the backup folder goes
// through one of these. The journal records each before making it, so that all can be undone;
// DirectChanges makes them as plain file operations.
class GameChanges {
public:
    virtual ~GameChanges() = default;

    // The dated backup folder of this run, named before cleaning makes it.
    virtual void useBackupDir(const std::string& dir) = 0;
    // Makes path and its missing parents (mode before the umask).
    virtual void makeDirs(const std::string& path, mode_t mode) = 0;
    // Moves an entry out of the game folder into the backup folder.
    virtual void move(const std::string& from, const std::string& to) = 0;
    // Takes an entry out of the game folder for good. The game folder itself gives up its contents.
    virtual void remove(const std::string& path) = 0;
    // Cleaning in bulk: each move and removal is planned first, then flush makes the plan durable,
    // then each is made with move or remove, given the same paths.
    virtual void planMove(const std::string& from, const std::string& to) = 0;
    virtual void planRemove(const std::string& path) = 0;

    // Placement in bulk: the folders missing up to path and the files to write are planned
    // first, then flush makes the plan durable, then each file is created and finished.
    virtual void planDirs(const std::string& path) = 0;
    // A folder at path fails ("open PATH: is a directory").
    virtual PlannedFile planFile(const std::string& path) = 0;
    virtual void flush() = 0;
    virtual platform::fs::File create(const PlannedFile& file) = 0;
    // Closes the written file and puts it in place.
    virtual void finish(const PlannedFile& file, platform::fs::File& written) = 0;
};

// The changes as plain file operations, nothing recorded: entries are renamed into the backup
// (across file systems copied, then removed, as the journal does) or deleted, files are written
// in place.
class DirectChanges : public GameChanges {
public:
    void useBackupDir(const std::string&) override {}
    void makeDirs(const std::string& path, mode_t mode) override;
    void move(const std::string& from, const std::string& to) override;
    void remove(const std::string& path) override;
    void planMove(const std::string&, const std::string&) override {}
    void planRemove(const std::string&) override {}
    void planDirs(const std::string&) override {}
    PlannedFile planFile(const std::string& path) override;
    void flush() override {}
    platform::fs::File create(const PlannedFile& file) override;
    void finish(const PlannedFile& file, platform::fs::File& written) override;
};

}  // namespace installer
