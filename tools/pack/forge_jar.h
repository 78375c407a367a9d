#pragma once

#include <string>

namespace pack {

// What a Forge installer jar says it installs: the version id, which is also the folder it
// creates under versions/ (what the description's Forge target must name).
struct ForgeVersion {
    std::string id;      // empty when it could not be read
    std::string unread;  // why not, then
};

// Reads the version id from the installer profile inside the jar: install_profile.json's
// "version" (current installers) or "install"."target" (installers before 1.13), else the
// "id" of version.json beside it. Never raises: a file that is no such jar says why in unread.
ForgeVersion readForgeVersion(const std::string& jarPath);

// The line that refuses a target other than the jar's own id.
std::string forgeMismatch(const std::string& jar, const std::string& id, const std::string& target);

}  // namespace pack
