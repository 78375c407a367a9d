// The dated backup folders: how they are named, and how the installer knows one of its own.
#pragma once

#include <cstdint>
#include <string>

namespace installer::backup_folder {

// "minecraft-backup-YYYY-MM-DD-hh-mm-ss" of the local time now.
std::string nameNow();
// A name nameNow could give.
bool isName(const std::string& name);
// The part of a backup folder's name after "minecraft-backup-" (the date and time); empty when it
// is not a backup folder's name.
std::string stampOf(const std::string& path);
// path is one of the installer's backup folders where it makes them: named as nameNow names, and
// its parent is parent (both compared as clean paths). Says nothing of whether it exists.
bool isOwn(const std::string& path, const std::string& parent);
// A new backup folder below parent, named for the local time: when a folder of that name is
// already there (a run in the same second), the next second's name.
std::string fresh(const std::string& parent);

// Bytes of the regular files below folder (links not followed); what cannot be read counts 0.
uint64_t bytes(const std::string& folder);
// What all the backup folders below parent hold together (entries named as nameNow names); 0
// when there is none or parent cannot be read.
uint64_t totalBytes(const std::string& parent);

}  // namespace installer::backup_folder
