/*
 * Creates and edits the two JSON files of a pack folder, the project file and the credits file.
 * initPack writes them from a listing of the folder, or hands over to updatePack, which brings
 * existing ones into line with it; addLocalFiles copies files in, and addHostedFile records an
 * address instead of a copy. The functions share no state but those files: the last three need a
 * project file to exist, change it in memory as JSON and write it as their last step, so that an
 * earlier failure leaves it as it was.
 */
#include "init.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "args.h"
#include "describe.h"
#include "forge_jar.h"
#include "hosted.h"
#include "json_file.h"
#include "lint.h"
#include "mod_credits.h"
#include "pack_files.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "progress.h"
#include "project.h"
#include "write.h"

namespace pack {
namespace {

using json = nlohmann::ordered_json;
namespace fs = platform::fs;

// Stored in the project file as this bare name, and joined to the pack folder whenever the file
// itself is opened.
constexpr const char* creditsName = "credits.json";

// Created, never replaced: init must not touch what the author already wrote.
void writeNew(const std::string& path, const std::string& text) {
    // O_EXCL makes the open fail when the path exists, so a file that appears after the caller's
    // own check is still not overwritten.
    fs::File f(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    f.writeAll(text.data(), text.size());
    f.close();
}

// Only name is lowered, so suffix must be given in lower case: "Mod.JAR" ends with ".jar".
bool endsWith(const std::string& name, const char* suffix) {
    return platform::text::lower(name).ends_with(suffix);
}

// Trailing slashes go first, so "a/b/" gives "b". Without a slash, rfind's npos + 1 wraps to 0 and
// the whole string is returned; "/" alone gives an empty name.
std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p.substr(p.rfind('/') + 1);
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    if (fs::statErrno(path, &st) != 0) throw platform::FsError("stat", path, errno);
    return static_cast<uint64_t>(st.st_size);
}

// Copies from into a new file at to; a failed copy leaves no part of it behind.
void copyNew(const std::string& from, const std::string& to) {
    fs::File in = fs::File::openRead(from);
    // Opened outside the try: when the open fails because the file exists, the unlink below must
    // not run, or it would delete a file this call never made.
    fs::File out(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    try {
        fs::copyAll(in, out);
        // Closed inside the try, so that a failure raised here also removes the copy.
        out.close();
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

// The project file as JSON, refused when it is none.
json readProject(const std::string& project, const std::string& dir) {
    // Looked at first only for a more helpful message; other faults are left to readJsonFile.
    if (fs::lstatErrno(project) == ENOENT)
        throw DescribeError("no project file " + project + ": make one with pemberoak-pack init " + dir);
    json doc = readJsonFile(project, "project file");
    // An array or a number is valid JSON too, but the callers go on to look up settings by key.
    if (!doc.is_object()) throw DescribeError(project + ": expected an object of settings");
    return doc;
}

// The credits file the project names (credits.json when it names none, which it then does).
std::string creditsPath(json& doc, const std::string& dir) {
    // Writes into doc, so the caller's later write of the project file records the name. A value
    // that is no string, or an empty one, counts as none: "credits": 5 becomes "credits":
    // "credits.json".
    if (!doc.contains("credits") || !doc["credits"].is_string() || doc["credits"].get<std::string>().empty())
        doc["credits"] = creditsName;
    return platform::joinPath(dir, doc["credits"].get<std::string>());
}

json readCredits(const std::string& path) {
    // A file not made yet reads as no entries, so callers can add to the result without a case of
    // their own.
    if (fs::lstatErrno(path) == ENOENT) return json::object();
    json credits = readJsonFile(path, "credits file");
    if (!credits.is_object()) throw DescribeError("credits file " + path + ": expected an object of paths");
    return credits;
}

// Gives for example "mods/a.jar: Foo 1.2 by Ann", leaving out an empty version or author.
// addLocalFiles cuts the path off again by its length plus two, so the ": " after rel must stay
// two characters.
std::string creditLine(const std::string& rel, const json& c) {
    std::string line = rel + ": " + c.value("name", std::string());
    if (!c.value("version", std::string()).empty()) line += " " + c.value("version", std::string());
    if (!c.value("author", std::string()).empty()) line += " by " + c.value("author", std::string());
    std::string missing = missingCreditFields(
        c.value("name", std::string()), c.value("version", std::string()), c.value("author", std::string()));
    if (!missing.empty()) line += " (no " + missing + " in its metadata: fill in)";
    return line;
}

// Forge installers among the pack's files, by their installer profile; two are refused, since
// init cannot know which one the pack means.
std::vector<std::pair<std::string, std::string>> forgeInstallers(const std::string& dir,
                                                                 const PackListing& listing) {
    // Pairs of the path in the pack and the version id read from the profile. As two or more raise
    // below, callers get one pair or none and need look only at the first.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [rel, f] : listing.files)
        if (endsWith(f.name, ".jar"))
            if (ForgeVersion v = readForgeVersion(platform::joinPath(dir, rel)); !v.id.empty())
                out.push_back({rel, v.id});
    if (out.size() > 1) {
        std::string names;
        // Three names read "a, b and c", two read "a and b".
        for (size_t i = 0; i < out.size(); ++i)
            names += (i == 0 ? "" : i + 1 == out.size() ? " and " : ", ") + out[i].first;
        throw DescribeError(std::to_string(out.size()) + " Forge installers in " + dir + ": " + names +
                            ": keep the one the pack installs (move the others out of the folder), then run "
                            "init again");
    }
    return out;
}

}  // namespace

namespace {
// Declared ahead because initPack calls it and its definition follows later; both blocks belong to
// the same unnamed namespace.
std::vector<std::string> updatePack(const InitOptions& o);
}  // namespace

std::vector<std::string> initPack(const InitOptions& o) {
    if (o.update) return updatePack(o);
    const std::string project = platform::joinPath(o.dir, projectFileName);
    // Looks at the path itself without following a link, so a dangling link counts as existing
    // too.
    if (fs::lstatErrno(project) != ENOENT)
        throw DescribeError(project +
                            " exists already: init never replaces it (edit it, or move it away first; "
                            "init --update takes in new files)");
    const std::string credits = platform::joinPath(o.dir, creditsName);
    // Noted before anything is written: it decides below whether a credits file is made or the
    // author's own is left alone.
    const bool creditsKept = fs::lstatErrno(credits) != ENOENT;
    DescribeOptions listed;
    listed.dir = o.dir;
    listed.creditsFile = credits;
    PackListing listing = listPackFiles(listed);

    std::vector<std::string> lines, mods;
    // ordered_json keeps the order of insertion, so the order of the assignments below is the
    // order of the settings in the written file.
    json doc;
    doc["base-url"] = o.baseUrl;
    lines.push_back(o.baseUrl.empty() ? "base-url: empty: fill in the address the pack folder is published at"
                                      : "base-url: " + o.baseUrl);
    // Raises on two installers, which is why it runs before the first write.
    const auto forges = forgeInstallers(o.dir, listing);
    json unzip = json::object();
    for (const auto& [rel, f] : listing.files) {
        // The installer gets neither an "unzip" nor a credits entry, wherever in the pack it lies.
        if (!forges.empty() && rel == forges[0].first) continue;
        // Tested before the mods folder, and left with continue: a zip lying in mods is proposed
        // for unpacking and so gets no credits entry.
        if (endsWith(f.name, ".zip")) {
            unzip[rel] = f.target;
            lines.push_back("unzip: " + rel + " into " + f.target +
                            " (drop the entry to place the archive as it is)");
            continue;
        }
        if (isModsFolder(f.target)) mods.push_back(rel);
    }
    if (forges.size() == 1) {
        doc["forge"] = forges[0].first;
        doc["forge-target"] = forges[0].second;
        lines.push_back("forge: " + forges[0].first + ", which installs " + forges[0].second);
    } else {
        lines.push_back(
            "forge: no Forge installer found (a jar with an installer profile): "
            "add one, then set \"forge\" and \"forge-target\"");
    }
    if (!unzip.empty()) doc["unzip"] = unzip;
    doc["credits"] = creditsName;
    // Mirrors what was found: a pack that puts nothing into mods gets no pattern that would clean
    // that folder.
    if (!mods.empty()) {
        doc["remove"] = json::array({"mods/*"});
        lines.push_back("remove: mods/* (mods dropped from a later version leave players' folders)");
    }

    if (creditsKept) {
        lines.push_back("credits: " + std::string(creditsName) + " as it is");
    } else {
        json entries = json::object();
        std::vector<std::string> notes;
        // Faults and remarks met while reading a mod's metadata collect in notes, and are shown
        // after the credit lines.
        for (const std::string& rel : mods)
            entries[rel] = creditsFromFile(platform::joinPath(o.dir, rel), rel, notes);
        writeNew(credits, entries.dump(2) + "\n");
        lines.push_back("credits: " + credits + ", an entry per mod (" + std::to_string(mods.size()) +
                        ") from the mods' own metadata: what players see on the credits screen; check it");
        for (const std::string& rel : mods) lines.push_back("  " + creditLine(rel, entries[rel]));
        lines.insert(lines.end(), notes.begin(), notes.end());
    }
    // Written last, since its presence is what makes a second init refuse: if writing the credits
    // fails, init can be run again.
    writeNew(project, doc.dump(2) + "\n");
    lines.insert(lines.begin(), "wrote " + project);
    return lines;
}

namespace {

// init --update: see initPack.
std::vector<std::string> updatePack(const InitOptions& o) {
    const std::string project = platform::joinPath(o.dir, projectFileName);
    // doc is the file as JSON, edited and written back with settings unknown here left in place;
    // settings below is the same file as describe understands it, and serves for the decisions.
    json doc = readProject(project, o.dir);
    DescribeOptions settings;
    settings.dir = o.dir;
    settings = withProjectFile(settings);  // also refuses a project file describe would refuse
    // May add "credits" to doc after settings was read, so settings is then given the same path.
    const std::string creditsFile = creditsPath(doc, o.dir);
    settings.creditsFile = creditsFile;
    PackListing listing = listPackFiles(settings);
    json credits = readCredits(creditsFile);
    // Kept for comparison, so that the credits file is rewritten only when an entry came or went.
    const json creditsBefore = credits;
    std::vector<std::string> added, gone, notes;

    // Hosted files have no copy in the folder, so the listing alone would make their entries look
    // gone.
    auto present = [&](const std::string& rel) {
        return listing.files.count(rel) > 0 || settings.hosted.count(rel) > 0;
    };
    std::string forge = settings.forgeFile;
    if (!forge.empty() && !present(forge)) {
        gone.push_back(forge + " (the Forge installer: \"forge\" and \"forge-target\" dropped)");
        doc.erase("forge");
        doc.erase("forge-target");
        // Cleared so that the search below runs: an installer swapped for another is reported as
        // gone and the new one as added in the same run.
        forge.clear();
    }
    if (forge.empty()) {
        // Searched only when none is set, so a second installer beside the one the author named
        // does not raise here.
        const auto forges = forgeInstallers(o.dir, listing);
        if (!forges.empty()) {
            forge = forges[0].first;
            doc["forge"] = forge;
            doc["forge-target"] = forges[0].second;
            added.push_back(forge + " (the Forge installer, which installs " + forges[0].second + ")");
        }
    }
    if (doc.contains("unzip") && doc["unzip"].is_object()) {
        for (auto it = doc["unzip"].begin(); it != doc["unzip"].end();) {
            if (present(it.key())) {
                ++it;
                continue;
            }
            // The key is read before the erase, which invalidates the iterator; erase returns the
            // next entry, so that branch must not advance it again.
            gone.push_back(it.key() + " (its \"unzip\" entry dropped)");
            it = doc["unzip"].erase(it);
        }
    }
    for (auto it = credits.begin(); it != credits.end();) {
        if (present(it.key())) {
            ++it;
            continue;
        }
        gone.push_back(it.key() + " (its credits entry dropped)");
        it = credits.erase(it);
    }
    for (const auto& [rel, f] : listing.files) {
        if (rel == forge) continue;
        if (endsWith(f.name, ".zip") && !settings.unzip.count(rel) &&
            !doc.contains(json::json_pointer("/unzip/" + rel)))
            notes.push_back("unzip: " + rel + " is placed as it is (add it to \"unzip\" to unpack it)");
        // An existing entry is never refilled, which keeps the author's corrections. Archives to
        // be unpacked get none, as in initPack.
        if (!isModsFolder(f.target) || credits.contains(rel) || settings.unzip.count(rel)) continue;
        credits[rel] = creditsFromFile(platform::joinPath(o.dir, rel), rel, notes);
        added.push_back(creditLine(rel, credits[rel]));
    }

    std::vector<std::string> lines;
    if (credits != creditsBefore) {
        writeFileReplacing(creditsFile, credits.dump(2) + "\n");
        lines.push_back("wrote " + creditsFile);
    }
    // Unlike the credits, written even when nothing changed, so its layout becomes that of
    // dump(2).
    writeFileReplacing(project, doc.dump(2) + "\n");
    lines.push_back("wrote " + project);
    if (added.empty() && gone.empty()) lines.push_back("nothing new, nothing gone");
    for (const std::string& a : added) lines.push_back("added: " + a);
    for (const std::string& g : gone) lines.push_back("gone: " + g);
    lines.insert(lines.end(), notes.begin(), notes.end());
    return lines;
}

}  // namespace

std::vector<std::string> addHostedFile(const AddOptions& o) {
    const std::string project = platform::joinPath(o.dir, projectFileName);
    // Called only for its refusals, before any download. The file is read afresh after the fetch,
    // so edits saved during a long transfer are not lost.
    readProject(project, o.dir);
    std::string name = o.name;
    if (name.empty()) {
        // Query and fragment are cut before the last slash is looked for, as either may hold
        // slashes: an address ending in "/My%20Mod.jar?from=a/b" gives "My%20Mod.jar", then "My
        // Mod.jar" once decoded.
        std::string path = o.url.substr(0, o.url.find_first_of("?#"));
        std::string last = path.substr(path.rfind('/') + 1);
        int n = 0;
        // The length comes back in n, so a decoded %00 stays in the name and is refused below
        // instead of cutting it short. libcurl owns the buffer, hence curl_free; on null the name
        // stays empty and is refused as well.
        if (char* plain = curl_easy_unescape(nullptr, last.c_str(), static_cast<int>(last.size()), &n)) {
            name.assign(plain, static_cast<size_t>(n));
            curl_free(plain);
        }
    }
    // Checked after decoding, so that "%2F" or "%2E%2E" in an address cannot bring a slash or ".."
    // into the name. A name given with --name passes the same test.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw DescribeError("add: no file name in " + o.url + ": give one with --name");
    try {
        // Called only for the exception it raises on a target it refuses; the joined path is not
        // used.
        platform::joinWithin(".", o.target, "target");
    } catch (const std::exception& e) {
        throw DescribeError(std::string("add: ") + e.what());
    }
    const std::string rel = platform::cleanPath(platform::joinPath(o.target, name));
    // A path is either a file of the folder or a hosted one. An earlier hosted entry is no
    // obstacle: it is replaced below.
    if (fs::lstatErrno(platform::joinPath(o.dir, rel)) != ENOENT)
        throw DescribeError("add: " + platform::joinPath(o.dir, rel) +
                            " is a file of the pack folder already: keep one of them");

    HostedFile fetched = fetchHosted(o.url);
    json doc = readJsonFile(project, "project file");
    if (!doc.is_object()) throw DescribeError(project + ": expected an object of settings");
    if (!doc.contains("hosted")) doc["hosted"] = json::object();
    // Asked before the assignment, after which the entry would exist in either case.
    bool again = doc["hosted"].is_object() && doc["hosted"].contains(rel);
    doc["hosted"][rel] = {{"url", o.url}, {"size", fetched.size}, {"sha256", fetched.sha256}};
    // Run on the document in memory, before the write: if it raises, the file on disk is
    // unchanged.
    readHosted(doc, project);  // what describe reads back
    writeFileReplacing(project, doc.dump(2) + "\n");
    return {std::string(again ? "replaced " : "added ") + rel + ": " + formatBytes(fetched.size) +
                ", SHA-256 " + fetched.sha256 + ", from " + o.url,
            "recorded in " + project +
                "; describe lists it with that address, and checks that the server "
                "still serves these bytes"};
}

}  // namespace pack

namespace pack {

std::vector<std::string> addLocalFiles(const AddOptions& o) {
    const std::string project = platform::joinPath(o.dir, projectFileName);
    json doc = readProject(project, o.dir);
    try {
        platform::joinWithin(".", o.target, "target");
    } catch (const std::exception& e) {
        throw DescribeError(std::string("add: ") + e.what());
    }
    // Every file is checked before the first is copied: a refused one leaves the folder as it was.
    struct Copy {
        std::string from, rel;
    };
    std::vector<Copy> copies;
    for (const std::string& from : o.files) {
        struct stat st {};
        if (fs::statErrno(from, &st) != 0 || !S_ISREG(st.st_mode))
            throw DescribeError("add: " + from + " is no file");
        const std::string name = baseName(from);
        // The default target is mods, which suits jars only, so another kind of file needs a
        // folder named by the author.
        if (!o.targetGiven && !endsWith(name, ".jar"))
            throw DescribeError("add: " + from + " is no jar: say which folder gets it with --target");
        const std::string rel = platform::cleanPath(platform::joinPath(o.target, name));
        if (fs::lstatErrno(platform::joinPath(o.dir, rel)) != ENOENT)
            throw DescribeError("add: " + platform::joinPath(o.dir, rel) +
                                " is a file of the pack folder already: remove it first to replace it");
        // Nothing is copied yet, so the check on disk cannot see this clash: x/a.jar and y/a.jar
        // would both become mods/a.jar.
        for (const Copy& c : copies)
            if (c.rel == rel) throw DescribeError("add: two files would be " + rel);
        copies.push_back({from, rel});
    }
    const std::string creditsFile = creditsPath(doc, o.dir);
    // Read before the copying starts, so a credits file that is not valid also refuses while the
    // folder is untouched.
    json credits = readCredits(creditsFile);
    std::vector<std::string> lines, notes;
    for (const Copy& c : copies) {
        const std::string to = platform::joinPath(o.dir, c.rel);
        fs::mkdirAll(platform::parentPath(to), 0755);
        copyNew(c.from, to);
        std::string line = "added " + c.rel + ": " + formatBytes(fileSize(to));
        // An entry already there for this path is kept, and the line then says nothing of credits.
        if (isModsFolder(platform::cleanPath(o.target)) && !credits.contains(c.rel)) {
            credits[c.rel] = creditsFromFile(to, c.rel, notes);
            // Drops the leading path and ": ", which the line shows already: for "mods/a.jar" the
            // first 12 characters.
            line += ", credits " + creditLine(c.rel, credits[c.rel]).substr(c.rel.size() + 2);
        }
        lines.push_back(line);
    }
    // Written even when no entry was added, so that the file the project now names exists.
    writeFileReplacing(creditsFile, credits.dump(2) + "\n");
    writeFileReplacing(project, doc.dump(2) + "\n");
    lines.push_back("credits in " + creditsFile + ": check them; players see them on the credits screen");
    lines.insert(lines.end(), notes.begin(), notes.end());
    return lines;
}

}  // namespace pack
