#include "init.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "args.h"
#include "describe.h"
#include "forge_jar.h"
#include "hosted.h"
#include "json_file.h"
#include "lint.h"
#include "pack_files.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "progress.h"
#include "write.h"

namespace pack {
namespace {

using json = nlohmann::ordered_json;
namespace fs = platform::fs;

constexpr const char* creditsName = "credits.json";

// Created, never replaced: init must not touch what the author already wrote.
void writeNew(const std::string& path, const std::string& text) {
    fs::File f(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    f.writeAll(text.data(), text.size());
    f.close();
}

bool endsWith(const std::string& name, const char* suffix) {
    return platform::text::lower(name).ends_with(suffix);
}

std::string stem(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::vector<std::string> initPack(const InitOptions& o) {
    const std::string project = platform::joinPath(o.dir, projectFileName);
    if (fs::lstatErrno(project) != ENOENT)
        throw DescribeError(project +
                            " exists already: init never replaces it (edit it, or move it away first)");
    const std::string credits = platform::joinPath(o.dir, creditsName);
    const bool creditsKept = fs::lstatErrno(credits) != ENOENT;
    DescribeOptions listed;
    listed.dir = o.dir;
    listed.creditsFile = credits;
    PackListing listing = listPackFiles(listed);

    std::vector<std::string> lines, forges, mods;
    json doc;
    doc["base-url"] = o.baseUrl;
    lines.push_back(o.baseUrl.empty() ? "base-url: empty: fill in the address the pack folder is published at"
                                      : "base-url: " + o.baseUrl);
    std::string forgeTarget;
    json unzip = json::object();
    for (const auto& [rel, f] : listing.files) {
        if (endsWith(f.name, ".jar")) {
            if (ForgeVersion v = readForgeVersion(platform::joinPath(o.dir, rel)); !v.id.empty()) {
                forges.push_back(rel);
                forgeTarget = v.id;
                continue;
            }
        }
        if (endsWith(f.name, ".zip")) {
            unzip[rel] = f.target;
            lines.push_back("unzip: " + rel + " into " + f.target +
                            " (drop the entry to place the archive as it is)");
            continue;
        }
        if (isModsFolder(f.target)) mods.push_back(rel);
    }
    if (forges.size() == 1) {
        doc["forge"] = forges[0];
        doc["forge-target"] = forgeTarget;
        lines.push_back("forge: " + forges[0] + ", which installs " + forgeTarget);
    } else {
        lines.push_back(forges.empty()
                            ? "forge: no Forge installer found (a jar with an installer profile): "
                              "add one, then set \"forge\" and \"forge-target\""
                            : "forge: " + std::to_string(forges.size()) +
                                  " Forge installers found: set \"forge\" and \"forge-target\" yourself");
    }
    if (!unzip.empty()) doc["unzip"] = unzip;
    doc["credits"] = creditsName;
    if (!mods.empty()) {
        doc["remove"] = json::array({"mods/*"});
        lines.push_back("remove: mods/* (mods dropped from a later version leave players' folders)");
    }

    if (creditsKept) {
        lines.push_back("credits: " + std::string(creditsName) + " as it is");
    } else {
        json entries = json::object();
        for (const std::string& rel : mods)
            entries[rel] = {{"name", stem(rel.substr(rel.rfind('/') + 1))},
                            {"version", ""},
                            {"author", ""},
                            {"website", ""}};
        writeNew(credits, entries.dump(2) + "\n");
        lines.push_back("credits: " + credits + ", an entry per mod (" + std::to_string(mods.size()) +
                        ") to fill in: what players see on the credits screen");
    }
    writeNew(project, doc.dump(2) + "\n");
    lines.insert(lines.begin(), "wrote " + project);
    return lines;
}

std::vector<std::string> addHostedFile(const AddOptions& o) {
    const std::string project = platform::joinPath(o.dir, projectFileName);
    if (fs::lstatErrno(project) == ENOENT)
        throw DescribeError("no project file " + project + ": make one with pemberoak-pack init " + o.dir);
    std::string name = o.name;
    if (name.empty()) {
        std::string path = o.url.substr(0, o.url.find_first_of("?#"));
        std::string last = path.substr(path.rfind('/') + 1);
        int n = 0;
        if (char* plain = curl_easy_unescape(nullptr, last.c_str(), static_cast<int>(last.size()), &n)) {
            name.assign(plain, static_cast<size_t>(n));
            curl_free(plain);
        }
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw DescribeError("add: no file name in " + o.url + ": give one with --name");
    try {
        platform::joinWithin(".", o.target, "target");
    } catch (const std::exception& e) {
        throw DescribeError(std::string("add: ") + e.what());
    }
    const std::string rel = platform::cleanPath(platform::joinPath(o.target, name));
    if (fs::lstatErrno(platform::joinPath(o.dir, rel)) != ENOENT)
        throw DescribeError("add: " + platform::joinPath(o.dir, rel) +
                            " is a file of the pack folder already: keep one of them");

    HostedFile fetched = fetchHosted(o.url);
    json doc = readJsonFile(project, "project file");
    if (!doc.is_object()) throw DescribeError(project + ": expected an object of settings");
    if (!doc.contains("hosted")) doc["hosted"] = json::object();
    bool again = doc["hosted"].is_object() && doc["hosted"].contains(rel);
    doc["hosted"][rel] = {{"url", o.url}, {"size", fetched.size}, {"sha256", fetched.sha256}};
    readHosted(doc, project);  // what describe reads back
    writeFileReplacing(project, doc.dump(2) + "\n");
    return {std::string(again ? "replaced " : "added ") + rel + ": " + formatBytes(fetched.size) +
                ", SHA-256 " + fetched.sha256 + ", from " + o.url,
            "recorded in " + project +
                "; describe lists it with that address, and checks that the server "
                "still serves these bytes"};
}

}  // namespace pack
