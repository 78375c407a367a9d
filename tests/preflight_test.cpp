/*
 * Checks what an installation verifies before it changes the game folder: enough free space,
 * writable folders and no journal left from an earlier run. The fixture builds a small home with a
 * game folder and a cache; each test spoils one condition and compares the exact failure text,
 * where an empty text means the check passed. Space is tested in steps: first the byte count of
 * the placement, then the comparison with the free space, then a whole run against an archive that
 * declares a huge entry.
 */
#include "engine/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "engine/resources.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "support/unprivileged.h"

using testsupport::GameFixture;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

std::string testsDir() { return PEMBEROAK_TESTS_DIR; }

// The zip64 fixture with its deflated entry dir/big.txt declaring 2^60 bytes in its central
// directory: a ZIP bomb as far as anyone who believes the directory can tell.
std::string bomb() {
    // Only the declared size is patched; the entry's data stays as it is in the fixture.
    std::string b = readFile(testsDir() + "/fixtures/zip64.zip");
    const std::string name = "dir/big.txt";
    // PK\x01\x02 opens a record of the ZIP central directory. In it, the name length is at offset
    // 28, the extra field length at 30, and the name starts at 46 with the extra field right
    // behind it.
    for (size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4)) {
        // ZIP numbers are little-endian. The casts through unsigned char keep a byte of 0x80 or
        // more from being sign-extended into the result.
        auto u16 = [&](size_t p) {
            return static_cast<size_t>(static_cast<unsigned char>(b[p]) | static_cast<unsigned char>(b[p + 1])
                                                                              << 8);
        };
        size_t nameLen = u16(at + 28), extraLen = u16(at + 30);
        if (b.compare(at + 46, nameLen, name) != 0 || nameLen != name.size()) continue;
        // The extra field is a chain of blocks, each with a two-byte id, a two-byte length and
        // that many bytes of data, so the step is 4 plus the length.
        for (size_t p = at + 46 + nameLen; p + 4 <= at + 46 + nameLen + extraLen; p += 4 + u16(p + 2)) {
            // Id 1 marks the zip64 block, which holds the 64-bit sizes.
            if (u16(p) != 1) continue;
            const uint64_t huge = uint64_t(1) << 60;  // the uncompressed size comes first
            // Written lowest byte first: for 2^60 the first seven bytes are 0 and the eighth is
            // 0x10.
            for (int i = 0; i < 8; ++i) b[p + 4 + i] = static_cast<char>((huge >> (8 * i)) & 0xff);
            return b;
        }
    }
    // Reports a changed fixture here, where the cause is clear; the failure is not fatal, so the
    // unpatched archive is still returned.
    ADD_FAILURE() << "no zip64 size of " << name << " in the fixture";
    return b;
}

// Turns the outcome into text so that tests can compare it; an empty string means that nothing was
// thrown.
std::string preflightFailure(const installer::InstallInputs& in) {
    try {
        installer::preflight(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The scratch folder must be declared before the game fixture, whose initializer takes its path
// from it.
class Preflight : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.reset();
        fixture.backup = true;
    }
    void TearDown() override { fixture.backup = true; }

    ScratchDir s;
    GameFixture fixture{s / "home"};
};

}  // namespace

TEST_F(Preflight, CountsWholeBlocksOfEveryCopiedItemAndDeclaredEntry) {
    // a.jar, b.jar, c.cfg: one block each; the archive: four small entries and one of 70000 bytes.
    EXPECT_EQ(installer::placementBytes(fixture.cache, fixture.desc, 4096), 7 * 4096u + 73728u);
    // With blocks of one byte the rounding vanishes and the plain sizes add up. With 4096 the
    // seven small items take a block each, and 70000 bytes take 18 blocks, which is 73728.
    EXPECT_EQ(installer::placementBytes(fixture.cache, fixture.desc, 1),
              9u + 3000u + 9u + 11u + 19u + 4u + 70000u + 37u);
    EXPECT_EQ(preflightFailure(fixture.inputs()), "");
}

// Room means the placement, a fiftieth of it and 1 MiB; the need adds up without wrapping around.
TEST_F(Preflight, FreeSpaceMustHoldThePlacementAndItsMargin) {
    // In numbers: 104857600 bytes placed, 2097152 for the fiftieth and 1048576 for the fixed
    // margin make a need of 108003328.
    const uint64_t mib = 1 << 20, placed = 100 * mib, need = placed + placed / 50 + mib;
    struct Case {
        const char* name;
        uint64_t placement, free;
        // Zero can stand for "fits" because the need is at least 1 MiB, even with nothing to
        // place.
        uint64_t reported;  // the need the failure names; 0 when it fits
    } cases[] = {
        {"the placement and the margin, exactly", placed, need, 0},
        {"a byte short", placed, need - 1, need},
        {"the placement and 1 MiB, half the fiftieth", placed, placed + mib + placed / 100, need},
        {"the placement and the fiftieth, half of 1 MiB", placed, placed + placed / 50 + mib / 2, need},
        {"nothing to place: 1 MiB all the same", 0, mib, 0},
        {"nothing to place, a byte short of 1 MiB", 0, mib - 1, mib},
        {"a need past what 64 bits count", UINT64_MAX - mib, UINT64_MAX - 1, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        try {
            // The free space is passed in, so the limits can be tested to the byte whatever disk
            // the test runs on. In the last case the sum would pass 64 bits; it stops at
            // UINT64_MAX, one more than the space offered, instead of wrapping to a small need
            // that fits.
            installer::checkSpace(fixture.game, c.placement, c.free);
        } catch (const platform::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.reported == 0
                           ? ""
                           : "not enough free space for " + fixture.game + ": " + std::to_string(c.reported) +
                                 " bytes needed, " + std::to_string(c.free) + " bytes free");
    }
}

TEST_F(Preflight, AnArchiveDeclaringMoreThanTheDiskHoldsIsRefusedBeforeAnythingChanges) {
    writeFile(fixture.cache + "/root.zip", bomb());
    // Taken after the archive was swapped, so that the later comparison shows only what the run
    // changed.
    const auto before = fixture.snapshot();
    std::string got;
    try {
        installer::cleanAndPlace(fixture.inputs(), [](const installer::Progress&) {});
    } catch (const std::exception& e) {
        got = e.what();
    }
    const std::string head = "not enough free space for " + fixture.game + ": ";
    // Fatal, because the sscanf below starts reading right behind this prefix.
    ASSERT_EQ(got.rfind(head, 0), 0u) << got;
    unsigned long long needed = 0, freeBytes = 0;
    // The free space depends on the machine, so both numbers are read from the message and the
    // sentence is rebuilt from them. The rebuilt text also catches anything after the last word,
    // which sscanf would not notice.
    ASSERT_EQ(sscanf(got.c_str() + head.size(), "%llu bytes needed, %llu bytes free", &needed, &freeBytes), 2)
        << got;
    EXPECT_GE(needed, 1ull << 60);
    EXPECT_EQ(got,
              head + std::to_string(needed) + " bytes needed, " + std::to_string(freeBytes) + " bytes free");
    EXPECT_EQ(fixture.snapshot(), before);
    // No journal exists either, so the refusal came before the run recorded a plan that would need
    // undoing.
    EXPECT_EQ(platform::fs::lstatErrno(installer::Journal::path(fixture.folders())), ENOENT);
}

TEST_F(Preflight, FoldersThatCannotBeWrittenAreFoundByAProbe) {
    // Permission bits say nothing to root: the check runs as an unprivileged user.
    struct Case {
        const char* name;
        std::string folder;  // made unwritable
        bool backup;
        std::string reported;
    } cases[] = {
        {"game folder", fixture.game, false, fixture.game},
        {"backup parent, box ticked", s / "home/.local", true, s / "home/.local"},
        {"backup parent, box cleared", s / "home/.local", false, ""},
        {"missing game folder: its parent", s / "home", false, s / "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.reset();
        platform::fs::removeAll(s / "home/.local");
        platform::fs::mkdirAll(s / "home/.local", 0755);  // the backup parent's nearest existing folder
        // The word at the start of the case's name selects this step; renaming the case would drop
        // it.
        if (std::string(c.name).find("missing") == 0) platform::fs::removeAll(fixture.game);
        // Ownership goes to the unprivileged user first, so the mode set next is what stops the
        // write, not a foreign owner.
        testsupport::chownToNobody(s.path());
        ASSERT_EQ(chmod(c.folder.c_str(), 0555), 0);
        fixture.backup = c.backup;
        std::string got = testsupport::runUnprivileged([&] { return preflightFailure(fixture.inputs()); });
        chmod(c.folder.c_str(), 0755);
        EXPECT_EQ(got, c.reported.empty()
                           ? ""
                           : "cannot write in the folder " + c.reported + ": permission denied");
        // Looks for leftovers after a passing check as well as after a refused one.
        for (const std::string& name : platform::fs::readDirNames(c.folder))
            EXPECT_EQ(name.find(".pemberoak-probe"), std::string::npos) << "a probe was left behind";
    }
}

TEST_F(Preflight, AJournalLeftBehindStopsANewInstallation) {
    // The content is no valid record: the file's presence is enough to stop the installation.
    writeFile(installer::Journal::path(fixture.folders()), "left behind");
    EXPECT_EQ(preflightFailure(fixture.inputs()),
              "an earlier installation could not be undone; its record is " +
                  installer::Journal::path(fixture.folders()));
}
