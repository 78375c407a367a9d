// What a mod jar says about itself (Forge's mods.toml, the older mcmod.info, Fabric's and
// Quilt's JSON), for the credits an author would otherwise type.
#pragma once

#include <string>

namespace pack {

struct ModMetadata {
    std::string id;  // the mod's id, the same across its versions; empty when not given
    std::string name, version, author, website;
    std::string from;     // the entry read ("META-INF/mods.toml"), empty when none was found
    std::string warning;  // why nothing could be read from a jar that seemed to have some
};

// Reads the first of META-INF/mods.toml, META-INF/neoforge.mods.toml, mcmod.info,
// fabric.mod.json and quilt.mod.json that the jar holds. A "${file.jarVersion}" in it is the
// manifest's Implementation-Version. Never raises: a broken jar or a broken entry comes back with
// the reason in warning.
ModMetadata readModMetadata(const std::string& jarPath);

}  // namespace pack
