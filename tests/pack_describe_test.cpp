#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "describe.h"
#include "engine/resources.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// A small pack: two mods, a config archive, the Forge installer, and things describe leaves out.
class PackDescribe : public ::testing::Test {
public:  // the cases of the fault table reach in
    void SetUp() override {
        platform::fs::mkdirAll(pack / "mods", 0755);
        platform::fs::mkdirAll(pack / ".git", 0755);
        writeFile(pack / "mods/oak works.jar", "oak");
        writeFile(pack / "mods/lantern.jar", "lantern");
        writeFile(pack / "forge-installer.jar", "forge");
        writeFile(pack / ".git/HEAD", "ref");
        writeFile(pack / "installer.json", "{}");
        writeFile(pack / "installer.json.sig", "its signature\n");
        testsupport::makeZip(pack / "config.zip", {{"config/a.cfg", "x=1"}});
        o.dir = pack.path();
        o.baseUrl = "https://example.org/pack/";
    }
    const installer::resource* find(const installer::description& d, const std::string& name) {
        for (const installer::resource& r : d.Resources)
            if (r.Name == name) return &r;
        return nullptr;
    }
    std::string describeFailure() {
        return testsupport::failureOf<pack::DescribeError>([this] { pack::describe(o); });
    }

    ScratchDir pack;
    ScratchDir aside;  // files outside the pack folder
    pack::DescribeOptions o;
};

TEST_F(PackDescribe, WritesWhatTheInstallersDecoderAccepts) {
    o.forgeFile = "forge-installer.jar";
    o.forgeTarget = "1.20.1-forge-47.2.0";
    o.unzip = {{"config.zip", "."}};
    o.remove = {"mods", "config/*"};
    o.ignore = {"config/personal.cfg"};
    o.creditsFile = aside / "credits.json";
    writeFile(o.creditsFile,
              R"({"mods/lantern.jar": {"name": "Lantern Light", "version": "0.9.4", "author": "Ada",
                 "website": "https://example.org/l"}, "forge-installer.jar": {"name": "Forge"}})");

    installer::description d = installer::decodeDescription(pack::describe(o));

    EXPECT_EQ(d.Version, 1);
    EXPECT_EQ(d.Forge.URL, "https://example.org/pack/forge-installer.jar");
    EXPECT_EQ(d.Forge.Name, "forge-installer.jar");
    EXPECT_EQ(d.Forge.Target, "1.20.1-forge-47.2.0");
    EXPECT_EQ(d.Forge.Checksum, platform::sha256Hex("forge"));
    ASSERT_TRUE(d.Forge.Credits);
    EXPECT_EQ(d.Forge.Credits->Name, "Forge");
    EXPECT_EQ(d.Forge.Credits->Author, "");
    EXPECT_EQ(d.Java.URL, "");
    EXPECT_EQ(d.Remove, (std::vector<std::string>{"mods", "config/*"}));
    EXPECT_EQ(d.Ignore, (std::vector<std::string>{"config/personal.cfg"}));

    // Hidden files, the description itself, its signature and the Forge installer are no items.
    ASSERT_EQ(d.Resources.size(), 3u);
    const installer::resource* oak = find(d, "oak works.jar");
    ASSERT_TRUE(oak);
    EXPECT_EQ(oak->URL, "https://example.org/pack/mods/oak%20works.jar");
    EXPECT_EQ(oak->Target, "mods");
    EXPECT_FALSE(oak->UnZip);
    EXPECT_EQ(oak->Checksum, platform::sha256Hex("oak"));
    EXPECT_FALSE(oak->Credits);
    const installer::resource* lantern = find(d, "lantern.jar");
    ASSERT_TRUE(lantern && lantern->Credits);
    EXPECT_EQ(lantern->Credits->Name, "Lantern Light");
    EXPECT_EQ(lantern->Credits->Website, "https://example.org/l");
    const installer::resource* config = find(d, "config.zip");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->UnZip);
    EXPECT_EQ(config->Target, ".");
    EXPECT_EQ(config->URL, "https://example.org/pack/config.zip");
}

TEST_F(PackDescribe, WritesToAFileInsideThePackWithoutDescribingIt) {
    o.output = pack / "pack.json";
    writeFile(o.output, "old");
    writeFile(o.output + ".sig", "its signature\n");
    installer::description d = installer::decodeDescription(pack::describe(o));
    EXPECT_EQ(d.Resources.size(), 4u);
    EXPECT_EQ(find(d, "pack.json"), nullptr);
    EXPECT_EQ(find(d, "pack.json.sig"), nullptr);
    EXPECT_EQ(d.Forge.URL, "");  // no --forge: "forge": null
}

TEST_F(PackDescribe, RefusesWhatWouldMakeABrokenDescription) {
    struct Case {
        std::function<void(PackDescribe&)> change;
        std::string message;
    } cases[] = {
        {[](PackDescribe& t) { t.o.dir = t.pack / "missing"; }, " is not a folder"},
        {[](PackDescribe& t) { writeFile(t.pack / "lantern.jar", "again"); },
         "two files are named lantern.jar: lantern.jar and mods/lantern.jar"},
        {[](PackDescribe& t) { t.o.forgeFile = "nope.jar", t.o.forgeTarget = "v"; },
         "--forge: nope.jar is not a file in "},
        {[](PackDescribe& t) { t.o.forgeFile = "forge-installer.jar", t.o.forgeTarget = "../x"; },
         "forge target"},
        {[](PackDescribe& t) {
             t.o.unzip = {{"mods/lantern.jar", "."}};
         },
         "--unzip mods/lantern.jar: zip: not a valid zip file"},
        {[](PackDescribe& t) {
             t.o.unzip = {{"config.zip", "../.."}};
         },
         "target"},
        {[](PackDescribe& t) {
             t.o.unzip = {{"config.zip", "/etc"}};
         },
         "target"},
        {[](PackDescribe& t) {
             writeFile(t.aside / "c.json", R"({"mods/lantern.jar": {"nmae": "x"}})");
             t.o.creditsFile = t.aside / "c.json";
         },
         "credits for mods/lantern.jar: unknown key \"nmae\""},
        {[](PackDescribe& t) {
             writeFile(t.aside / "c.json", R"({"mods/gone.jar": {"name": "x"}})");
             t.o.creditsFile = t.aside / "c.json";
         },
         "--credits: mods/gone.jar is not a file in "},
        {[](PackDescribe& t) {
             writeFile(t.aside / "c.json", R"({"mods/lantern.jar": {"name": 3}})");
             t.o.creditsFile = t.aside / "c.json";
         },
         "credits for mods/lantern.jar: \"name\" must be a string"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SetUp();
        pack::DescribeOptions saved = o;
        cases[i].change(*this);
        std::string got = describeFailure();
        EXPECT_NE(got.find(cases[i].message), std::string::npos) << "case " << i << ": " << got;
        o = saved;
        ::unlink((pack / "lantern.jar").c_str());
    }
}

}  // namespace
