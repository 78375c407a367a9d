#include "platform/glob.h"

#include <cstdint>
#include <unordered_set>

#include "platform/error.h"

namespace platform {
namespace {

[[noreturn]] void syntaxError() { throw Error("syntax error in pattern"); }

// Decodes one UTF-8 character at s[i]; a malformed byte counts as one character of its own.
char32_t decode(std::string_view s, size_t& i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 1) {
        ++i;
        return c;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t r = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        r = (r << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < least[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return r;
}

// One character of a set, "\" escaping the next; "-" and "]" are not characters here.
char32_t setChar(std::string_view p, size_t& i) {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') syntaxError();
    if (p[i] == '\\') {
        ++i;
        if (i >= p.size()) syntaxError();
    }
    return decode(p, i);
}

// Parses the whole set starting after "[" at p[i] and tests c against it;
// i ends just past the closing "]". The set is checked in full even once c matched.
bool matchSet(std::string_view p, size_t& i, char32_t c) {
    bool negate = i < p.size() && p[i] == '^';
    if (negate) ++i;
    bool found = false;
    for (bool first = true;; first = false) {
        if (i >= p.size()) syntaxError();  // not closed
        if (p[i] == ']' && !first) {
            ++i;
            break;
        }
        char32_t lo = setChar(p, i);
        char32_t hi = lo;
        if (i < p.size() && p[i] == '-') {
            ++i;
            hi = setChar(p, i);
        }
        if (lo <= c && c <= hi) found = true;
    }
    return found != negate;
}

class Matcher {
public:
    Matcher(std::string_view p, std::string_view n) : p_(p), n_(n) {}

    // Matches p_[pi:] against n_[ni:]. Every pattern element is parsed only when the
    // match arrives at it, so a malformed part that is never reached goes unreported.
    bool match(size_t pi, size_t ni) {
        while (pi < p_.size()) {
            char pc = p_[pi];
            if (pc == '*') {
                while (pi < p_.size() && p_[pi] == '*') ++pi;
                return matchStar(pi, ni);
            }
            if (pc == '?') {
                if (ni >= n_.size() || n_[ni] == '/') return false;
                ++pi;
                decode(n_, ni);
                continue;
            }
            if (pc == '[') {
                ++pi;
                bool have = ni < n_.size();
                char32_t c = have ? decode(n_, ni) : 0;
                // The set is parsed (and checked) even when the name has ended.
                if (!matchSet(p_, pi, c) || !have) return false;
                continue;
            }
            if (pc == '\\') {
                ++pi;
                if (pi >= p_.size()) syntaxError();
            }
            // A literal character: compare its bytes.
            size_t start = pi;
            decode(p_, pi);
            std::string_view lit = p_.substr(start, pi - start);
            if (n_.substr(ni, lit.size()) != lit) return false;
            ni += lit.size();
        }
        return ni == n_.size();
    }

private:
    // A run of "*" ends at pi: it takes zero or more characters other than "/".
    bool matchStar(size_t pi, size_t ni) {
        if (pi == p_.size()) return n_.find('/', ni) == std::string_view::npos;
        for (;;) {
            uint64_t key = (static_cast<uint64_t>(pi) << 32) | ni;
            if (failed_.insert(key).second && match(pi, ni)) return true;
            if (ni >= n_.size() || n_[ni] == '/') return false;
            decode(n_, ni);
        }
    }

    std::string_view p_, n_;
    // (pattern, name) positions already tried after a star: keeps many stars from
    // trying the same tails over and over.
    std::unordered_set<uint64_t> failed_;
};

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) { return Matcher(pattern, name).match(0, 0); }

}  // namespace platform
