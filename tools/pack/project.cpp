/*
 * Merges the settings of a pack folder's project file with the command line's into one
 * DescribeOptions. withProjectFile reads the JSON, has checkKeys refuse unknown settings, then
 * takes the values out through Reader, which checks their kinds. The file's credits and sign-key
 * paths go through creditsInside and signKeyOutside, which compare paths with links resolved, one
 * demanding a place inside the pack folder and the other a place outside it. The command line's
 * values are laid over the result last.
 */
#include "project.h"

#include <stdlib.h>

#include <memory>

#include "describe.h"
#include "json_file.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace pack {
namespace {

using json = nlohmann::ordered_json;

// Typed access to the settings of one document. A missing key reads as an empty value, so callers
// can't tell it from one given as empty; a wrong kind raises DescribeError naming the file and
// key. It keeps a reference to the document, which must outlive it.
class Reader {
public:
    Reader(const json& doc, std::string file) : doc_(doc), file_(std::move(file)) {}

    std::string text(const std::string& key) const {
        // The contains test must come first: operator[] on a const json does not insert, and a
        // missing key there is undefined behaviour.
        if (!doc_.contains(key)) return "";
        if (!doc_[key].is_string()) fault(key, "a string");
        return doc_[key].get<std::string>();
    }
    std::vector<std::string> list(const std::string& key) const {
        std::vector<std::string> out;
        if (!doc_.contains(key)) return out;
        if (!doc_[key].is_array()) fault(key, "a list of strings");
        for (const json& v : doc_[key]) {
            if (!v.is_string()) fault(key, "a list of strings");
            out.push_back(v.get<std::string>());
        }
        return out;
    }
    std::map<std::string, std::string> map(const std::string& key) const {
        std::map<std::string, std::string> out;
        if (!doc_.contains(key)) return out;
        if (!doc_[key].is_object()) fault(key, "an object of strings");
        for (auto& [k, v] : doc_[key].items()) {
            if (!v.is_string()) fault(key, "an object of strings");
            out[k] = v.get<std::string>();
        }
        return out;
    }

private:
    [[noreturn]] void fault(const std::string& key, const std::string& kind) const {
        throw DescribeError(file_ + ": \"" + key + "\" must be " + kind);
    }
    const json& doc_;
    std::string file_;
};

// A new setting must be listed here as well as read in withProjectFile, or checkKeys refuses every
// file that uses it.
const char* const knownKeys[] = {"base-url", "forge",     "forge-target", "unzip",  "credits", "remove",
                                 "ignore",   "leave-out", "addresses",    "hosted", "sign-key"};

void checkKeys(const json& doc, const std::string& file) {
    if (!doc.is_object()) throw DescribeError(file + ": expected an object of settings");
    for (auto& [key, value] : doc.items()) {
        bool known = false;
        for (const char* k : knownKeys) known = known || key == k;
        if (!known) throw DescribeError(file + ": unknown key \"" + key + "\"");
    }
}

// The project file's credits file, which must lie inside the pack folder as items do: neither
// an absolute path, nor one that climbs out, nor a link that leads out.
std::string creditsInside(const std::string& dir, const std::string& credits, const std::string& file) {
    const std::string refusal = file + ": credits \"" + credits + "\" lies outside the pack folder";
    std::string path;
    try {
        path = platform::joinBelow(dir, credits, "credits");
    } catch (const platform::Error&) {
        throw DescribeError(refusal);
    }
    // realpath resolves links, so a link inside the folder that points elsewhere is judged by its
    // target. It returns null for a path that does not exist; the comparison is then skipped and
    // the joined path returned.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    std::unique_ptr<char, decltype(&::free)> root(::realpath(dir.c_str(), nullptr), &::free);
    if (real && root) {
        std::string r = real.get(), base = root.get();
        // The added slash keeps a sibling from matching: /a/pack2/x starts with /a/pack but not
        // with /a/pack/. A base of "/" already ends in one.
        if (r != base && !r.starts_with(base == "/" ? base : base + "/")) throw DescribeError(refusal);
    }
    return path;
}

// The file of the key that signs the description: "~/" is the home folder, a relative path is
// relative to the pack folder. The project file names the key's file, never the key, and the
// file lies outside the pack folder, whose contents tend to end up on the server.
std::string signKeyOutside(const std::string& dir, const std::string& key, const std::string& file) {
    // Catches a pasted key before the value is used as a path. The message leaves the value out,
    // since the later ones that quote it would print the key.
    if (key.find('\n') != std::string::npos || key.find("PRIVATE KEY") != std::string::npos)
        throw DescribeError(
            file +
            ": \"sign-key\" holds a key: name the key's file instead (and keep the key out of "
            "the pack folder)");
    std::string path = key;
    if (key.starts_with("~/")) {
        const char* home = ::getenv("HOME");
        if (!home || !*home) throw DescribeError(file + ": \"sign-key\" starts with ~/, but HOME is not set");
        path = platform::joinPath(home, key.substr(2));
    } else if (!key.starts_with("/")) {
        path = platform::joinPath(dir, key);
    }
    std::unique_ptr<char, decltype(&::free)> root(::realpath(dir.c_str(), nullptr), &::free);
    // The key need not exist yet; the folder it would be in decides.
    path = platform::cleanPath(path);
    // realpath needs an existing path, so the lookup starts from an existing ancestor of the key's
    // folder.
    std::unique_ptr<char, decltype(&::free)> parent(
        ::realpath(platform::fs::existingAncestor(platform::parentPath(path)).c_str(), nullptr), &::free);
    if (root && parent) {
        std::string p = parent.get(), base = root.get();
        if (p == base || p.starts_with(base == "/" ? base : base + "/"))
            throw DescribeError(
                file + ": \"sign-key\" " + key +
                " lies inside the pack folder: move the key out, where it is never published");
    }
    return path;
}

// Empty stands for "not given", so an empty command line value leaves the project file's in place
// and cannot clear it.
template <class T>
void over(T& value, const T& given) {
    if (!given.empty()) value = given;
}

}  // namespace

DescribeOptions withProjectFile(const DescribeOptions& o) {
    const std::string file = platform::joinPath(o.dir, projectFileName);
    // lstat does not follow links, so a project file that is a link to nowhere counts as present
    // and goes on to be read. Errors other than ENOENT go on as well.
    if (platform::fs::lstatErrno(file) == ENOENT) return o;
    json doc = readJsonFile(file, "project file");
    checkKeys(doc, file);
    Reader r(doc, file);
    // Built from scratch, not copied from o: a field added to DescribeOptions must also be carried
    // over below, or it is lost whenever a project file exists.
    DescribeOptions out;
    out.dir = o.dir;
    out.baseUrl = r.text("base-url");
    out.forgeFile = r.text("forge");
    out.forgeTarget = r.text("forge-target");
    out.unzip = r.map("unzip");
    std::string credits = r.text("credits");
    // The file's path is checked even when the command line replaces it further down, so a bad one
    // still raises.
    if (!credits.empty()) out.creditsFile = creditsInside(o.dir, credits, file);
    if (!credits.empty()) out.creditsFrom = "\"credits\" in " + file;
    out.remove = r.list("remove");
    out.ignore = r.list("ignore");
    out.leaveOut = r.list("leave-out");
    out.addresses = r.map("addresses");
    out.hosted = readHosted(doc, file);
    if (std::string key = r.text("sign-key"); !key.empty()) out.signKey = signKeyOutside(o.dir, key, file);

    over(out.baseUrl, o.baseUrl);
    over(out.forgeFile, o.forgeFile);
    over(out.forgeTarget, o.forgeTarget);
    // Merged per key: a file with a=1, b=2 and a command line with b=3 give a=1, b=3.
    for (const auto& [k, v] : o.unzip) out.unzip[k] = v;
    over(out.creditsFile, o.creditsFile);
    // creditsFrom names the project file's setting as the source, which no longer holds once the
    // command line supplies the path.
    if (!o.creditsFile.empty()) out.creditsFrom.clear();
    over(out.remove, o.remove);
    over(out.ignore, o.ignore);
    over(out.leaveOut, o.leaveOut);
    for (const auto& [k, v] : o.addresses) out.addresses[k] = v;
    out.output = o.output;
    over(out.signKey, o.signKey);
    return out;
}

}  // namespace pack
