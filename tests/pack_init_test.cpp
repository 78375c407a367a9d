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
    o.dir = dir;
    return pack::describePack(o);
}

// A pack folder as an author starts it: the Forge installer, two mods, a config archive, a note.
class PackInit : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fs::mkdirAll(pack / "mods", 0755);
        writeFile(pack / "forge-1.20.1-47.2.0-installer.jar",
                  zipBytes({{"install_profile.json", R"({"spec": 1, "version": "1.20.1-forge-47.2.0"})"}}));
        writeFile(pack / "mods/oakworks-1.2.0.jar", zipBytes({{"META-INF/mods.toml", "x"}}));
        writeFile(pack / "mods/lantern.jar", "lantern");
        writeFile(pack / "config.zip", zipBytes({{"config/a.cfg", "x=1"}}));
        writeFile(pack / "readme.txt", "hello");
    }
    std::string project() { return pack / "pemberoak-pack.json"; }

    ScratchDir pack;
};

TEST_F(PackInit, WritesTheProjectFileForTheFolderAsItStands) {
    std::vector<std::string> lines = pack::initPack({pack.path(), "https://example.org/pack"});
    EXPECT_EQ(json::parse(readText(project())), json::parse(R"({
      "base-url": "https://example.org/pack",
      "forge": "forge-1.20.1-47.2.0-installer.jar", "forge-target": "1.20.1-forge-47.2.0",
      "unzip": {"config.zip": "."},
      "credits": "credits.json",
      "remove": ["mods/*"]})"));
    EXPECT_EQ(json::parse(readText(pack / "credits.json")), json::parse(R"({
      "mods/lantern.jar": {"name": "lantern", "version": "", "author": "", "website": ""},
      "mods/oakworks-1.2.0.jar": {"name": "oakworks-1.2.0", "version": "", "author": "", "website": ""}})"));
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "wrote " + project());
    EXPECT_EQ(lines[3], "forge: forge-1.20.1-47.2.0-installer.jar, which installs 1.20.1-forge-47.2.0");
    // Nothing else changed, and the folder alone now describes the pack, without a warning.
    EXPECT_EQ(platform::fs::readDirNames(pack.path()).size(), 6u);
    EXPECT_EQ(readText(pack / "readme.txt"), "hello");
    pack::Described d = describeFolder(pack.path());
    EXPECT_EQ(d.warnings, std::vector<std::string>{});
    EXPECT_EQ(d.items, 5u);
}

TEST_F(PackInit, NeverReplacesWhatTheAuthorWrote) {
    writeFile(project(), R"({"base-url": "https://mine.example.org"})");
    std::string failure = testsupport::failureOf<pack::DescribeError>([&] {
        pack::initPack({pack.path(), ""});
    });
    EXPECT_EQ(failure,
              project() + " exists already: init never replaces it (edit it, or move it away first)");
    EXPECT_EQ(readText(project()), R"({"base-url": "https://mine.example.org"})");
    EXPECT_FALSE(platform::fs::lstatErrno(pack / "credits.json") == 0);

    // A credits file of the author's own is kept and named; no base address leaves it empty.
    ::unlink(project().c_str());
    writeFile(pack / "credits.json", R"({"mods/lantern.jar": {"name": "Lantern Light"}})");
    std::vector<std::string> lines = pack::initPack({pack.path(), ""});
    EXPECT_EQ(readText(pack / "credits.json"), R"({"mods/lantern.jar": {"name": "Lantern Light"}})");
    EXPECT_EQ(json::parse(readText(project()))["base-url"], "");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "credits: credits.json as it is"), lines.end());
    std::string describeFailure =
        testsupport::failureOf<pack::DescribeError>([&] { describeFolder(pack.path()); });
    EXPECT_EQ(describeFailure, "describe needs --base-url, or \"base-url\" in pemberoak-pack.json");
}

// A mod from its author's download site: add records it, describe lists it with its address and
// refuses once the server serves other bytes, and check fails the same way.
TEST_F(PackInit, AddRecordsAFileFromItsServerAndDescribeAndCheckHoldItToIt) {
    LoopbackServer server;
    const std::string jar = std::string(5000, 'j');
    server.serve("/downloads/jei 1.0.jar", jar);  // the server sees the path decoded
    const std::string url = server.url("/downloads/jei%201.0.jar");
    pack::initPack({pack.path(), server.url("/pack")});
    for (const char* rel : {"forge-1.20.1-47.2.0-installer.jar", "mods/oakworks-1.2.0.jar",
                            "mods/lantern.jar", "config.zip", "readme.txt"})
        server.serve(std::string("/pack/") + rel, readText(pack / rel));

    std::vector<std::string> said = pack::addHostedFile({pack.path(), url, "mods", ""});
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0],
              "added mods/jei 1.0.jar: 4.9 KiB, SHA-256 " + platform::sha256Hex(jar) + ", from " + url);
    EXPECT_EQ(json::parse(readText(project()))["hosted"],
              json::parse(R"({"mods/jei 1.0.jar": {"url": ")" + url + R"(", "size": 5000, "sha256": ")" +
                          platform::sha256Hex(jar) + "\"}}"));
    EXPECT_EQ(platform::fs::lstatErrno(pack / "mods/jei 1.0.jar"), ENOENT);  // no copy in the pack folder

    pack::Described d = describeFolder(pack.path());
    installer::description got = installer::decodeDescription(d.text);
    const installer::resource* jei = nullptr;
    for (const installer::resource& r : got.Resources)
        if (r.Name == "jei 1.0.jar") jei = &r;
    ASSERT_TRUE(jei);
    EXPECT_EQ(jei->URL, url);
    EXPECT_EQ(jei->Checksum, platform::sha256Hex(jar));
    EXPECT_EQ(jei->Target, "mods");
    EXPECT_EQ(d.warnings, std::vector<std::string>{"mods/jei 1.0.jar: no credits in " +
                                                   pack / "credits.json (\"credits\" in " + project() +
                                                   "): the players' credits screen does not list it"});
    pack::Report good = pack::check(got, nullptr);
    EXPECT_TRUE(good.ok()) << pack::formatReport(good);

    // The author's site now serves other bytes.
    server.serve("/downloads/jei 1.0.jar", "other bytes");
    std::string failure = testsupport::failureOf<pack::DescribeError>([&] { describeFolder(pack.path()); });
    EXPECT_EQ(failure,
              "mods/jei 1.0.jar: " + url + " now serves 11 B with SHA-256 " +
                  platform::sha256Hex("other bytes").substr(0, 16) + "..., not the 4.9 KiB with " +
                  platform::sha256Hex(jar).substr(0, 16) +
                  "... recorded by add: the file changed on its server (check it, then add it again)");
    pack::Report r = pack::check(got, nullptr);
    ASSERT_EQ(r.faults().size(), 1u) << pack::formatReport(r);
    EXPECT_TRUE(r.faults()[0].starts_with("jei 1.0.jar: checksum: expected ")) << r.faults()[0];

    // Adding it again accepts the new bytes.
    said = pack::addHostedFile({pack.path(), url, "mods", ""});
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
        std::string failure;
    } cases[] = {
        {"no project file",
         {pack.path(), url, "mods", ""},
         false,
         "no project file " + project() + ": make one with pemberoak-pack init " + pack.path()},
        {"no name in the address",
         {pack.path(), server.url("/"), "mods", ""},
         true,
         "add: no file name in " + server.url("/") + ": give one with --name"},
        {"a target outside the game folder", {pack.path(), url, "../mods", ""}, true, "add: "},
        {"a file of the pack folder",
         {pack.path(), url, "mods", "lantern.jar"},
         true,
         "add: " + pack / "mods/lantern.jar" + " is a file of the pack folder already: keep one of them"},
        {"a missing file",
         {pack.path(), server.url("/missing.jar"), "mods", ""},
         true,
         "HTTP 404 from " + server.url("/missing.jar")},
    };
    for (const Case& c : cases) {
        ::unlink(project().c_str());
        ::unlink((pack / "credits.json").c_str());
        if (c.withProject) pack::initPack({pack.path(), ""});
        std::string before = c.withProject ? readText(project()) : "";
        std::string failure = testsupport::failureOf([&] { pack::addHostedFile(c.add); });
        EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << failure;
        if (c.withProject) {
            EXPECT_EQ(readText(project()), before) << c.what;
        }
    }
}

}  // namespace
