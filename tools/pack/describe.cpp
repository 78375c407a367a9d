#include "describe.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/resources.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/walk.h"
#include "platform/zip.h"

namespace pack {
namespace {

using json = nlohmann::ordered_json;

struct PackFile {
    std::string rel;  // path below the pack folder, "/"-separated
    std::string name;
    std::string target;
};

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

bool hidden(const std::string& rel) {
    std::istringstream segments(rel);
    for (std::string seg; std::getline(segments, seg, '/');)
        if (seg.starts_with(".")) return true;
    return false;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.string();
}

// The regular files below dir (links to files included), by path.
std::map<std::string, PackFile> listFiles(const std::string& dir, const std::string& output) {
    struct stat st {};
    if (platform::fs::statErrno(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        throw DescribeError(dir + " is not a folder");
    std::string outputAbs = output.empty() ? "" : absolute(output);
    std::string root = platform::cleanPath(dir);
    std::map<std::string, PackFile> files;
    platform::walk(root, [&](const std::string& path, const platform::FsError* error) {
        if (error) throw *error;
        if (path == root) return;
        std::string rel = root == "." ? path : path.substr(root.size() + 1);
        if (hidden(rel) || rel == "installer.json" || rel == "installer.json.sig") return;
        struct stat s {};
        if (platform::fs::statErrno(path, &s) != 0 || !S_ISREG(s.st_mode)) return;
        if (!outputAbs.empty() && (absolute(path) == outputAbs || absolute(path) == outputAbs + ".sig"))
            return;
        std::string parent = platform::parentPath(rel);
        std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        files[rel] = {rel, name, parent};
    });
    return files;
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

void checkArchive(const std::string& path, const std::string& rel) {
    try {
        platform::fs::File f = platform::fs::File::openRead(path);
        struct stat st {};
        if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
        platform::zip::Archive archive(f.fd(), static_cast<uint64_t>(st.st_size), path);
    } catch (const std::exception& e) {
        throw DescribeError("--unzip " + rel + ": " + e.what());
    }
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
    std::ifstream in(o.creditsFile, std::ios::binary);
    if (!in) throw DescribeError("--credits: cannot read " + o.creditsFile);
    std::stringstream text;
    text << in.rdbuf();
    json doc;
    try {
        doc = json::parse(text.str());
    } catch (const std::exception& e) {
        throw DescribeError("--credits " + o.creditsFile + ": " + e.what());
    }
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
    j["url"] = urlFor(o.baseUrl, f.rel);
    j["name"] = f.name;
    j["checksum"] = sha256OfFile(platform::joinPath(o.dir, f.rel));
    j["target"] = target;
    j["unzip"] = unzip;
    auto c = credits.find(f.rel);
    j["credits"] = c == credits.end() ? json(nullptr) : c->second;
    return j;
}

}  // namespace

std::string describe(const DescribeOptions& o) {
    std::map<std::string, PackFile> files = listFiles(o.dir, o.output);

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
        checkArchive(platform::joinPath(o.dir, rel), rel);
        unzip[rel] = target;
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
        if (rel == forge) continue;
        auto u = unzip.find(rel);
        bool isZip = u != unzip.end();
        doc["resources"].push_back(item(o, f, isZip ? u->second : f.target, isZip, credits));
    }
    doc["remove"] = o.remove;
    doc["ignore"] = o.ignore;
    return doc.dump(2) + "\n";
}

}  // namespace pack
