#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/error.h"

using platform::cleanPath;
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
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
    EXPECT_EQ(cleanPath(""), ".");
    EXPECT_EQ(cleanPath("../../a"), "../../a");
}

TEST(PathJoin, RefusesNamesThatLeaveTheirBase) {
    EXPECT_EQ(joinWithin("/c", "mods/a.jar", "name"), "/c/mods/a.jar");
    EXPECT_EQ(joinWithin("/c", "mods/../a.jar", "name"), "/c/a.jar");
    EXPECT_EQ(joinWithin(".minecraft", "", "target"), ".minecraft");
    for (const char* bad : {"../x", "..", "a/../../x", "/tmp/x", "/"}) {
        EXPECT_THROW(joinWithin("/c", bad, "name"), platform::Error) << bad;
    }
    try {
        joinWithin("/c", "../x", "name");
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "name \"../x\" leads outside /c");
    }
}
