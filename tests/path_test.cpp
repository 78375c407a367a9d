/*
 * Pins how two path texts are joined and cleaned, and which joins are refused because the result
 * would not stay with its base. joinPath only cleans; joinWithin also throws when the name leaves
 * the base; joinBelow goes further and refuses a name that resolves to the base itself. isWithin
 * answers the same containment question for two finished paths. The tests create none of the
 * folders they name.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/error.h"

using platform::cleanPath;
using platform::joinBelow;
using platform::joinPath;
using platform::joinWithin;

TEST(PathJoin, CleansTheResult) {
    struct Case {
        std::string a, b, want;
    } cases[] = {
        {"/home/p", ".minecraft", "/home/p/.minecraft"},
        {"", ".minecraft", ".minecraft"},  // HOME empty: relative to the working folder
        {"", ".local/share", ".local/share"},
        {"/home/p/", "/x//y/", "/home/p/x/y"},
        {"a/./b", "./c/.", "a/b/c"},
        {"a", "", "a"},
        {"/", "..", "/"},
        {"a/b", "../c", "a/c"},
        {"x", "..", "."},
        {"", "", ""},
    };
    // An empty side adds no separator, so an empty first part stays relative instead of becoming
    // "/.minecraft". A ".." at the root is dropped, while "x" with ".." leaves ".".
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
    // Differs from joinPath("", ""), which stays empty in the table above.
    EXPECT_EQ(cleanPath(""), ".");
    // Leading ".." parts of a relative path have nothing before them to cancel, so they must
    // survive.
    EXPECT_EQ(cleanPath("../../a"), "../../a");
}

TEST(PathJoin, RefusesNamesThatLeaveTheirBase) {
    EXPECT_EQ(joinWithin("/c", "mods/a.jar", "name"), "/c/mods/a.jar");
    // A ".." is allowed as long as the cleaned result is still inside the base.
    EXPECT_EQ(joinWithin("/c", "mods/../a.jar", "name"), "/c/a.jar");
    EXPECT_EQ(joinWithin(".minecraft", "", "target"), ".minecraft");
    // The last two are absolute: joinPath would put "/x//y/" below its first part, but here a
    // leading slash is refused.
    for (const char* bad : {"../x", "..", "a/../../x", "/tmp/x", "/"}) {
        EXPECT_THROW(joinWithin("/c", bad, "name"), platform::Error) << bad;
    }
    // The loop above already requires this name to throw, so this block only pins the message.
    try {
        joinWithin("/c", "../x", "name");
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "name \"../x\" leads outside /c");
    }
}

// What the system would read differently from the text ("..\0x" as ".."), and names that stand for
// the base folder itself where a file inside it is meant.
TEST(PathJoin, RefusesNulBytesAndFileNamesOfTheBaseItself) {
    using namespace std::string_literals;
    // A folder may be the base itself; a file name may not.
    for (const char* base : {"", ".", "a/..", "./"}) {
        EXPECT_EQ(joinWithin("/g", base, "target"), "/g") << base;
        EXPECT_EQ(joinBelow("/c", "mods/" + std::string(base), "name"), "/c/mods") << base;
    }
    EXPECT_EQ(joinBelow("/c", "mod.jar", "name"), "/c/mod.jar");
    // The names need the s suffix: built from a plain literal, a std::string would end at the
    // first NUL and the case would test another name.
    struct Case {
        std::string name;
        bool below;
        std::string want;
    } cases[] = {
        {"..\0x"s, false, "target \"..\\x00x\" holds a NUL byte"},
        {"..\0x"s, true, "target \"..\\x00x\" holds a NUL byte"},
        {"mods\0"s, false, "target \"mods\\x00\" holds a NUL byte"},
        {"\0"s, true, "target \"\\x00\" holds a NUL byte"},
        {"a\nb/../..\0"s, false, "target \"a\\x0ab/../..\\x00\" holds a NUL byte"},
        {"", true, "target \"\" names /c itself"},
        {".", true, "target \".\" names /c itself"},
        {"a/..", true, "target \"a/..\" names /c itself"},
        {"./", true, "target \"./\" names /c itself"},
        {"../c", true, "target \"../c\" leads outside /c"},
        {"a\n/../../x", true, "target \"a\\x0a/../../x\" leads outside /c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        try {
            // The NUL check comes before the containment check: "a\nb/../..\0" also climbs, yet
            // the NUL is what gets reported. "../c" resolves to /c again but still counts as
            // leading outside.
            c.below ? joinBelow("/c", c.name, "target") : joinWithin("/c", c.name, "target");
            ADD_FAILURE() << "accepted";
        } catch (const platform::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.want);
        }
    }
}

// The base itself is not within itself, and a match must end at a separator, so /g/modsx is not
// below /g/mods.
TEST(PathWithin, OnlyPathsStrictlyBelowTheBase) {
    struct Case {
        const char* base;
        const char* path;
        bool within;
    } cases[] = {
        {"/g/mods", "/g/mods/a.jar", true},
        {"/g/mods", "/g/mods/sub/b", true},
        {"/g/mods", "/g/mods", false},
        {"/g/mods", "/g/modsx/a", false},
        {"/g/mods", "/g", false},
        {"/", "/g", true},
        {"/", "/", false},
        {".", "a/b", true},
        {".", "../a", false},
        {".", ".", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isWithin(c.base, c.path), c.within) << c.base << " " << c.path;
}
