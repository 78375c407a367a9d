/*
 * Turns a pack folder and its options into the JSON description the installer decodes, along with
 * warnings for the author. describePack drives the work: it merges in the project file, checks the
 * settings, lists the files and adds the hosted ones to the same map, so later steps resolve paths
 * against one set. The Forge, unzip, address and credits options are checked against that map
 * before the JSON is built from it. Refusals are thrown as DescribeError, while softer findings
 * collect in Described::warnings. The finished text is decoded again with the installer's decoder
 * to produce the lint warnings.
 */
#include "describe.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "engine/description.h"
#include "engine/description_json.h"
#include "forge_jar.h"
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

// Hashes in pieces of at most 256 KiB, so a large archive need not fit in memory. A read of 0
// bytes ends the loop, and an empty file gives the digest of no data.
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
    // With trailing slashes gone, the loop puts exactly one "/" before every segment. The path is
    // split first because curl would encode its slashes too: "mods/My Mod#1.jar" adds
    // "/mods/My%20Mod%231.jar" to the base.
    std::string out = base;
    std::istringstream segments(rel);
    for (std::string seg; std::getline(segments, seg, '/');) {
        char* escaped = curl_easy_escape(nullptr, seg.c_str(), static_cast<int>(seg.size()));
        if (!escaped) throw DescribeError("cannot encode the address of " + rel);
        out += "/";
        out += escaped;
        // The escaped text was allocated by curl and must be released by it, after it has been
        // copied into out.
        curl_free(escaped);
    }
    return out;
}

// A failed stat counts as 0 bytes instead of raising. The result goes into the reported sizes and
// total, not into the JSON.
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
    // Passes when both are given or both are missing; the target is needed for the forge item and
    // for the version comparison.
    if (o.forgeFile.empty() != o.forgeTarget.empty())
        throw DescribeError("--forge and --forge-target go together");
}

// A path the author gave for a file of the pack, relative to the pack folder (or starting with it);
// empty when no file of the pack has it.
std::string findPackPath(const std::string& dir, const std::string& given,
                         const std::map<std::string, PackFile>& files) {
    std::string rel = platform::cleanPath(given);
    std::string root = platform::cleanPath(dir);
    // The path as given wins; the folder prefix is tried only when that finds nothing. With dir
    // "pack", "pack/mods/a.jar" becomes "mods/a.jar", unless the pack itself holds a file at
    // pack/mods/a.jar. A root of "." has no prefix to strip.
    if (!files.count(rel) && root != "." && rel.starts_with(root + "/")) rel = rel.substr(root.size() + 1);
    return files.count(rel) ? rel : "";
}

// The strict form of findPackPath: a miss is an error that names the option, so the returned path
// is a key of files.
std::string packPath(const std::string& dir, const std::string& given, const std::string& option,
                     const std::map<std::string, PackFile>& files) {
    std::string rel = findPackPath(dir, given, files);
    if (rel.empty()) throw DescribeError(option + ": " + given + " is not a file in " + dir);
    return rel;
}

// joinWithin is called for its exception alone and the joined path is dropped. Rethrowing as
// DescribeError gives callers one error type for bad settings.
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
        // Thrown inside the try, so a failed fstat gets the same "--unzip" prefix as an archive
        // that cannot be read.
        if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
        platform::zip::Archive archive(f.fd(), static_cast<uint64_t>(st.st_size), path);
        for (uint64_t i = 0; i < archive.count(); ++i) {
            entries.push_back(archive.entry(i).name);
            // The joined path is discarded; the call is there to raise on an entry that would
            // leave the target, such as "../x". The first such entry refuses the whole archive.
            platform::joinWithin(platform::joinPath(".minecraft", target), entries.back(), "zip entry");
        }
    } catch (const std::exception& e) {
        throw DescribeError("--unzip " + rel + ": " + e.what());
    }
    return lintArchive(name, target, entries);
}

// A file that describe must open itself: in the pack folder, not hosted elsewhere.
std::string localPackPath(const DescribeOptions& o, const std::string& given, const std::string& option,
                          const std::map<std::string, PackFile>& files) {
    std::string rel = packPath(o.dir, given, option, files);
    // Hosted files are in the map as well once addHosted has run, so packPath finds them although
    // the folder holds no bytes to open.
    if (o.hosted.count(rel))
        throw DescribeError(option + ": " + rel +
                            " is hosted elsewhere (recorded by add): put the file itself in " + o.dir);
    return rel;
}

// Refuses a target other than the one the jar installs; a jar whose version cannot be read is a
// warning, since the target then goes unchecked.
std::optional<std::string> checkForgeVersion(const std::string& path, const std::string& rel,
                                             const std::string& target) {
    ForgeVersion v = readForgeVersion(path);
    // Tested before the comparison: an empty id would differ from the target and refuse the jar
    // instead of warning.
    if (v.id.empty())
        return rel + ": the Forge installer's own version cannot be read (" + v.unread + "): the target " +
               target + " is not checked against it";
    if (v.id != target) throw DescribeError(forgeMismatch(rel, v.id, target));
    return std::nullopt;
}

json creditsJson(const json& in, const std::string& rel) {
    if (!in.is_object()) throw DescribeError("credits for " + rel + " must be an object");
    // Doubles as the list of allowed keys and as the defaults, so the result has all four fields:
    // an entry with just "version": "1.2" keeps empty strings for the other three.
    json out = {{"name", ""}, {"version", ""}, {"author", ""}, {"website", ""}};
    for (auto& [key, value] : in.items()) {
        if (!out.contains(key)) throw DescribeError("credits for " + rel + ": unknown key \"" + key + "\"");
        if (!value.is_string())
            throw DescribeError("credits for " + rel + ": \"" + key + "\" must be a string");
        out[key] = value;
    }
    return out;
}

// Where the credits setting came from, so that the author edits the right file.
std::string creditsSource(const DescribeOptions& o) {
    return o.creditsFrom.empty() ? "--credits" : o.creditsFile + " (" + o.creditsFrom + ")";
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

// Every entry is looked at before anything is refused: a renamed mod seldom comes alone.
std::map<std::string, json> readCredits(const DescribeOptions& o,
                                        const std::map<std::string, PackFile>& files) {
    std::map<std::string, json> out;
    // No credits file is not an error: the empty map gives items null credits, and missingCredits
    // warns about it.
    if (o.creditsFile.empty()) return out;
    const std::string source = creditsSource(o);
    json doc = readJsonFile(o.creditsFile, source);
    if (!doc.is_object()) throw DescribeError(source + " " + o.creditsFile + ": expected an object of paths");
    std::vector<std::string> stale, faults;
    for (auto& [path, value] : doc.items()) {
        std::string rel = findPackPath(o.dir, path, files);
        if (rel.empty()) {
            stale.push_back(path);
            continue;
        }
        try {
            out[rel] = creditsJson(value, rel);
        } catch (const DescribeError& e) {
            faults.push_back(e.what());
        }
    }
    // Stale paths share one line, placed first, and so count as one fault: two stale paths plus
    // one entry with an unknown key report 2 faults, not 3.
    if (!stale.empty())
        faults.insert(faults.begin(), source + ": " + joinList(stale) +
                                          (stale.size() == 1 ? " is not a file" : " are not files") + " in " +
                                          o.dir + " (renamed or removed? correct or drop " +
                                          (stale.size() == 1 ? "its entry" : "their entries") + ")");
    if (faults.size() == 1) throw DescribeError(faults[0]);
    if (!faults.empty()) {
        std::string all = std::to_string(faults.size()) + " faults in the credits:";
        for (const std::string& f : faults) all += "\n  " + f;
        throw DescribeError(all);
    }
    return out;
}

// Mods that the players' credits screen will not list, each named.
std::vector<std::string> missingCredits(const DescribeOptions& o, const std::vector<std::string>& mods,
                                        const std::map<std::string, json>& credits) {
    const std::string why = ": the players' credits screen does not list it";
    if (mods.empty()) return {};
    // One warning covers all the mods here, rather than one line per mod that would repeat the
    // same cause.
    if (o.creditsFile.empty())
        return {"no credits file (--credits, or \"credits\" in " + std::string(projectFileName) +
                "): the players' credits screen lists none of the " + std::to_string(mods.size()) +
                (mods.size() == 1 ? " mod" : " mods") + " (init writes one to fill in)"};
    std::vector<std::string> out;
    for (const std::string& rel : mods)
        if (!credits.count(rel)) out.push_back(rel + ": no credits in " + creditsSource(o) + why);
    return out;
}

json item(const DescribeOptions& o, const PackFile& f, const std::string& target, bool unzip,
          const std::map<std::string, json>& credits) {
    json j;
    auto elsewhere = o.addresses.find(f.rel);
    auto hosted = o.hosted.find(f.rel);
    // The address recorded for a hosted file comes first, then one from the addresses setting,
    // then the base address with the file's path.
    if (hosted != o.hosted.end())
        j["url"] = hosted->second.url;
    else
        j["url"] = elsewhere != o.addresses.end() ? elsewhere->second : urlFor(o.baseUrl, f.rel);
    j["name"] = f.name;
    // A hosted file has no local copy to hash, so its recorded digest is used; addHosted has
    // already compared it with the server. A file with its own address is still hashed from the
    // pack folder.
    j["checksum"] =
        hosted != o.hosted.end() ? hosted->second.sha256 : sha256OfFile(platform::joinPath(o.dir, f.rel));
    j["target"] = target;
    j["unzip"] = unzip;
    auto c = credits.find(f.rel);
    j["credits"] = c == credits.end() ? json(nullptr) : c->second;
    return j;
}

// The hosted files as items beside the pack folder's files, each checked against what its server
// serves now; every file that changed there is named in one failure.
void addHosted(const DescribeOptions& o, std::map<std::string, PackFile>& files) {
    std::vector<std::string> faults;
    for (const auto& [given, recorded] : o.hosted) {
        checkWithin(".", given, "hosted");
        std::string rel = platform::cleanPath(given);
        // Refused at once rather than collected, since the assignment below would silently replace
        // the folder's own entry.
        if (files.count(rel))
            throw DescribeError("hosted " + rel + ": " + o.dir +
                                " holds a file of that path too: keep one of them");
        // The part after the last slash: "mods/a.jar" gives "a.jar", and a path without a slash is
        // taken whole.
        std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        // Added before the fetch; a failed fetch still ends in a throw below, so describePack does
        // not go on with an unconfirmed entry.
        files[rel] = {rel, name, platform::parentPath(rel)};
        try {
            // Fetches the file over the network for every hosted entry, so describing a pack with
            // hosted files needs their servers to answer. An empty string means that it matches
            // the record.
            std::string fault = hostedMismatch(rel, recorded, fetchHosted(recorded.url));
            if (!fault.empty()) faults.push_back(fault);
        } catch (const std::exception& e) {
            faults.push_back(rel + ": " + e.what());
        }
    }
    if (faults.size() == 1) throw DescribeError(faults[0]);
    if (!faults.empty()) {
        std::string all = std::to_string(faults.size()) + " hosted files are not what add recorded:";
        for (const std::string& f : faults) all += "\n  " + f;
        throw DescribeError(all);
    }
}

}  // namespace

Described describePack(const DescribeOptions& given) {
    const DescribeOptions o = withProjectFile(given);
    checkSettings(o);
    PackListing listing = listPackFiles(o);
    // Must come before the options are resolved, because credits, addresses and the name check
    // look hosted files up in this map too.
    addHosted(o, listing.files);
    const std::map<std::string, PackFile>& files = listing.files;
    Described out;
    out.signKey = o.signKey;
    out.keysLeftOut = listing.keys;
    for (const std::string& rel : listing.linkedFolders)
        out.warnings.push_back(rel +
                               ": a link to a folder, not described: its files reach no player (put the "
                               "folder itself in the pack folder)");

    // Stays empty without a Forge installer. Paths in the map are not empty, so the comparisons
    // with it below then match nothing.
    std::string forge;
    if (!o.forgeFile.empty()) {
        forge = localPackPath(o, o.forgeFile, "--forge", files);
        checkWithin("versions", o.forgeTarget, "forge target");
        if (std::optional<std::string> w =
                checkForgeVersion(platform::joinPath(o.dir, forge), forge, o.forgeTarget))
            out.warnings.push_back(*w);
    }
    std::map<std::string, std::string> unzip;
    for (const auto& [file, target] : o.unzip) {
        std::string rel = localPackPath(o, file, "--unzip", files);
        if (rel == forge) throw DescribeError("--unzip " + file + ": that is the Forge installer");
        checkWithin(".", target, "target");
        for (std::string& w : checkArchive(platform::joinPath(o.dir, rel), rel, files.at(rel).name, target))
            out.warnings.push_back(std::move(w));
        unzip[rel] = target;
    }
    for (const auto& [file, url] : o.addresses) {
        // Called for its exception: an address for a file the pack does not have is refused.
        packPath(o.dir, file, "addresses", files);
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            throw DescribeError("addresses: " + file + ": \"" + url +
                                "\" is not an http:// or https:// address");
    }
    std::map<std::string, json> credits = readCredits(o, files);

    // The installer's cache holds one file per name.
    std::map<std::string, std::string> byName;
    // Covers hosted files and the Forge installer too. Out.sizes is keyed by name as well, so it
    // relies on this check: "mods/a.jar" and "config/a.jar" together are refused.
    for (const auto& [rel, f] : files) {
        auto [it, fresh] = byName.emplace(f.name, rel);
        if (!fresh) throw DescribeError("two files are named " + f.name + ": " + it->second + " and " + rel);
    }

    json doc;
    doc["version"] = installer::resourceDescriptionVersion;
    doc["forge"] = forge.empty() ? json(nullptr) : item(o, files.at(forge), o.forgeTarget, false, credits);
    doc["java"] = nullptr;
    doc["resources"] = json::array();
    std::vector<std::string> mods;
    for (const auto& [rel, f] : files) {
        auto hosted = o.hosted.find(rel);
        uint64_t size =
            hosted != o.hosted.end() ? hosted->second.size : fileSize(platform::joinPath(o.dir, rel));
        out.bytes += size;
        out.sizes[f.name] = size;
        // Skipped after its size has been counted: a Forge installer and two mods give 3 items and
        // 3 sizes, but 2 resources.
        if (rel == forge) continue;
        auto u = unzip.find(rel);
        bool isZip = u != unzip.end();
        // An archive to unpack is not counted as a mod, even when it lies in the mods folder, so
        // it gets no warning about missing credits.
        if (!isZip && isModsFolder(f.target)) mods.push_back(rel);
        doc["resources"].push_back(item(o, f, isZip ? u->second : f.target, isZip, credits));
    }
    doc["remove"] = o.remove;
    doc["ignore"] = o.ignore;
    out.text = doc.dump(2) + "\n";
    out.items = files.size();
    // Decodes the text just written, so the lints see what the installer would read, and a
    // description its decoder rejects raises here instead of being returned.
    std::vector<std::string> lints = lintDescription(installer::decodeDescription(out.text), false);
    // Lints go ahead of the warnings gathered so far about links, Forge and archives; the credits
    // warnings follow at the end.
    out.warnings.insert(out.warnings.begin(), lints.begin(), lints.end());
    for (std::string& w : missingCredits(o, mods, credits)) out.warnings.push_back(std::move(w));
    return out;
}

std::string describe(const DescribeOptions& o) { return describePack(o).text; }

}  // namespace pack
