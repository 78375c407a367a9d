#pragma once

#include <string>
#include <vector>

#include "engine/resources.h"

namespace pack {

// The top-level entries of a game folder that hold the player's own data: worlds, settings,
// server list, screenshots, resource and shader packs, logs.
const std::vector<std::string>& playerDataNames();

// Warnings about a description that the installer accepts but that hurts players: Remove
// patterns that take the whole game folder or the player's own data (or cannot be read), an
// empty Remove list while items go to mods, items served over plain http, credits without a
// name, version or author, and (with credits) mods without credits, which the players' credits
// screen does not list. Each is one line,
// "SUBJECT: why it matters".
std::vector<std::string> lintDescription(const installer::description& d, bool credits = true);

// Whether a target folder is the game folder's mods folder or one below it.
bool isModsFolder(const std::string& target);

// Warnings about an archive item whose entries (names as stored) are unpacked into target: an
// entry that lands on the player's own data replaces it, backup or not.
std::vector<std::string> lintArchive(const std::string& item, const std::string& target,
                                     const std::vector<std::string>& entries);

}  // namespace pack
