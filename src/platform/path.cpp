#include "platform/path.h"

#include <vector>

#include "platform/error.h"

namespace platform {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // dropped
        } else if (part == "..") {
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
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
    return joinPath(joinPath(a, b), c);
}

std::string parentPath(std::string_view path) {
    std::string clean = cleanPath(path);
    size_t slash = clean.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return clean.substr(0, slash);
}

std::string joinWithin(std::string_view base, std::string_view name, std::string_view what) {
    std::string clean = cleanPath(name);
    if (!name.empty() && name.front() == '/') {
        throw Error(std::string(what) + " \"" + std::string(name) + "\" is an absolute path");
    }
    if (clean == ".." || clean.rfind("../", 0) == 0) {
        throw Error(std::string(what) + " \"" + std::string(name) + "\" leads outside " + std::string(base));
    }
    return joinPath(base, clean);
}

}  // namespace platform
