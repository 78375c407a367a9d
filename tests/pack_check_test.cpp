#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "check.h"
#include "describe.h"
#include "engine/folders.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

using testsupport::LoopbackServer;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::writeFile;
using testsupport::zipBytes;

namespace {

installer::resource& itemOf(installer::description& d, const std::string& name) {
    for (installer::resource& r : d.Resources)
        if (r.Name == name) return r;
    throw std::runtime_error("no item " + name);
}

bool emptyFolder(const std::string& path) { return platform::fs::readDirNames(path).empty(); }

// A pack generated on disk, served on loopback under /pack/, described with pemberoak-pack's
// describe. TMPDIR points at a scratch folder, so everything check writes can be seen.
class PackCheck : public ::testing::Test {
public:  // the cases of the fault table reach in
    testsupport::SavedProcessValues saved;
    void SetUp() override {
        platform::fs::mkdirAll(pack / "mods", 0755);
        files = {{"forge-installer.jar", "forge"},
                 {"mods/oakworks.jar", std::string(300 * 1024, 'o')},
                 {"mods/lantern.jar", "lantern"},
                 {"config.zip", zipBytes({{"config/a.cfg", "x=1"}, {"options.txt", "fov=90"}})}};
        for (const auto& [rel, content] : files) {
            writeFile(pack / rel, content);
            server.serve("/pack/" + rel, content);
        }
        o.dir = pack.path();
        o.baseUrl = server.url("/pack");
        o.forgeFile = "forge-installer.jar";
        o.forgeTarget = "1.20.1-forge-47.2.0";
        o.unzip = {{"config.zip", "."}};
        // The player's own folders are never the tool's.
        installer::cacheDir = "/nonexistent/players-cache";
        installer::stateDir = "/nonexistent/players-state";
    }
    installer::description described() { return installer::decodeDescription(pack::describe(o)); }

    ScratchDir pack, tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    LoopbackServer server;
    LoopbackServer closed{LoopbackServer::Mode::Refusing};  // bound, nobody answers
    std::vector<std::pair<std::string, std::string>> files;
    pack::DescribeOptions o;
};

TEST_F(PackCheck, DescribedPackRoundTripsWithEveryRowGood) {
    installer::description d = described();
    std::ostringstream progressOut;
    pack::Progress progress(progressOut, false, 4);
    pack::Report r = pack::check(d, &progress);

    EXPECT_TRUE(r.ok()) << pack::formatReport(r);
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].item, "forge: forge-installer.jar");
    EXPECT_EQ(r.rows[0].forge.state, pack::Cell::Ok);
    for (const pack::Row& row : r.rows) {
        EXPECT_EQ(row.reachable.state, pack::Cell::Ok) << row.item;
        EXPECT_EQ(row.checksum.state, pack::Cell::Ok) << row.item;
        EXPECT_EQ(row.paths.state, pack::Cell::Ok) << row.item;
        EXPECT_EQ(row.archive.state, row.item == "config.zip" ? pack::Cell::Ok : pack::Cell::Skip)
            << row.item;
    }
    std::string table = pack::formatReport(r);
    EXPECT_NE(table.find("all 4 items are good"), std::string::npos) << table;
    EXPECT_NE(progressOut.str().find("oakworks.jar: 300.0 KiB in "), std::string::npos) << progressOut.str();

    // Every file was fetched through the network once; the scratch folder is gone, and the
    // player's folders are as they were.
    for (const auto& [rel, content] : files) EXPECT_EQ(server.requests("/pack/" + rel), 1) << rel;
    EXPECT_TRUE(emptyFolder(tmp.path()));
    EXPECT_EQ(installer::cacheDir, "/nonexistent/players-cache");
}

TEST_F(PackCheck, ReadsTheDescriptionFromAFileOrAnAddress) {
    std::string text = pack::describe(o);
    writeFile(pack / "installer.json", text);
    server.serve("/pack/installer.json", text);
    EXPECT_EQ(pack::loadDescription(pack / "installer.json").Resources.size(), 3u);
    EXPECT_EQ(pack::loadDescription(server.url("/pack/installer.json")).Resources.size(), 3u);
    EXPECT_THROW(pack::loadDescription(server.url("/pack/missing.json")), installer::JsonSyntaxError);
    EXPECT_THROW(pack::loadDescription(pack / "missing.json"), platform::FsError);
}

TEST_F(PackCheck, NamesEveryFaultOfABrokenPack) {
    struct Case {
        const char* what;
        std::function<void(PackCheck&, installer::description&)> breakIt;
        std::string fault;  // the one fault expected
    } cases[] = {
        {"wrong checksum",
         [](PackCheck& t, installer::description&) { t.server.serve("/pack/mods/lantern.jar", "changed"); },
         "lantern.jar: checksum: expected "},
        {"404",
         [](PackCheck& t, installer::description&) {
             t.server.serve("/pack/mods/lantern.jar", "<html>gone</html>", 404);
         },
         "lantern.jar: reachable: HTTP 404 from "},
        {"refused connection",
         [](PackCheck& t, installer::description& d) {
             itemOf(d, "lantern.jar").URL = "http://127.0.0.1:" + std::to_string(t.closed.port()) + "/x";
         },
         "lantern.jar: reachable: Get \"http://127.0.0.1:"},
        {"non-archive marked unzip",
         [](PackCheck&, installer::description& d) { itemOf(d, "lantern.jar").UnZip = true; },
         "lantern.jar: archive: zip: not a valid zip file"},
        {"entry climbs out",
         [](PackCheck& t, installer::description& d) {
             std::string evil = zipBytes({{"config/a.cfg", "x=1"}, {"../../outside.txt", "escaped"}});
             writeFile(t.pack / "config.zip", evil);
             t.server.serve("/pack/config.zip", evil);
             itemOf(d, "config.zip").Checksum = platform::sha256Hex(evil);
         },
         "config.zip: archive: "},
        {"name climbs out",
         [](PackCheck&, installer::description& d) { itemOf(d, "lantern.jar").Name = "../lantern.jar"; },
         "../lantern.jar: paths: name ../lantern.jar is not a plain file name"},
        {"target climbs out",
         [](PackCheck&, installer::description& d) { itemOf(d, "lantern.jar").Target = "../../home"; },
         "lantern.jar: paths: "},
        {"name used twice",
         [](PackCheck&, installer::description& d) { itemOf(d, "lantern.jar").Name = "oakworks.jar"; },
         "oakworks.jar: paths: name oakworks.jar is used by more than one item"},
        {"forge target climbs out", [](PackCheck&, installer::description& d) { d.Forge.Target = "../mods"; },
         "forge: forge-installer.jar: forge: "},
        {"no forge", [](PackCheck&, installer::description& d) { d.Forge = {}; },
         "forge: forge: the description names no Forge installer"},
        {"unknown version", [](PackCheck&, installer::description& d) { d.Version = 2; },
         "description: version 2, but the installer reads only version 1"},
    };
    for (const Case& c : cases) {
        SetUp();
        installer::description d = described();
        c.breakIt(*this, d);
        pack::Report r = pack::check(d, nullptr);
        std::vector<std::string> faults = r.faults();
        std::string table = pack::formatReport(r);
        EXPECT_FALSE(r.ok()) << c.what;
        // "name used twice" marks both items.
        size_t want = std::string(c.what) == "name used twice" ? 2 : 1;
        ASSERT_EQ(faults.size(), want) << c.what << "\n" << table;
        EXPECT_TRUE(faults[0].starts_with(c.fault) || faults.back().starts_with(c.fault)) << c.what << "\n"
                                                                                          << table;
        EXPECT_NE(table.find("FAIL"), std::string::npos) << c.what;
        EXPECT_NE(table.find(c.fault), std::string::npos) << c.what << "\n" << table;
        // Nothing was written anywhere but the scratch folder, which is gone.
        EXPECT_TRUE(emptyFolder(tmp.path())) << c.what;
    }
}

}  // namespace
