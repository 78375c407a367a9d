#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lint.h"

namespace {

using Lines = std::vector<std::string>;

installer::resource item(const std::string& name, const std::string& target,
                         const std::string& scheme = "https") {
    installer::resource r;
    r.URL = scheme + "://example.org/pack/" + name;
    r.Name = name;
    r.Target = target;
    r.Credits.emplace();
    r.Credits->Name = name;
    r.Credits->Version = "1.0";
    r.Credits->Author = "Ann";
    return r;
}

// A pack that needs no warning: https, an old mod folder cleared, player data untouched.
installer::description goodPack() {
    installer::description d;
    d.Version = 1;
    d.Forge = item("forge-installer.jar", "1.20.1-forge-47.2.0");
    d.Resources = {item("oak.jar", "mods"), item("lantern.jar", "mods")};
    d.Remove = {"mods/*", "config/pemberoak"};
    return d;
}

TEST(PackLint, AGoodPackHasNoWarning) { EXPECT_EQ(pack::lintDescription(goodPack()), Lines{}); }

TEST(PackLint, NamesEachDangerOfADescription) {
    struct Case {
        const char* what;
        void (*change)(installer::description&);
        std::string warning;  // the start of the one warning expected
    } cases[] = {
        {"everything", [](installer::description& d) { d.Remove = {"*"}; },
         "remove \"*\": takes every entry of the game folder: a player who clears the backup box loses "
         "worlds"},
        {"the game folder itself", [](installer::description& d) { d.Remove = {"."}; },
         "remove \".\": takes every entry of the game folder"},
        {"worlds",
         [](installer::description& d) {
             d.Remove = {"mods/*", "saves"};
         },
         "remove \"saves\": takes the player's own saves: a player who clears the backup box loses them"},
        {"every world inside", [](installer::description& d) { d.Remove = {"saves/*"}; },
         "remove \"saves/*\": takes the player's own saves:"},
        {"a wide pattern", [](installer::description& d) { d.Remove = {"s*"}; },
         "remove \"s*\": takes the player's own saves, servers.dat, screenshots, shaderpacks:"},
        {"settings and logs",
         [](installer::description& d) {
             d.Remove = {"*.txt", "logs"};
         },
         "remove \"*.txt\": takes the player's own options.txt:"},
        {"empty remove list", [](installer::description& d) { d.Remove = {}; },
         "remove: the list is empty while items go to mods: mods dropped from a later version"},
        {"one item over http",
         [](installer::description& d) { d.Resources[1] = item("lantern.jar", "mods", "http"); },
         "lantern.jar: served over plain http: anyone on the way can read or swap the download"},
        {"every item over http",
         [](installer::description& d) {
             d.Forge = item("forge-installer.jar", "v", "http");
             for (auto& r : d.Resources) r = item(r.Name, "mods", "http");
         },
         "every item is served over plain http:"},
        {"credits without a version and an author",
         [](installer::description& d) {
             d.Resources[0].Credits = installer::credits{"Oak", "", "", "https://o"};
         },
         "oak.jar: its credits have no version and author: the players' credits screen shows a blank there"},
        {"credits without a name",
         [](installer::description& d) {
             d.Forge.Credits = installer::credits{"", "47.2.0", "Forge", ""};
         },
         "forge-installer.jar: its credits have no name:"},
    };
    for (const Case& c : cases) {
        installer::description d = goodPack();
        c.change(d);
        Lines got = pack::lintDescription(d);
        // "settings and logs" names two patterns.
        size_t want = std::string(c.what) == "settings and logs" ? 2 : 1;
        ASSERT_EQ(got.size(), want) << c.what << ": " << testing::PrintToString(got);
        EXPECT_TRUE(got[0].starts_with(c.warning)) << c.what << ": " << got[0];
    }
}

// A test server on this machine may speak plain http: nobody is on the way. Any other host may not.
TEST(PackLint, PlainHttpOnLoopbackIsNoWarning) {
    struct Case {
        std::string url;
        bool warned;
    } cases[] = {
        {"http://127.0.0.1:8080/pack/lantern.jar", false},
        {"http://127.45.6.7/lantern.jar", false},
        {"http://[::1]:8080/lantern.jar", false},
        {"http://localhost/lantern.jar", false},
        {"http://LocalHost:9000/lantern.jar", false},
        {"http://user:secret@127.0.0.1/lantern.jar", false},
        {"http://128.0.0.1/lantern.jar", true},
        {"http://126.255.255.255/lantern.jar", true},
        {"http://[::2]/lantern.jar", true},
        {"http://[::ffff:127.0.0.1]/lantern.jar", true},
        {"http://localhost.example.org/lantern.jar", true},
        {"http://127.0.0.1.example.org/lantern.jar", true},
        {"http://example.org/lantern.jar", true},
    };
    for (const Case& c : cases) {
        installer::description d = goodPack();
        d.Resources[1].URL = c.url;
        Lines want;
        if (c.warned)
            want.push_back(
                "lantern.jar: served over plain http: anyone on the way can read or swap the download, and a "
                "swapped file stops the installation; serve it over https");
        EXPECT_EQ(pack::lintDescription(d), want) << c.url;
    }
    // A pack served wholly from loopback earns no warning at all.
    installer::description d = goodPack();
    d.Forge.URL = "http://127.0.0.1:8080/forge-installer.jar";
    for (auto& r : d.Resources) r.URL = "http://127.0.0.1:8080/" + r.Name;
    EXPECT_EQ(pack::lintDescription(d), Lines{});
}

TEST(PackLint, NamesModsWithoutCredits) {
    installer::description d = goodPack();
    d.Resources[1].Credits.reset();
    EXPECT_EQ(pack::lintDescription(d),
              Lines{"lantern.jar: no credits: the players' credits screen does not list it"});
    EXPECT_EQ(pack::lintDescription(d, false), Lines{});
    d.Resources[0].Credits.reset();
    EXPECT_EQ(pack::lintDescription(d),
              Lines{"no mod has credits: the players' credits screen does not list them"});
    // Archives and files outside mods are not mods.
    d.Resources = {item("config.zip", "."), item("readme.txt", "."), item("oak.jar", "mods")};
    d.Resources[0].UnZip = true;
    d.Resources[0].Credits.reset();
    d.Resources[1].Credits.reset();
    EXPECT_EQ(pack::lintDescription(d), Lines{});
}

TEST(PackLint, SparedDataAndArchivesAreJudgedAsCleaningAndUnpackingWould) {
    installer::description d = goodPack();
    d.Remove = {"*"};
    d.Ignore = {"*"};  // spares everything: nothing goes
    EXPECT_EQ(pack::lintDescription(d), Lines{});
    d.Remove = {"s*"};
    d.Ignore = {"saves", "screenshots", "servers.dat", "shaderpacks"};
    EXPECT_EQ(pack::lintDescription(d), Lines{});

    EXPECT_EQ(pack::lintArchive("config.zip", ".", {"config/", "config/a.cfg", "kubejs/x.js"}), Lines{});
    EXPECT_EQ(
        pack::lintArchive("config.zip", ".", {"config/a.cfg", "options.txt", "logs/latest.log"}),
        Lines{"config.zip: unpacks into the player's own logs, options.txt: it replaces what the player "
              "has there, even with the backup box ticked"});
    Lines into = pack::lintArchive("worlds.zip", "saves", {"Spawn/level.dat"});
    ASSERT_EQ(into.size(), 1u);
    EXPECT_TRUE(into[0].starts_with("worlds.zip: unpacks into the player's own saves:")) << into[0];
}

}  // namespace
