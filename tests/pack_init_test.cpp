/*
 * Runs init, add and describe on a real pack folder in a scratch directory and compares the files
 * they write, the lines they return and the messages they fail with. The fixture lays out the same
 * folder for each test; after that the commands share state through two files in it, the project
 * file named by project() and credits.json. Init comes first, because add and init --update refuse
 * to work without a project file. Where files come from a server, a loopback server plays both the
 * author's download site and the published pack, and changing what it serves between calls stands
 * for a file that changed later.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "check.h"
#include "describe.h"
#include "init.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

using testsupport::LoopbackServer;
using testsupport::ScratchDir;
using testsupport::writeFile;
using testsupport::zipBytes;
using json = nlohmann::ordered_json;

namespace {

std::string readText(const std::string& path) { return platform::fs::readFile(path); }

// describe as `describe DIR` runs it: the folder alone.
pack::Described describeFolder(const std::string& dir) {
    pack::DescribeOptions o;
    // The other options keep their defaults, so the base address has to come from the project
    // file. Without one there, describePack throws a DescribeError.
    o.dir = dir;
    return pack::describePack(o);
}

// A pack folder as an author starts it: the Forge installer, two mods, a config archive, a note.
class PackInit : public ::testing::Test {
protected:
    // Tests count on exactly these five files, two of them jars in mods/. A file added here
    // changes the number of items, the names in the folder and the files that must be served for a
    // check.
    void SetUp() override {
        platform::fs::mkdirAll(pack / "mods", 0755);
        // The Forge target is read from the profile inside the jar: the file name has
        // 1.20.1-47.2.0, the profile 1.20.1-forge-47.2.0, and init reports the latter.
        writeFile(pack / "forge-1.20.1-47.2.0-installer.jar",
                  zipBytes({{"install_profile.json", R"({"spec": 1, "version": "1.20.1-forge-47.2.0"})"}}));
        // The version in mods.toml is a placeholder, so the 1.2.0 expected in the credits has to
        // come from Implementation-Version in the manifest. This jar names no website, which its
        // credits show as an empty one.
        writeFile(pack / "mods/oakworks-1.2.0.jar",
                  zipBytes({{"META-INF/mods.toml",
                             "[[mods]]\nmodId = \"oakworks\"\nversion = \"${file.jarVersion}\"\n"
                             "displayName = \"Oakworks\"\nauthors = \"Pemberoak Team\"\n"},
                            {"META-INF/MANIFEST.MF",
                             "Manifest-Version: 1.0\r\nImplementation-Version: 1.2.0\r\n"}}));
        // A second metadata format: here the authors are a list, and the website comes from the
        // homepage under contact.
        writeFile(
            pack / "mods/lantern.jar",
            zipBytes({{"fabric.mod.json", R"({"id": "lantern", "name": "Lantern Light", "version": "0.9.4",
                             "authors": ["Ada"], "contact": {"homepage": "https://example.org/l"}})"}}));
        writeFile(pack / "config.zip", zipBytes({{"config/a.cfg", "x=1"}}));
        writeFile(pack / "readme.txt", "hello");
    }
    std::string project() { return pack / "pemberoak-pack.json"; }

    // Has the same name as the namespace. Before "::" the language looks up just namespaces, types
    // and templates, so pack::initPack in the tests still means the namespace and pack / "x" this
    // folder.
    ScratchDir pack;
};

TEST_F(PackInit, WritesTheProjectFileForTheFolderAsItStands) {
    // The fields are the folder, the base address and the switch for --update.
    std::vector<std::string> lines = pack::initPack({pack.path(), "https://example.org/pack", false});
    // Both sides are parsed, so spacing does not matter. The order of the keys does, because
    // ordered_json keeps its members in a sequence and compares them in that order.
    EXPECT_EQ(json::parse(readText(project())), json::parse(R"({
      "base-url": "https://example.org/pack",
      "forge": "forge-1.20.1-47.2.0-installer.jar", "forge-target": "1.20.1-forge-47.2.0",
      "unzip": {"config.zip": "."},
      "credits": "credits.json",
      "remove": ["mods/*"]})"));
    EXPECT_EQ(json::parse(readText(pack / "credits.json")), json::parse(R"({
      "mods/lantern.jar": {"name": "Lantern Light", "version": "0.9.4", "author": "Ada",
                           "website": "https://example.org/l"},
      "mods/oakworks-1.2.0.jar": {"name": "Oakworks", "version": "1.2.0", "author": "Pemberoak Team",
                                  "website": ""}})"));
    // Must stop the test on a wrong count, as the lines are read by index next.
    ASSERT_EQ(lines.size(), 8u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "wrote " + project());
    EXPECT_EQ(lines[3], "forge: forge-1.20.1-47.2.0-installer.jar, which installs 1.20.1-forge-47.2.0");
    // Nothing else changed, and the folder alone now describes the pack, without a warning.
    EXPECT_EQ(platform::fs::readDirNames(pack.path()).size(), 6u);
    EXPECT_EQ(readText(pack / "readme.txt"), "hello");
    pack::Described d = describeFolder(pack.path());
    EXPECT_EQ(d.warnings, std::vector<std::string>{});
    // The installer, two mods, config.zip and readme.txt. The project file and credits.json lie in
    // the same folder but are not part of the pack.
    EXPECT_EQ(d.items, 5u);
}

TEST_F(PackInit, NeverReplacesWhatTheAuthorWrote) {
    writeFile(project(), R"({"base-url": "https://mine.example.org"})");
    std::string failure = testsupport::failureOf<pack::DescribeError>([&] {
        pack::initPack({pack.path(), "", false});
    });
    EXPECT_EQ(failure, project() +
                           " exists already: init never replaces it (edit it, or move it away first; init "
                           "--update takes in new files)");
    EXPECT_EQ(readText(project()), R"({"base-url": "https://mine.example.org"})");
    // lstatErrno gives 0 for a path that exists. No credits file may appear either: init has to
    // refuse before it writes anything.
    EXPECT_FALSE(platform::fs::lstatErrno(pack / "credits.json") == 0);

    // A credits file of the author's own is kept and named; no base address leaves it empty.
    ::unlink(project().c_str());
    writeFile(pack / "credits.json", R"({"mods/lantern.jar": {"name": "Lantern Light"}})");
    std::vector<std::string> lines = pack::initPack({pack.path(), "", false});
    EXPECT_EQ(readText(pack / "credits.json"), R"({"mods/lantern.jar": {"name": "Lantern Light"}})");
    EXPECT_EQ(json::parse(readText(project()))["base-url"], "");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "credits: credits.json as it is"), lines.end());
    // Init accepts a missing base address, but describe cannot build the items' addresses without
    // one and says where to give it.
    std::string describeFailure =
        testsupport::failureOf<pack::DescribeError>([&] { describeFolder(pack.path()); });
    EXPECT_EQ(describeFailure, "describe needs --base-url, or \"base-url\" in pemberoak-pack.json");
}

// A mod from its author's download site: add records it, describe lists it with its address and
// refuses once the server serves other bytes, and check fails the same way.
TEST_F(PackInit, AddRecordsAFileFromItsServerAndDescribeAndCheckHoldItToIt) {
    LoopbackServer server;
    // 5000 bytes, shown as "5.0 kB" in messages and recorded as the plain number 5000 in the
    // project file.
    const std::string jar = std::string(5000, 'j');
    server.serve("/downloads/jei 1.0.jar", jar);  // the server sees the path decoded
    // The address keeps its %20, while the name taken from it is decoded: the entry becomes
    // "mods/jei 1.0.jar".
    const std::string url = server.url("/downloads/jei%201.0.jar");
    pack::initPack({pack.path(), server.url("/pack"), false});
    // pack::check fetches the items from their addresses, and the base address points at this
    // server, so the fixture's five files have to be there under /pack/.
    for (const char* rel : {"forge-1.20.1-47.2.0-installer.jar", "mods/oakworks-1.2.0.jar",
                            "mods/lantern.jar", "config.zip", "readme.txt"})
        server.serve(std::string("/pack/") + rel, readText(pack / rel));

    // The empty fourth field means that no name was given, so the name comes from the address. The
    // list of local files after it stays empty for a hosted file.
    std::vector<std::string> said = pack::addHostedFile({pack.path(), url, "mods", "", {}, false});
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0],
              "added mods/jei 1.0.jar: 5.0 kB, SHA-256 " + platform::sha256Hex(jar) + ", from " + url);
    EXPECT_EQ(json::parse(readText(project()))["hosted"],
              json::parse(R"({"mods/jei 1.0.jar": {"url": ")" + url + R"(", "size": 5000, "sha256": ")" +
                          platform::sha256Hex(jar) + "\"}}"));
    EXPECT_EQ(platform::fs::lstatErrno(pack / "mods/jei 1.0.jar"), ENOENT);  // no copy in the pack folder

    pack::Described d = describeFolder(pack.path());
    // Decoded once and kept: the later checks use this same description, which holds the first
    // checksum even after the server changes its bytes.
    installer::description got = installer::decodeDescription(d.text);
    // Points into got.Resources, so got must not be changed while it is in use.
    const installer::resource* jei = nullptr;
    for (const installer::resource& r : got.Resources)
        if (r.Name == "jei 1.0.jar") jei = &r;
    ASSERT_TRUE(jei);
    EXPECT_EQ(jei->URL, url);
    EXPECT_EQ(jei->Checksum, platform::sha256Hex(jar));
    EXPECT_EQ(jei->Target, "mods");
    // Adding a hosted file writes no credits entry. For a mod that is a warning and not a failure,
    // so describe still gives a full description.
    EXPECT_EQ(d.warnings, std::vector<std::string>{"mods/jei 1.0.jar: no credits in " +
                                                   pack / "credits.json (\"credits\" in " + project() +
                                                   "): the players' credits screen does not list it"});
    pack::Report good = pack::check(got, nullptr);
    EXPECT_TRUE(good.ok()) << pack::formatReport(good);

    // The author's site now serves other bytes.
    server.serve("/downloads/jei 1.0.jar", "other bytes");
    // Describe compares the served bytes with the size and hash that add recorded. "other bytes"
    // is 11 characters long, hence "11 B", and the message shows the first 16 digits of each hash.
    std::string failure = testsupport::failureOf<pack::DescribeError>([&] { describeFolder(pack.path()); });
    EXPECT_EQ(failure,
              "mods/jei 1.0.jar: " + url + " now serves 11 B with SHA-256 " +
                  platform::sha256Hex("other bytes").substr(0, 16) + "..., not the 5.0 kB with " +
                  platform::sha256Hex(jar).substr(0, 16) +
                  "... recorded by add: the file changed on its server (check it, then add it again)");
    pack::Report r = pack::check(got, nullptr);
    ASSERT_EQ(r.faults().size(), 1u) << pack::formatReport(r);
    EXPECT_TRUE(r.faults()[0].starts_with("jei 1.0.jar: checksum: expected ")) << r.faults()[0];
    // Checked where it is published, the file from another server is one to add again; one of
    // the pack's own, to describe or upload again.
    server.serve("/pack/readme.txt", "changed");
    // The third argument says where the description is published. Items below that address count
    // as the pack's own, so the same checksum fault ends in different advice for jei and for
    // readme.txt.
    r = pack::check(got, nullptr, server.url("/pack/installer.json"));
    ASSERT_EQ(r.faults().size(), 2u) << pack::formatReport(r);
    EXPECT_TRUE(
        r.faults()[0].ends_with("): the file changed on its server: check the new one, then add it again "
                                "(pemberoak-pack add DIR " +
                                url + ") and describe again"))
        << r.faults()[0];
    EXPECT_TRUE(r.faults()[1].starts_with("readme.txt: checksum: expected ")) << r.faults()[1];
    EXPECT_TRUE(
        r.faults()[1].ends_with("): the file changed after describe: describe again, or upload again"))
        << r.faults()[1];
    // Puts the pack's own file back, which leaves the hosted jar as the one that differs.
    server.serve("/pack/readme.txt", "hello");

    // Adding it again accepts the new bytes.
    said = pack::addHostedFile({pack.path(), url, "mods", "", {}, false});
    EXPECT_TRUE(said[0].starts_with("replaced mods/jei 1.0.jar: 11 B")) << said[0];
    EXPECT_NO_THROW(describeFolder(pack.path()));
}

TEST_F(PackInit, AddRefusesWhatItCannotRecord) {
    LoopbackServer server;
    const std::string url = server.add("jei.jar", "jei");
    struct Case {
        const char* what;
        pack::AddOptions add;
        bool withProject;
        // The message has to start with this. For the target outside the game folder it is just
        // "add: ", so the rest of that wording is left open.
        std::string failure;
    } cases[] = {
        {"no project file",
         {pack.path(), url, "mods", "", {}, false},
         false,
         "no project file " + project() + ": make one with pemberoak-pack init " + pack.path()},
        {"no name in the address",
         {pack.path(), server.url("/"), "mods", "", {}, false},
         true,
         "add: no file name in " + server.url("/") + ": give one with --name"},
        {"a target outside the game folder", {pack.path(), url, "../mods", "", {}, false}, true, "add: "},
        {"a file of the pack folder",
         {pack.path(), url, "mods", "lantern.jar", {}, false},
         true,
         "add: " + pack / "mods/lantern.jar" + " is a file of the pack folder already: keep one of them"},
        {"a missing file",
         {pack.path(), server.url("/missing.jar"), "mods", "", {}, false},
         true,
         "HTTP 404 from " + server.url("/missing.jar")},
    };
    // Both files go before each case: init refuses to run over an existing project file, and the
    // first case needs the folder without one.
    for (const Case& c : cases) {
        ::unlink(project().c_str());
        ::unlink((pack / "credits.json").c_str());
        if (c.withProject) pack::initPack({pack.path(), "", false});
        std::string before = c.withProject ? readText(project()) : "";
        // No exception type is named here, as the refusals range from a missing project file to an
        // HTTP 404.
        std::string failure = testsupport::failureOf([&] { pack::addHostedFile(c.add); });
        EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << failure;
        // The text was read after init, so this shows that a refused add leaves the project file
        // byte for byte as it was.
        if (c.withProject) {
            EXPECT_EQ(readText(project()), before) << c.what;
        }
    }
}

// Two Forge installers: init cannot know which one the pack installs, so it names both and
// writes nothing.
TEST_F(PackInit, RefusesTwoForgeInstallersNamingBoth) {
    // Joins the 47.2.0 installer from the fixture. Each has a readable profile, so nothing but the
    // number of installers is in the way.
    writeFile(pack / "forge-1.20.1-47.3.0-installer.jar",
              zipBytes({{"install_profile.json", R"({"spec": 1, "version": "1.20.1-forge-47.3.0"})"}}));
    std::string failure = testsupport::failureOf<pack::DescribeError>([&] {
        pack::initPack({pack.path(), "", false});
    });
    EXPECT_EQ(failure,
              "2 Forge installers in " + pack.path() +
                  ": forge-1.20.1-47.2.0-installer.jar and forge-1.20.1-47.3.0-installer.jar: keep the "
                  "one the pack installs (move the others out of the folder), then run init again");
    // Neither file may exist: the refusal has to come before the first write, or the next init
    // would stop at a project file already there.
    EXPECT_EQ(platform::fs::lstatErrno(project()), ENOENT);
    EXPECT_EQ(platform::fs::lstatErrno(pack / "credits.json"), ENOENT);
}

// Local files copied in, each mod with credits from its own metadata; a refused file leaves the
// folder as it was.
TEST_F(PackInit, AddCopiesLocalFilesAndRecordsTheirCredits) {
    pack::initPack({pack.path(), "https://example.org/pack", false});
    ScratchDir downloads;
    // In this format the contributors are an object from name to role, so the author in the
    // credits is the key "Cy" and not "Owner".
    writeFile(downloads / "quilty-2.0.jar",
              zipBytes({{"quilt.mod.json", R"({"quilt_loader": {"id": "quilty", "version": "2.0",
                          "metadata": {"name": "Quilty", "contributors": {"Cy": "Owner"}}}})"}}));
    // Not refused for being unreadable: it is copied all the same and gets an entry to fill in by
    // hand.
    writeFile(downloads / "broken.jar", "not a zip");
    writeFile(downloads / "sky.zip", zipBytes({{"pack.mcmeta", "{}"}}));
    const std::string creditsBefore = readText(pack / "credits.json");
    struct Refused {
        const char* what;
        // In the first two cases a good jar stands before the refused file. It must not be left in
        // the folder, so a list of files is taken as a whole or not at all.
        std::vector<std::string> files;
        std::string target;
        std::string failure;
    } refused[] = {
        {"a file that is there already",
         {downloads / "quilty-2.0.jar", pack / "mods/lantern.jar"},
         "mods",
         "add: " + pack / "mods/lantern.jar" +
             " is a file of the pack folder already: remove it first to replace it"},
        {"no jar, no target",
         {downloads / "quilty-2.0.jar", downloads / "sky.zip"},
         "",
         "add: " + downloads / "sky.zip" + " is no jar: say which folder gets it with --target"},
        {"no file", {downloads / "missing.jar"}, "mods", "add: " + downloads / "missing.jar" + " is no file"},
        {"a target outside the game folder", {downloads / "quilty-2.0.jar"}, "../mods", "add: "},
    };
    for (const Refused& r : refused) {
        // An empty target in the table stands for a command without --target: the options then
        // hold "mods" and the last field is false. That field is what lets add refuse sky.zip,
        // since "mods" alone does not tell whether the author chose it.
        pack::AddOptions o{pack.path(), "",      r.target.empty() ? "mods" : r.target,
                           "",          r.files, !r.target.empty()};
        std::string failure = testsupport::failureOf<pack::DescribeError>([&] { pack::addLocalFiles(o); });
        EXPECT_TRUE(failure.starts_with(r.failure)) << r.what << ": " << failure;
        EXPECT_EQ(platform::fs::lstatErrno(pack / "mods/quilty-2.0.jar"), ENOENT) << r.what;
        EXPECT_EQ(readText(pack / "credits.json"), creditsBefore) << r.what;
    }

    // No target was chosen here either, which is fine for jars: they go to mods.
    std::vector<std::string> lines = pack::addLocalFiles(
        {pack.path(), "", "mods", "", {downloads / "quilty-2.0.jar", downloads / "broken.jar"}, false});
    EXPECT_EQ(readText(pack / "mods/quilty-2.0.jar"), readText(downloads / "quilty-2.0.jar"));
    EXPECT_EQ(readText(pack / "mods/broken.jar"), "not a zip");
    json credits = json::parse(readText(pack / "credits.json"));
    EXPECT_EQ(credits["mods/quilty-2.0.jar"],
              json::parse(R"({"name": "Quilty", "version": "2.0", "author": "Cy", "website": ""})"));
    // With no metadata to read, the name is the file name without .jar and the other fields stay
    // blank.
    EXPECT_EQ(credits["mods/broken.jar"],
              json::parse(R"({"name": "broken", "version": "", "author": "", "website": ""})"));
    EXPECT_EQ(credits["mods/lantern.jar"]["name"], "Lantern Light");  // what was there stays
    ASSERT_GE(lines.size(), 4u) << testing::PrintToString(lines);
    // The start and the end of the line are compared, and what stands between them is left open.
    EXPECT_TRUE(lines[0].starts_with("added mods/quilty-2.0.jar: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", credits Quilty 2.0 by Cy")) << lines[0];
    EXPECT_EQ(
        lines.back(),
        "credits: mods/broken.jar: its metadata could not be read (zip: not a valid zip file): fill in its "
        "entry by hand");
    // describe takes them in, and warns of the blank credits.
    std::vector<std::string> warnings = describeFolder(pack.path()).warnings;
    // quilty has no website and is not listed, so a blank website draws no warning; a blank
    // version and author do.
    std::vector<std::string> expected = {
        "broken.jar: its credits have no version and author: the players' credits screen shows a blank "
        "there"};
    EXPECT_EQ(warnings, expected);

    // Other files go where --target says, without credits.
    pack::addLocalFiles({pack.path(), "", "resourcepacks", "", {downloads / "sky.zip"}, true});
    // The fixture makes no resourcepacks folder, so add has to create it.
    EXPECT_EQ(readText(pack / "resourcepacks/sky.zip"), readText(downloads / "sky.zip"));
    EXPECT_FALSE(json::parse(readText(pack / "credits.json")).contains("resourcepacks/sky.zip"));
}

// init --update: new mods get credits from their metadata, gone ones lose their entries, and what
// the author wrote by hand (credits, settings) stays as written.
TEST_F(PackInit, UpdateTakesInNewFilesAndKeepsWhatTheAuthorWrote) {
    pack::initPack({pack.path(), "https://example.org/pack", false});
    json credits = json::parse(readText(pack / "credits.json"));
    // Differs from the jar's metadata in name, version and author, and has no website at all. Had
    // update read the jar again or filled in the missing field, the comparison below would fail.
    credits["mods/lantern.jar"] = {{"name", "Lantern (by hand)"}, {"version", "1"}, {"author", "Me"}};
    writeFile(pack / "credits.json", credits.dump());
    // This variable hides the fixture's method of the same name, so the path is written
    // this->project() from here on.
    json project = json::parse(readText(this->project()));
    project["leave-out"] = json::array({"readme.txt"});
    writeFile(this->project(), project.dump());

    // The oldest style of metadata among these jars' formats is an array of mods, with authorList
    // and url for the author and the website.
    writeFile(pack / "mods/copperbell-1.0.0.jar",
              zipBytes({{"mcmod.info", R"([{"modid": "copperbell", "name": "Copperbell", "version": "1.0.0",
                          "authorList": ["Dee"], "url": "https://c.example"}])"}}));
    ::unlink((pack / "mods/oakworks-1.2.0.jar").c_str());
    // The first init put config.zip under "unzip" by itself. An archive that turns up later is
    // just reported, because the author's settings are not to be changed.
    writeFile(pack / "extra.zip", zipBytes({{"a.txt", "a"}}));

    // No base address is given with the update; the one in the project file has to stay.
    std::vector<std::string> lines = pack::initPack({pack.path(), "", true});
    std::vector<std::string> expected = {
        "wrote " + pack / "credits.json",
        "wrote " + this->project(),
        "added: mods/copperbell-1.0.0.jar: Copperbell 1.0.0 by Dee",
        "gone: mods/oakworks-1.2.0.jar (its credits entry dropped)",
        "unzip: extra.zip is placed as it is (add it to \"unzip\" to unpack it)",
    };
    EXPECT_EQ(lines, expected);
    json after = json::parse(readText(pack / "credits.json"));
    EXPECT_EQ(after["mods/lantern.jar"], credits["mods/lantern.jar"]);
    EXPECT_EQ(after["mods/copperbell-1.0.0.jar"],
              json::parse(R"({"name": "Copperbell", "version": "1.0.0", "author": "Dee",
                              "website": "https://c.example"})"));
    EXPECT_FALSE(after.contains("mods/oakworks-1.2.0.jar"));
    // Compared with the settings as they were before the update: base address, leave-out and an
    // "unzip" that still has no extra.zip.
    EXPECT_EQ(json::parse(readText(this->project())), project);
    // The folder then describes without a stale credit.
    EXPECT_NO_THROW(describeFolder(pack.path()));

    // Again: nothing new.
    lines = pack::initPack({pack.path(), "", true});
    // With no mod new or gone, credits.json is not among the files written. The line on extra.zip
    // comes again, as it is still not listed under "unzip".
    EXPECT_EQ(lines, (std::vector<std::string>{"wrote " + this->project(), "nothing new, nothing gone",
                                               "unzip: extra.zip is placed as it is (add it to \"unzip\" to "
                                               "unpack it)"}));
    // Without a project file there is nothing to update.
    ::unlink(this->project().c_str());
    // Plain init would make the file, but with the update switch it refuses, in the same words as
    // add.
    EXPECT_EQ(testsupport::failureOf<pack::DescribeError>([&] {
                  pack::initPack({pack.path(), "", true});
              }),
              "no project file " + this->project() + ": make one with pemberoak-pack init " + pack.path());
}

}  // namespace
