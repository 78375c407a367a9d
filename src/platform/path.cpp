/*
 * Works on paths as text alone, without asking the file system whether anything exists or is a
 * link. cleanPath gives the spelling the rest builds on: joinPath and parentPath go through it,
 * isWithin expects it of both arguments, and joinWithin judges a foreign name by its cleaned form
 * before joining it.
 */
#include "platform/path.h"

#include <vector>

#include "platform/error.h"

namespace platform {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The <= gives a trailing slash one last, empty part; after the final part start is size + 1
    // and the loop ends. "/a/./b//../c" leaves the parts a and c, so "/a/c" results.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // dropped
        } else if (part == "..") {
            // With no name left to remove, a rooted path drops the "..": "/../a" is "/a", while
            // "../../a" keeps both.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);  // a relative path may climb above its start
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
    if (b.empty()) return cleanPath(a);
    // An absolute b does not start over: "a" and "/b" meet as "a//b", which cleans to "a/b".
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
    return joinPath(joinPath(a, b), c);
}

std::string baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
    std::string clean = cleanPath(path);
    size_t slash = clean.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return clean.substr(0, slash);
}

bool isWithin(std::string_view base, std::string_view path) {
    if (base == "/") return path.size() > 1 && path[0] == '/';
    // No clean path starts with "./", so the prefix test below cannot serve for "."; a name such
    // as "..x" still counts as below it.
    if (base == ".")
        return !path.empty() && path != "." && path[0] != '/' && path != ".." && path.rfind("../", 0) != 0;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

namespace {

// A name as the failure texts show it: in double quotes, control bytes (a NUL among them) written
// as \xHH, so that the message stays one readable line.
std::string shown(std::string_view name) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : name) {
        // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative and
        // pass for a control byte.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

std::string joinWithin(std::string_view base, std::string_view name, std::string_view what) {
    const std::string label = std::string(what) + " " + shown(name);
    // The system reads a path only up to a NUL byte: "..\0x" would reach it as "..".
    if (name.find('\0') != std::string_view::npos) throw Error(label + " holds a NUL byte");
    if (!name.empty() && name.front() == '/') throw Error(label + " is an absolute path");
    std::string clean = cleanPath(name);
    // In a cleaned relative name a remaining ".." stands at the front, so this finds every climb:
    // "a/../../x" cleans to "../x" and is refused, "a/../b" to "b" and passes.
    if (clean == ".." || clean.rfind("../", 0) == 0)
        throw Error(label + " leads outside " + std::string(base));
    return joinPath(base, clean);
}

std::string joinBelow(std::string_view base, std::string_view name, std::string_view what) {
    std::string joined = joinWithin(base, name, what);
    if (cleanPath(name) == ".")
        throw Error(std::string(what) + " " + shown(name) + " names " + std::string(base) + " itself");
    return joined;
}

}  // namespace platform
