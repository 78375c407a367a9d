#pragma once

#include <cstddef>

#include "engine/game_changes.h"

namespace installer {

// Passes every change on to another GameChanges and counts them, for the run's log.
class CountedChanges : public GameChanges {
public:
    explicit CountedChanges(GameChanges& inner) : inner_(inner) {}

    size_t moved = 0;    // entries moved into the backup
    size_t removed = 0;  // entries taken out for good
    size_t placed = 0;   // files written into place

    void useBackupDir(const std::string& dir) override { inner_.useBackupDir(dir); }
    void makeDirs(const std::string& path, mode_t mode) override { inner_.makeDirs(path, mode); }
    void move(const std::string& from, const std::string& to) override {
        inner_.move(from, to);
        ++moved;
    }
    void remove(const std::string& path) override {
        inner_.remove(path);
        ++removed;
    }
    void planMove(const std::string& from, const std::string& to) override { inner_.planMove(from, to); }
    void planRemove(const std::string& path) override { inner_.planRemove(path); }
    void planDirs(const std::string& path) override { inner_.planDirs(path); }
    PlannedFile planFile(const std::string& path) override { return inner_.planFile(path); }
    void flush() override { inner_.flush(); }
    platform::fs::File create(const PlannedFile& file) override { return inner_.create(file); }
    void finish(const PlannedFile& file, platform::fs::File& written) override {
        inner_.finish(file, written);
        ++placed;
    }

private:
    GameChanges& inner_;
};

}  // namespace installer
