#include "forge_jar.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/zip.h"

namespace pack {
namespace {

using json = nlohmann::json;

// A profile is a few kilobytes; a bound keeps a hostile jar's entry from filling memory.
constexpr size_t profileLimit = size_t{4} << 20;

std::optional<std::string> readEntry(platform::zip::Archive& archive, const std::string& name) {
    for (uint64_t i = 0; i < archive.count(); ++i) {
        platform::zip::Entry entry = archive.entry(i);
        if (entry.name != name || entry.isDir) continue;
        if (entry.size > profileLimit) throw platform::Error(name + " is larger than 4 MiB");
        platform::zip::EntryReader reader = archive.open(i);
        std::string text;
        char buffer[16 * 1024];
        for (size_t n; (n = reader.read(buffer, sizeof buffer)) > 0;) {
            if (text.size() + n > profileLimit) throw platform::Error(name + " is larger than 4 MiB");
            text.append(buffer, n);
        }
        return text;
    }
    return std::nullopt;
}

std::string stringAt(const json& doc, const json::json_pointer& at) {
    return doc.contains(at) && doc[at].is_string() ? doc[at].get<std::string>() : "";
}

}  // namespace

ForgeVersion readForgeVersion(const std::string& jarPath) {
    try {
        platform::fs::File f = platform::fs::File::openRead(jarPath);
        struct stat st {};
        if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", jarPath, errno);
        platform::zip::Archive archive(f.fd(), static_cast<uint64_t>(st.st_size), jarPath);
        if (std::optional<std::string> profile = readEntry(archive, "install_profile.json")) {
            json doc = json::parse(*profile, nullptr, false);
            if (doc.is_discarded() || !doc.is_object())
                return {"", "its install_profile.json is not a JSON object"};
            for (const char* at : {"/version", "/install/target", "/versionInfo/id"})
                if (std::string id = stringAt(doc, json::json_pointer(at)); !id.empty()) return {id, ""};
        }
        if (std::optional<std::string> version = readEntry(archive, "version.json")) {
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
