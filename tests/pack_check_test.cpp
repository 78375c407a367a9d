#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "check.h"
#include "describe.h"
#include "engine/folders.h"
#include "engine/resources.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/zip_builder.h"
#include "width.h"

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
        files = {{"forge-installer.jar",
                  zipBytes({{"install_profile.json", R"({"version": "1.20.1-forge-47.2.0"})"}})},
                 {"mods/oakworks.jar", std::string(300 * 1000, 'o')},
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
    EXPECT_NE(progressOut.str().find("oakworks.jar: 300.0 kB in "), std::string::npos) << progressOut.str();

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
        {"forge target other than the jar's own version",
         [](PackCheck&, installer::description& d) { d.Forge.Target = "1.20.1-forge-47.9.9"; },
         "forge: forge-installer.jar: forge: the Forge target is 1.20.1-forge-47.9.9, but "
         "forge-installer.jar "
         "installs 1.20.1-forge-47.2.0: "},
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

// The fixture made safe: old mods cleared, every mod credited, the config archive without the
// player's settings. Served on loopback, plain http is no warning: nothing is left to warn of.
void makeSafe(PackCheck& t) {
    t.o.remove = {"mods/*"};
    t.o.creditsFile = t.pack / "credits.json";
    writeFile(t.o.creditsFile,
              R"({"mods/oakworks.jar": {"name": "Oak", "version": "1", "author": "A"},
                  "mods/lantern.jar": {"name": "L", "version": "1", "author": "A"}})");
    std::string config = zipBytes({{"config/a.cfg", "x=1"}});
    writeFile(t.pack / "config.zip", config);
    t.server.serve("/pack/config.zip", config);
}

TEST_F(PackCheck, WarnsOfEachDangerAndCountsItWithStrict) {
    makeSafe(*this);
    const std::vector<std::string> baseline = pack::check(described(), nullptr).warnings;
    ASSERT_EQ(baseline, std::vector<std::string>{});

    struct Case {
        const char* what;
        std::function<void(PackCheck&, installer::description&)> breakIt;
        std::string warning;  // the start of the one warning ("" for none)
        size_t faults;
        std::string fault;  // found in the faults' text
    } cases[] = {
        {"a mod over plain http from another host",
         [](PackCheck& t, installer::description& d) {
             // 0.0.0.0 reaches this machine too, but is no loopback address: the warning stays.
             itemOf(d, "lantern.jar").URL = "http://0.0.0.0:" + std::to_string(t.closed.port()) + "/x";
         },
         "lantern.jar: served over plain http", 1, "lantern.jar: reachable: "},
        {"remove everything", [](PackCheck&, installer::description& d) { d.Remove = {"*"}; },
         "remove \"*\": takes every entry of the game folder", 0, ""},
        {"remove worlds", [](PackCheck&, installer::description& d) { d.Remove.push_back("saves"); },
         "remove \"saves\": takes the player's own saves", 0, ""},
        {"empty remove list", [](PackCheck&, installer::description& d) { d.Remove.clear(); },
         "remove: the list is empty while items go to mods", 0, ""},
        {"archive overwrites settings",
         [](PackCheck& t, installer::description& d) {
             std::string config = zipBytes({{"config/a.cfg", "x=1"}, {"options.txt", "fov=90"}});
             t.server.serve("/pack/config.zip", config);
             itemOf(d, "config.zip").Checksum = platform::sha256Hex(config);
         },
         "config.zip: unpacks into the player's own options.txt: it replaces what the player has there", 0,
         ""},
        {"archive into worlds",
         [](PackCheck&, installer::description& d) { itemOf(d, "config.zip").Target = "saves"; },
         "config.zip: unpacks into the player's own saves", 0, ""},
        {"every item 404",
         [](PackCheck& t, installer::description&) {
             for (const auto& [rel, content] : t.files)
                 t.server.serve("/pack/" + rel, "<html>gone</html>", 404);
         },
         "every item answered 404: is the base address right (describe --base-url)?", 4,
         "reachable: HTTP 404"},
        {"forge installer without a profile",
         [](PackCheck& t, installer::description& d) {
             t.server.serve("/pack/forge-installer.jar", "forge");
             d.Forge.Checksum = platform::sha256Hex("forge");
         },
         "forge: forge-installer.jar: the Forge installer's own version cannot be read (zip: not a valid zip "
         "file): the target 1.20.1-forge-47.2.0 is not checked against it",
         0, ""},
        {"a mod without credits",
         [](PackCheck&, installer::description& d) { itemOf(d, "lantern.jar").Credits.reset(); },
         "lantern.jar: no credits: the players' credits screen does not list it", 0, ""},
        {"no mod with credits",
         [](PackCheck&, installer::description& d) {
             for (installer::resource& r : d.Resources) r.Credits.reset();
         },
         "no mod has credits: the players' credits screen does not list them", 0, ""},
        {"changed after describe",
         [](PackCheck& t, installer::description&) { t.server.serve("/pack/mods/lantern.jar", "changed"); },
         "", 1, "lantern.jar: checksum: expected "},
    };
    for (const Case& c : cases) {
        SetUp();
        makeSafe(*this);
        installer::description d = described();
        c.breakIt(*this, d);
        pack::Report r = pack::check(d, nullptr);
        std::string table = pack::formatReport(r);
        const std::vector<std::string>& added = r.warnings;
        if (c.warning.empty()) {
            EXPECT_TRUE(added.empty()) << c.what << "\n" << table;
        } else {
            ASSERT_EQ(added.size(), 1u) << c.what << "\n" << table;
            EXPECT_TRUE(added[0].starts_with(c.warning)) << c.what << "\n" << table;
            EXPECT_NE(table.find("  " + added[0] + "\n"), std::string::npos) << c.what << "\n" << table;
        }
        EXPECT_EQ(r.faults().size(), c.faults) << c.what << "\n" << table;
        if (!c.fault.empty()) {
            EXPECT_NE(table.find(c.fault), std::string::npos) << c.what << "\n" << table;
        }
        // --strict fails on any warning; without it only faults fail.
        EXPECT_FALSE(r.passes(true)) << c.what;
        EXPECT_EQ(r.passes(false), c.faults == 0) << c.what;
        EXPECT_TRUE(emptyFolder(tmp.path())) << c.what;
    }
}

TEST_F(PackCheck, AChangedFileSaysWhatToDo) {
    installer::description d = described();
    server.serve("/pack/mods/lantern.jar", std::string(3'000'000, 'x'));
    std::ostringstream progressOut;
    pack::Progress progress(progressOut, false, 4);
    pack::Report r = pack::check(d, &progress);
    std::string table = pack::formatReport(r);
    EXPECT_NE(table.find("(3.0 MB): the file changed after describe: describe again, or upload again"),
              std::string::npos)
        << table;
    // The progress line of the failed item counts what arrived.
    EXPECT_NE(progressOut.str().find("lantern.jar: 3.0 MB in "), std::string::npos) << progressOut.str();
}

TEST_F(PackCheck, ReadsADescriptionOnlyUpToTheBound) {
    std::string big = "{\"version\": 1, \"remove\": [\"" + std::string(8192, 'x') + "\"]}";
    writeFile(pack / "big.json", big);
    server.serve("/pack/big.json", big);
    for (const std::string& source : {pack / "big.json", server.url("/pack/big.json")}) {
        EXPECT_EQ(pack::loadDescriptionText(source, big.size()), big) << source;
        EXPECT_THROW(pack::loadDescriptionText(source, 4096), installer::DescriptionLimitError) << source;
    }
    std::string message;
    try {
        pack::loadDescriptionText(server.url("/pack/big.json"), size_t{1} << 12);
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "resource description is larger than 4096 bytes");
    EXPECT_EQ(installer::descriptionSizeLimit, size_t{64} << 20);  // check's default, as the installer's

    // The bound is on the whole: a description that arrives in many pieces, each well within it,
    // stops once they add up past it (a file is read 64 KiB at a time, a response handed on in
    // pieces of 128 KiB).
    std::string long_ = "{\"version\": 1, \"remove\": [\"" + std::string(size_t{4} << 20, 'x') + "\"]}";
    writeFile(pack / "long.json", long_);
    server.serve("/pack/long.json", long_);
    for (const std::string& source : {pack / "long.json", server.url("/pack/long.json")})
        EXPECT_THROW(pack::loadDescriptionText(source, size_t{512} << 10), installer::DescriptionLimitError)
            << source;
}

TEST(PackReport, PadsColumnsByDisplayWidth) {
    pack::Report r;
    r.version = 1;
    for (std::string name : {"a.jar", "Grüße-Ärger.jar", "木工.jar"}) {
        pack::Row row;
        row.item = name;
        row.reachable = {pack::Cell::Ok, ""};
        r.rows.push_back(row);
    }
    std::istringstream lines(pack::formatReport(r));
    std::string line;
    std::vector<size_t> columns;  // where "ok" starts, in terminal columns
    while (std::getline(lines, line)) {
        size_t at = line.find(" ok ");
        if (at == std::string::npos) continue;
        columns.push_back(pack::displayWidth(line.substr(0, at)));
    }
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0], columns[1]);
    EXPECT_EQ(columns[0], columns[2]);
    EXPECT_EQ(pack::displayWidth("Grüße"), 5u);
    EXPECT_EQ(pack::displayWidth("木工"), 4u);
    EXPECT_EQ(pack::displayWidth("e\xCC\x81"), 1u);  // e and a combining acute accent
}

}  // namespace
