// Fuzzes the glob matcher of the Remove and Ignore patterns. The input is the pattern, a NUL
// byte and the name (a relative path); without a NUL the whole input is both.
// Oracles: "*" and "?" never match "/", so a pattern without sets matches only names with as
// many "/" as it has itself; and for a pattern of plain characters, "*" and "?", matching the
// whole path is the same as matching it component by component.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/glob.h"

namespace {

std::vector<std::string_view> components(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t slash = s.find('/', start);
        out.push_back(
            s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// The bytes as a C string literal would show them.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view name) {
    std::fprintf(stderr, "%s: pattern \"%s\" name \"%s\"\n", what, shown(pattern).c_str(),
                 shown(name).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view pattern = input.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? input : input.substr(nul + 1);

    bool matched;
    try {
        matched = platform::globMatch(pattern, name);
    } catch (const platform::Error& e) {
        if (std::string_view(e.what()) != "syntax error in pattern")
            fail("unexpected failure text", pattern, name);
        return 0;
    }
    if (pattern.find('[') != std::string_view::npos) return 0;  // a set may match "/"

    // Without sets only the pattern's own "/" (plain or escaped) can match a "/" of the name.
    if (matched &&
        std::count(pattern.begin(), pattern.end(), '/') != std::count(name.begin(), name.end(), '/')) {
        fail("a wildcard matched \"/\"", pattern, name);
    }
    if (pattern.find('\\') != std::string_view::npos) return 0;
    const std::vector<std::string_view> ps = components(pattern), ns = components(name);
    bool each = ps.size() == ns.size();
    for (size_t i = 0; each && i < ps.size(); ++i) each = platform::globMatch(ps[i], ns[i]);
    if (each != matched) fail("whole and per-component matches differ", pattern, name);
    return 0;
}
