#include "describe.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/resources.h"
#include "json_file.h"
#include "lint.h"
#include "pack_files.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/zip.h"
#include "project.h"

namespace pack {
namespace {

using json = nlohmann::ordered_json;

std::string sha256OfFile(const std::string& path) {
    platform::fs::File f = platform::fs::File::openRead(path);
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[256 * 1024]);
    for (size_t n; (n = f.read(buffer.get(), 256 * 1024)) > 0;) digest.update(buffer.get(), n);
    return digest.hexDigest();
}

// Each segment percent-encoded, so names with blanks or "#" stay one address.
std::string urlFor(std::string base, const std::string& rel) {
    while (base.ends_with("/")) base.pop_back();
    std::string out = base;
    std::istringstream segments(rel);
    for (std::string seg; std::getline(segments, seg, '/');) {
        char* escaped = curl_easy_escape(nullptr, seg.c_str(), static_cast<int>(seg.size()));
        if (!escaped) throw DescribeError("cannot encode the address of " + rel);
        out += "/";
        out += escaped;
        curl_free(escaped);
    }
    return out;
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return platform::fs::statErrno(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What the command line and the project file must give between them.
void checkSettings(const DescribeOptions& o) {
    if (o.baseUrl.empty())
        throw DescribeError("describe needs --base-url, or \"base-url\" in " + std::string(projectFileName));
    if (!o.baseUrl.starts_with("http://") && !o.baseUrl.starts_with("https://"))
        throw DescribeError("the base address must be an http:// or https:// address, not \"" + o.baseUrl +
                            "\"");
    if (o.forgeFile.empty() != o.forgeTarget.empty())
        throw DescribeError("--forge and --forge-target go together");
}

// A path the author gave for a file of the pack, relative to the pack folder (or starting with it).
std::string packPath(const std::string& dir, const std::string& given, const std::string& option,
                     const std::map<std::string, PackFile>& files) {
    std::string rel = platform::cleanPath(given);
    std::string root = platform::cleanPath(dir);
    if (!files.count(rel) && root != "." && rel.starts_with(root + "/")) rel = rel.substr(root.size() + 1);
    if (!files.count(rel)) throw DescribeError(option + ": " + given + " is not a file in " + dir);
    return rel;
}

void checkWithin(const std::string& base, const std::string& value, const std::string& what) {
    try {
        platform::joinWithin(base, value, what);
    } catch (const std::exception& e) {
        throw DescribeError(e.what());
    }
}

// Opens the archive and checks that every entry stays inside the target, as the installer will;
// returns the warnings about entries that land on the player's own data.
std::vector<std::string> checkArchive(const std::string& path, const std::string& rel,
                                      const std::string& name, const std::string& target) {
    std::vector<std::string> entries;
    try {
        platform::fs::File f = platform::fs::File::openRead(path);
        struct stat st {};
        if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
        platform::zip::Archive archive(f.fd(), static_cast<uint64_t>(st.st_size), path);
        for (uint64_t i = 0; i < archive.count(); ++i) {
            entries.push_back(archive.entry(i).name);
            platform::joinWithin(platform::joinPath(".minecraft", target), entries.back(), "zip entry");
        }
    } catch (const std::exception& e) {
        throw DescribeError("--unzip " + rel + ": " + e.what());
    }
    return lintArchive(name, target, entries);
}

json creditsJson(const json& in, const std::string& rel) {
    if (!in.is_object()) throw DescribeError("credits for " + rel + " must be an object");
    json out = {{"name", ""}, {"version", ""}, {"author", ""}, {"website", ""}};
    for (auto& [key, value] : in.items()) {
        if (!out.contains(key)) throw DescribeError("credits for " + rel + ": unknown key \"" + key + "\"");
        if (!value.is_string())
            throw DescribeError("credits for " + rel + ": \"" + key + "\" must be a string");
        out[key] = value;
    }
    return out;
}

std::map<std::string, json> readCredits(const DescribeOptions& o,
                                        const std::map<std::string, PackFile>& files) {
    std::map<std::string, json> out;
    if (o.creditsFile.empty()) return out;
    json doc = readJsonFile(o.creditsFile, "--credits");
    if (!doc.is_object()) throw DescribeError("--credits " + o.creditsFile + ": expected an object of paths");
    for (auto& [path, value] : doc.items()) {
        std::string rel = packPath(o.dir, path, "--credits", files);
        out[rel] = creditsJson(value, rel);
    }
    return out;
}

json item(const DescribeOptions& o, const PackFile& f, const std::string& target, bool unzip,
          const std::map<std::string, json>& credits) {
    json j;
    auto hosted = o.addresses.find(f.rel);
    j["url"] = hosted != o.addresses.end() ? hosted->second : urlFor(o.baseUrl, f.rel);
    j["name"] = f.name;
    j["checksum"] = sha256OfFile(platform::joinPath(o.dir, f.rel));
    j["target"] = target;
    j["unzip"] = unzip;
    auto c = credits.find(f.rel);
    j["credits"] = c == credits.end() ? json(nullptr) : c->second;
    return j;
}

}  // namespace

Described describePack(const DescribeOptions& given) {
    const DescribeOptions o = withProjectFile(given);
    checkSettings(o);
    PackListing listing = listPackFiles(o);
    const std::map<std::string, PackFile>& files = listing.files;
    Described out;
    out.keysLeftOut = listing.keys;
    for (const std::string& rel : listing.linkedFolders)
        out.warnings.push_back(rel +
                               ": a link to a folder, not described: its files reach no player (put the "
                               "folder itself in the pack folder)");

    std::string forge;
    if (!o.forgeFile.empty()) {
        forge = packPath(o.dir, o.forgeFile, "--forge", files);
        checkWithin("versions", o.forgeTarget, "forge target");
    }
    std::map<std::string, std::string> unzip;
    for (const auto& [file, target] : o.unzip) {
        std::string rel = packPath(o.dir, file, "--unzip", files);
        if (rel == forge) throw DescribeError("--unzip " + file + ": that is the Forge installer");
        checkWithin(".", target, "target");
        for (std::string& w : checkArchive(platform::joinPath(o.dir, rel), rel, files.at(rel).name, target))
            out.warnings.push_back(std::move(w));
        unzip[rel] = target;
    }
    for (const auto& [file, url] : o.addresses) {
        packPath(o.dir, file, "addresses", files);
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            throw DescribeError("addresses: " + file + ": \"" + url +
                                "\" is not an http:// or https:// address");
    }
    std::map<std::string, json> credits = readCredits(o, files);

    // The installer's cache holds one file per name.
    std::map<std::string, std::string> byName;
    for (const auto& [rel, f] : files) {
        auto [it, fresh] = byName.emplace(f.name, rel);
        if (!fresh) throw DescribeError("two files are named " + f.name + ": " + it->second + " and " + rel);
    }

    json doc;
    doc["version"] = installer::resourceDescriptionVersion;
    doc["forge"] = forge.empty() ? json(nullptr) : item(o, files.at(forge), o.forgeTarget, false, credits);
    doc["java"] = nullptr;
    doc["resources"] = json::array();
    for (const auto& [rel, f] : files) {
        out.bytes += fileSize(platform::joinPath(o.dir, rel));
        if (rel == forge) continue;
        auto u = unzip.find(rel);
        bool isZip = u != unzip.end();
        doc["resources"].push_back(item(o, f, isZip ? u->second : f.target, isZip, credits));
    }
    doc["remove"] = o.remove;
    doc["ignore"] = o.ignore;
    out.text = doc.dump(2) + "\n";
    out.items = files.size();
    std::vector<std::string> lints = lintDescription(installer::decodeDescription(out.text));
    out.warnings.insert(out.warnings.begin(), lints.begin(), lints.end());
    return out;
}

std::string describe(const DescribeOptions& o) { return describePack(o).text; }

}  // namespace pack
