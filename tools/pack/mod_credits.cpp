// Credits entries from mods' own metadata.

#include "mod_credits.h"

#include "mod_metadata.h"
#include "platform/text.h"

namespace pack {
namespace {

// Only the last extension goes: "lib-1.2.jar" becomes "lib-1.2". A name whose only dot comes
// first, like ".jar", is kept whole, so the result is not empty.
std::string stem(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

nlohmann::ordered_json creditsFromFile(const std::string& path, const std::string& rel,
                                       std::vector<std::string>& notes) {
    ModMetadata m;
    // Other files are not opened; their metadata stays empty, so the name falls back to the file
    // name.
    if (platform::text::lower(rel).ends_with(".jar")) m = readModMetadata(path);
    if (!m.warning.empty())
        notes.push_back("credits: " + rel + ": its metadata could not be read (" + m.warning +
                        "): fill in its entry by hand");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole of rel is used.
    const std::string name = m.name.empty() ? stem(rel.substr(rel.rfind('/') + 1)) : m.name;
    return {{"name", name}, {"version", m.version}, {"author", m.author}, {"website", m.website}};
}

std::string missingCreditFields(const std::string& name, const std::string& version,
                                const std::string& author) {
    std::vector<const char*> missing;
    if (name.empty()) missing.push_back("name");
    if (version.empty()) missing.push_back("version");
    if (author.empty()) missing.push_back("author");
    std::string out;
    // The last of several is joined with " and ", earlier ones with ", ": "name, version and
    // author", or "name and author" for two.
    for (size_t i = 0; i < missing.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return out;
}

}  // namespace pack
