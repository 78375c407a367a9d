/*
 * Finds the version id of a Forge installer by looking through two JSON entries of the jar, the
 * profile first, and returns either the id or a reason, never both. Exceptions from opening or
 * reading the jar become that reason too. forgeMismatch only words the message; comparing the ids
 * is left to its caller.
 */
#include "forge_jar.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "jar_file.h"

namespace pack {
namespace {

using json = nlohmann::json;

// A profile is a few kilobytes; a bound keeps a hostile jar's entry from filling memory.
constexpr size_t profileLimit = size_t{4} << 20;

// A missing path and a value that is not a string both give "", so the caller simply tries the
// next place. contains must come first, because a const document cannot create a missing member.
std::string stringAt(const json& doc, const json::json_pointer& at) {
    return doc.contains(at) && doc[at].is_string() ? doc[at].get<std::string>() : "";
}

}  // namespace

ForgeVersion readForgeVersion(const std::string& jarPath) {
    try {
        JarFile jar(jarPath);
        if (std::optional<std::string> profile = jar.read("install_profile.json", profileLimit)) {
            // With false as the last argument, broken JSON gives a discarded value instead of an
            // exception.
            json doc = json::parse(*profile, nullptr, false);
            // A profile that is present but unreadable ends the search; version.json is tried only
            // when the profile is absent or holds no id.
            if (doc.is_discarded() || !doc.is_object())
                return {"", "its install_profile.json is not a JSON object"};
            // The first non-empty id wins, so the order matters if a profile has several.
            for (const char* at : {"/version", "/install/target", "/versionInfo/id"})
                if (std::string id = stringAt(doc, json::json_pointer(at)); !id.empty()) return {id, ""};
        }
        if (std::optional<std::string> version = jar.read("version.json", profileLimit)) {
            json doc = json::parse(*version, nullptr, false);
            if (std::string id = doc.is_object() ? stringAt(doc, json::json_pointer("/id")) : ""; !id.empty())
                return {id, ""};
        }
        return {"", "no version id in an install_profile.json or version.json inside it"};
    } catch (const std::exception& e) {
        return {"", e.what()};
    }
}

std::string forgeMismatch(const std::string& jar, const std::string& id, const std::string& target) {
    return "the Forge target is " + target + ", but " + jar + " installs " + id +
           ": players' installers would look for versions/" + target +
           ", never find it, and run Forge's installer on every run (set the target to " + id + ")";
}

}  // namespace pack
