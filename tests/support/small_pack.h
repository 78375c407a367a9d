#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/install.h"

namespace testsupport {

// One small pack: three mods copied into mods, an archive of two config files unpacked into
// the game folder, and Remove naming mods and config.
struct Pack {
    std::map<std::string, std::string> mods = {
        {"a.jar", "mod a 1"}, {"b.jar", "mod b 1"}, {"c.jar", "mod c 1"}};
    std::vector<std::pair<std::string, std::string>> configs = {{"config/x.cfg", "x=1"},
                                                                {"config/y.cfg", "y=1"}};
};

// What an installation of pack below home is handed (game folder home/.minecraft, backups below
// home/.local/share, state in home/state), with the pack's items put into its cache.
installer::InstallInputs usePack(const std::string& home, const Pack& pack);

// Cleaning and placement of in as the installer runs them.
installer::InstallOutcome installNow(const installer::InstallInputs& in);

// The backup folders below home/.local/share, sorted.
std::vector<std::string> backups(const std::string& home);

// The files (not folders) below root, by their path below it.
std::set<std::string> filesBelow(const std::string& root);

}  // namespace testsupport
