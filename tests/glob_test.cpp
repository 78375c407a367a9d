#include "platform/glob.h"

#include <gtest/gtest.h>

#include "platform/error.h"

using platform::globMatch;

TEST(GlobMatch, FollowsThePatternRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool want;
    } cases[] = {
        // The whole path, never a prefix or a part of it.
        {"mods", "mods", true},
        {"mods", "mods/a.jar", false},
        {"mods", "xmods", false},
        {"config", "config/keep.cfg", false},
        {"mods/*", "mods/a.jar", true},
        {"mods/*", "mods", false},
        {"mods/*", "mods/sub/a.jar", false},
        // "*": any run without "/", possibly empty; a leading "." is not special.
        {"*", ".", true},
        {"*", ".hidden", true},
        {"*", "", true},
        {"*", "a/b", false},
        {"*.cfg", "config/x.cfg", false},
        {"*/*.cfg", "config/x.cfg", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a**b", "axb", true},
        {"*a", "ba", true},
        {"a*", "a/", false},
        // "?": one character, never "/"; a UTF-8 character counts as one.
        {"?", "a", true},
        {"?", "/", false},
        {"?", "ab", false},
        {"?", "", false},
        {"?", "é", true},
        {"??", "é", false},
        {"*?", "é", true},
        {"a?c", "a/c", false},
        // Sets: characters, ranges, "^" negation; they may match "/".
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-z]", "q", true},
        {"[a-z]", "Q", false},
        {"[ab-de]", "c", true},
        {"[^a-z]", "Q", true},
        {"[^a-z]", "q", false},
        {"[a^]", "^", true},
        {"a[/]b", "a/b", true},
        {"a[^x]b", "a/b", true},
        {"a[^x]", "a", false},  // a set needs a character, a negated one too
        {"[^x]", "", false},
        {"[é]", "é", true},
        {"[α-ω]", "λ", true},
        {"[α-ω]", "a", false},
        {"[z-a]", "m", false},
        {"*[a/]*c", "a/c", true},  // the set, not the first star, takes the "/"
        // "\" takes the next character literally, inside sets too.
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\?", "?", true},
        {"\\a", "a", true},
        {"\\[", "[", true},
        {"[\\]]", "]", true},
        {"[\\-]", "-", true},
        {"[\\^a]", "^", true},
        {"[a\\-z]", "b", false},
        {"[\\a-\\c]", "b", true},
        // Everything else is itself, "]" and "-" outside a set included.
        {"a]", "a]", true},
        {"a-b", "a-b", true},
        {".minecraft", ".minecraft", true},
        // A malformed part that the test never reaches reports nothing.
        {"x[", "a", false},
        {"mods/[", "config/x", false},
        {"a*[", "bcd", false},
        {"*x[", "abc", false},
        {"[a][", "b", false},
        {"b\\", "a", false},
        {"[b][]", "a", false},
    };
    for (const Case& c : cases) {
        bool got = false;
        EXPECT_NO_THROW(got = globMatch(c.pattern, c.name)) << c.pattern << " ~ " << c.name;
        EXPECT_EQ(got, c.want) << c.pattern << " ~ " << c.name;
    }
}

TEST(GlobMatch, FailsWhenTheTestReachesAMalformedPart) {
    struct Case {
        const char* pattern;
        const char* name;
    } cases[] = {
        {"[", "."},        // not closed (and empty)
        {"[abc", "a"},     // not closed although "a" is in it
        {"[]", "a"},       // empty
        {"[^]", "a"},      // empty after "^"
        {"[]a]", "a"},     // starts with "]"
        {"[^]a]", "b"},    // starts with "]" after "^"
        {"[-a]", "a"},     // starts with "-"
        {"[^-a]", "b"},    // starts with "-" after "^"
        {"[a-]", "a"},     // range without its end
        {"[a-", "a"},      // range without its end, not closed
        {"[a-b-c]", "a"},  // "-" where a character should begin
        {"\\", "a"},       // backslash at the end
        {"a\\", "a"},      // reached with the name used up
        {"[a\\", "a"},     // backslash at the end inside a set
        {"a[", "a"},       // reached with the name used up
        {"*[", "abc"},     // reached after a star
        {"[a]*[", "abc"},  // reached after a match
        {"mods/*/[", "mods/x/y"},
    };
    for (const Case& c : cases) {
        try {
            globMatch(c.pattern, c.name);
            ADD_FAILURE() << "no failure for " << c.pattern << " ~ " << c.name;
        } catch (const platform::Error& e) {
            EXPECT_STREQ(e.what(), "syntax error in pattern") << c.pattern << " ~ " << c.name;
        }
    }
}

TEST(GlobMatch, ManyStarsDoNotHang) {
    std::string pattern, name(200, 'a');
    for (int i = 0; i < 30; ++i) pattern += "a*";
    EXPECT_FALSE(globMatch(pattern + "b", name));
    EXPECT_TRUE(globMatch(pattern, name));
}
