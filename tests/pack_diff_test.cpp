/*
 * Compares the text pack::diffDescriptions gives for two pack descriptions with the exact lines
 * expected, wording and order included. Tests take published() as the baseline, change a copy or
 * replace its lists, and pass both to the diff with one size callback for each side. Those
 * callbacks are null, come from a fixed table through sizes(), or come from pack::announcedSizes,
 * which asks a loopback server. Since whole texts are compared in most places, a reworded line or
 * a moved section in the diff shows up here at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "diff.h"
#include "support/loopback_server.h"

using testsupport::LoopbackServer;

namespace {

// Without a url the address is built from the name alone, so an item moved to another target keeps
// its address. A diff therefore says "new address" just where a test passes a url of its own.
installer::resource item(const std::string& name, const std::string& target, const std::string& checksum,
                         const std::string& url = "") {
    installer::resource r;
    r.URL = url.empty() ? "https://example.org/pack/" + name : url;
    r.Name = name;
    r.Checksum = checksum;
    r.Target = target;
    return r;
}

// The table is captured by value, so the callback stays usable after the argument is gone. A name
// that is not in it gives nullopt, an unknown size, which is not the same as a size of zero. The
// folder plays no part in the lookup.
pack::SizeOf sizes(std::map<std::string, uint64_t> byName) {
    return [byName](const installer::resource& r) -> std::optional<uint64_t> {
        auto it = byName.find(r.Name);
        return it == byName.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    };
}

installer::description published() {
    installer::description d;
    d.Version = 1;
    d.Forge = item("forge-47.2.0-installer.jar", "1.20.1-forge-47.2.0", "f1");
    d.Resources = {item("oak.jar", "mods", "o1"), item("copperbell-1.0.0.jar", "mods", "c1"),
                   item("lantern.jar", "mods", "l1"), item("readme.txt", ".", "r1"),
                   item("config.zip", ".", "z1")};
    // Marks config.zip, so it has to stay the last item of the list above.
    d.Resources.back().UnZip = true;
    d.Remove = {"mods/*"};
    d.Ignore = {"config/personal.cfg"};
    return d;
}

TEST(PackDiff, TheSameDescriptionChangesNothing) {
    // Both size callbacks may be null; the lines then carry no sizes. Equal descriptions still
    // give a sentence, not an empty text.
    EXPECT_EQ(pack::diffDescriptions(published(), published(), nullptr, nullptr), "no changes for players\n");
}

// A release as authors make them: a new Forge, a mod updated in place, one renamed with its
// version, one moved to its author's site, a note dropped, a new remove pattern and a dropped
// ignore pattern. Each change is named once, and so is what it does to players' own files.
TEST(PackDiff, NamesEveryChangeAndWhatGoesIntoPlayersBackup) {
    installer::description next = published();
    next.Forge = item("forge-47.3.0-installer.jar", "1.20.1-forge-47.3.0", "f2");
    // readme.txt is missing here, which makes it the removed item. config.zip is taken over from
    // the baseline with its UnZip mark, so it must not appear in the diff.
    next.Resources = {item("oak.jar", "mods", "o2"), item("copperbell-1.1.0.jar", "mods", "c2"),
                      item("lantern.jar", "mods", "l2", "https://lantern.example.net/lantern.jar"),
                      published().Resources[4]};
    next.Remove = {"mods/*", "config/*"};
    next.Ignore = {};
    // Each jar is listed under the file name it has on that side, hence copperbell's two names.
    // Sizes print in units of 1000 bytes: 11 * 1000 becomes "11.0 kB".
    pack::SizeOf before =
        sizes({{"oak.jar", 300 * 1000}, {"copperbell-1.0.0.jar", 11 * 1000}, {"lantern.jar", 7 * 1000}});
    pack::SizeOf after =
        sizes({{"oak.jar", 310 * 1000}, {"copperbell-1.1.0.jar", 12 * 1000}, {"lantern.jar", 8 * 1000}});

    EXPECT_EQ(pack::diffDescriptions(published(), next, before, after),
              "forge: 1.20.1-forge-47.2.0 -> 1.20.1-forge-47.3.0 (forge-47.3.0-installer.jar)\n"
              "updated: mods/copperbell-1.0.0.jar \u2192 copperbell-1.1.0.jar (11.0 kB \u2192 12.0 kB)\n"
              "removed: readme.txt\n"
              "changed: mods/oak.jar (now 310.0 kB)\n"
              "changed: mods/lantern.jar (7.0 kB -> 8.0 kB, new address)\n"
              "remove: added \"config/*\"\n"
              "ignore: dropped \"config/personal.cfg\"\n"
              "into players' backup (deleted for players who clear the backup box):\n"
              "  mods/copperbell-1.0.0.jar: its old version (copperbell-1.1.0.jar replaces it)\n"
              "  mods/oak.jar: its old version\n"
              "  mods/lantern.jar: its old version\n"
              "  whatever players have that remove \"config/*\" takes (a new pattern)\n"
              "  what ignore \"config/personal.cfg\" spared until now, where a remove pattern takes it\n"
              "left in players' folders:\n"
              "  readme.txt: removed from the pack, but no remove pattern takes it\n");
}

TEST(PackDiff, NamesSmallerChangesOnTheirOwn) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and find
        // their items by position.
        void (*change)(installer::description&);
        std::string diff;
    } cases[] = {
        {"an item moved", [](installer::description& d) { d.Resources[0].Target = "mods/extra"; },
         "changed: mods/extra/oak.jar (was mods/oak.jar)\n"},
        {"a mod's credits",
         [](installer::description& d) {
             // Credits is an optional that published() leaves empty, so it must be filled before
             // Author can be set. Checksum and address stay the same, and the line names the
             // credits alone.
             d.Resources[1].Credits.emplace();
             d.Resources[1].Credits->Author = "Ada";
         },
         "changed: mods/copperbell-1.0.0.jar (credits)\n"},
        {"an archive's content", [](installer::description& d) { d.Resources[4].Checksum = "z2"; },
         "changed: config.zip (unpacked into .) (new content)\n"},
        {"a mod removed, its whole folder taken",
         [](installer::description& d) {
             d.Resources.erase(d.Resources.begin());
             d.Remove = {"mods"};
         },
         "removed: mods/oak.jar\n"
         "remove: added \"mods\"\n"
         "remove: dropped \"mods/*\"\n"
         "into players' backup (deleted for players who clear the backup box):\n"
         "  mods/oak.jar: removed from the pack\n"
         "  whatever players have that remove \"mods\" takes (a new pattern)\n"},
        {"a pattern dropped", [](installer::description& d) { d.Remove = {}; },
         "remove: dropped \"mods/*\"\n"},
        {"no Forge any more", [](installer::description& d) { d.Forge = {}; },
         "forge: dropped (was forge-47.2.0-installer.jar for 1.20.1-forge-47.2.0)\n"},
        {"a Java runtime added", [](installer::description& d) { d.Java = item("jre.zip", "runtime", "j1"); },
         "java: added, jre.zip for runtime\n"},
        {"a mod removed, and nothing takes it",
         [](installer::description& d) {
             d.Resources.erase(d.Resources.begin());
             // Now no pattern covers mods/, so the same removal as above lands under what is left
             // in players' folders.
             d.Remove = {"config/*"};
         },
         "removed: mods/oak.jar\n"
         "remove: added \"config/*\"\n"
         "remove: dropped \"mods/*\"\n"
         "into players' backup (deleted for players who clear the backup box):\n"
         "  whatever players have that remove \"config/*\" takes (a new pattern)\n"
         "left in players' folders:\n"
         "  mods/oak.jar: removed from the pack, but no remove pattern takes it\n"},
    };
    for (const Case& c : cases) {
        // A fresh baseline for each case keeps one change from leaking into the next.
        installer::description next = published();
        c.change(next);
        EXPECT_EQ(pack::diffDescriptions(published(), next, nullptr, nullptr), c.diff) << c.what;
    }
}

TEST(PackDiff, SizesAreWhatTheServersAnnounce) {
    LoopbackServer server;
    installer::description older = published(), newer = published();
    // Both sides have an oak.jar, at different addresses and with 2000 and 3000 bytes. A lookup by
    // file name could not tell them apart, so this also checks that sizes go by address.
    older.Resources = {item("oak.jar", "mods", "o1", server.add("old/oak.jar", std::string(2000, 'o'))),
                       item("gone.jar", "mods", "g1", server.url("/missing.jar"))};
    newer.Resources = {item("oak.jar", "mods", "o2", server.add("new/oak.jar", std::string(3000, 'o')))};
    pack::SizeOf size = pack::announcedSizes(older, newer);
    EXPECT_EQ(size(older.Resources[0]), 2000u);
    EXPECT_EQ(size(newer.Resources[0]), 3000u);
    EXPECT_EQ(size(older.Resources[1]), std::nullopt);  // 404: unknown
    // One callback serves both sides, as it was made from both descriptions. gone.jar has no known
    // size, so its line ends after the name.
    std::string diff = pack::diffDescriptions(older, newer, size, size);
    EXPECT_TRUE(
        diff.starts_with("removed: mods/gone.jar\nchanged: mods/oak.jar (2.0 kB -> 3.0 kB, new address)\n"))
        << diff;
}

// Works on its own copy of the item and gives every one the same author, so name and version are
// all that can differ between two credits.
installer::resource credited(installer::resource r, const std::string& name, const std::string& version) {
    r.Credits = installer::credits{name, version, "Ann", ""};
    return r;
}

// A mod in a new version is one line with both versions and sizes, found by its credits' name
// or, without credits, by the file name without its version; what is not the same mod stays an
// addition and a removal.
TEST(PackDiff, PairsTheSameModInANewVersion) {
    using installer::resource;
    struct Case {
        const char* what;
        // Pairing needs exactly one partner: core-1.0.jar could become core-2.0.jar or
        // core_3.0.jar, as dash and underscore count alike before a version, so all three are
        // listed separately.
        std::vector<resource> before, after;
        std::string diff;
    } cases[] = {
        {"by credits",
         {credited(item("oakworks-1.2.0.jar", "mods", "o1"), "Oakworks", "1.2.0")},
         {credited(item("OakWorks_mc1.20.1.jar", "mods", "o2"), "Oakworks", "1.3.0")},
         "updated: mods/Oakworks 1.2.0 \u2192 1.3.0 (300.0 kB \u2192 310.0 kB)\n"},
        {"by the file name without its version",
         {item("jei-1.20.1-forge-15.2.0.jar", "mods", "j1")},
         {item("jei-1.20.1-forge-15.3.0.jar", "mods", "j2")},
         "updated: mods/jei-1.20.1-forge-15.2.0.jar \u2192 jei-1.20.1-forge-15.3.0.jar (1.0 kB \u2192 ?)\n"},
        {"credits of the same version: the file names tell",
         {credited(item("lantern-0.9.jar", "mods", "l1"), "Lantern", "0.9")},
         {credited(item("lantern-0.9-fix.jar", "mods", "l2"), "Lantern", "0.9")},
         "updated: mods/lantern-0.9.jar \u2192 lantern-0.9-fix.jar\n"},
        {"another folder is another item",
         {item("shaders-1.0.zip", "shaderpacks", "s1")},
         {item("shaders-2.0.zip", "resourcepacks", "s2")},
         "added:   resourcepacks/shaders-2.0.zip\nremoved: shaderpacks/shaders-1.0.zip\n"},
        {"other mods",
         {item("oakworks-1.2.0.jar", "mods", "o1")},
         {item("copperbell-1.0.0.jar", "mods", "c1")},
         "added:   mods/copperbell-1.0.0.jar\nremoved: mods/oakworks-1.2.0.jar (300.0 kB)\n"},
        {"two candidates: no guess",
         {item("core-1.0.jar", "mods", "a1")},
         {item("core-2.0.jar", "mods", "a2"), item("core_3.0.jar", "mods", "a3")},
         "added:   mods/core-2.0.jar\nadded:   mods/core_3.0.jar\nremoved: mods/core-1.0.jar\n"},
        {"names of digits alone pair nothing",
         {item("1.0.jar", "mods", "d1")},
         {item("2.0.jar", "mods", "d2")},
         "added:   mods/2.0.jar\nremoved: mods/1.0.jar\n"},
    };
    pack::SizeOf before = sizes({{"oakworks-1.2.0.jar", 300 * 1000}, {"jei-1.20.1-forge-15.2.0.jar", 1000}});
    pack::SizeOf after = sizes({{"OakWorks_mc1.20.1.jar", 310 * 1000}});
    for (const Case& c : cases) {
        installer::description older = published(), newer = published();
        older.Resources = c.before;
        newer.Resources = c.after;
        // The same pattern on both sides gives no remove lines, and as it takes none of the jars,
        // there is no backup section either.
        older.Remove = newer.Remove = {"*.never"};
        std::string diff = pack::diffDescriptions(older, newer, before, after);
        // Cuts off the section on files left with players, which these cases do not spell out. If
        // it is missing, find returns npos and substr keeps the whole text.
        EXPECT_EQ(diff.substr(0, diff.find("left in players' folders")), c.diff) << c.what;
    }
    // An update that no remove pattern clears leaves both versions with players.
    installer::description older = published(), newer = published();
    older.Resources = {item("oakworks-1.2.0.jar", "mods", "o1")};
    newer.Resources = {item("oakworks-1.3.0.jar", "mods", "o2")};
    newer.Remove = {};
    EXPECT_NE(
        pack::diffDescriptions(older, newer, nullptr, nullptr)
            .find(
                "  mods/oakworks-1.2.0.jar: its old version (oakworks-1.3.0.jar replaces it), but no remove "
                "pattern takes it: players would have both versions\n"),
        std::string::npos);
}

}  // namespace
