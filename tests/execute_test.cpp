#include "engine/execute.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/folders.h"
#include "engine/game_changes.h"
#include "engine/journal.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/zip.h"
#include "support/failure.h"
#include "support/game_fixture.h"
#include "support/place_item.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support/wait.h"
#include "support/way.h"
#include "support/zip_builder.h"

using testsupport::makeZip;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::snapshotTree;
using testsupport::Way;
using testsupport::wayName;
using testsupport::writeFile;
using testsupport::ZipEntry;
using testsupport::zipFile;
using testsupport::zipFolder;

namespace {

void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The header fields that tests tamper with, at their offsets in the local header and the central directory.
enum class Field { Method, Crc, Size };

// Rewrites one field of the named entry in both its local header and its central directory record.
void patchEntry(const std::string& path, const std::string& name, Field field,
                const std::function<uint32_t(uint32_t)>& change) {
    std::string b = readFile(path);
    int patched = 0;
    for (size_t at = 0; at + 4 <= b.size(); ++at) {
        bool local = b.compare(at, 4, "PK\x03\x04") == 0;
        bool central = b.compare(at, 4, "PK\x01\x02") == 0;
        if (!local && !central) continue;
        size_t nameAt = at + (local ? 30 : 46);
        size_t nameLen = static_cast<unsigned char>(b[at + (local ? 26 : 28)]) |
                         static_cast<unsigned char>(b[at + (local ? 27 : 29)]) << 8;
        if (b.compare(nameAt, nameLen, name) != 0 || nameLen != name.size()) continue;
        size_t base = local ? at : at + 2;  // central records carry one more 2-byte field first
        switch (field) {
            case Field::Method:
                put16(b, base + 8, static_cast<uint16_t>(change(0)));
                break;
            case Field::Crc:
                put32(b, base + 14, change(get32(b, base + 14)));
                break;
            case Field::Size:
                put32(b, base + 22, change(get32(b, base + 22)));
                break;
        }
        ++patched;
    }
    ASSERT_EQ(patched, 2) << name;
    writeFile(path, b);
}

std::string testsDir() { return PEMBEROAK_TESTS_DIR; }

bool exists(const std::string& path) { return platform::fs::lstatErrno(path) == 0; }

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(platform::fs::lstatErrno(path, &st), 0) << path;
    return st.st_mode;
}

int openDescriptors() { return static_cast<int>(platform::fs::readDirNames("/proc/self/fd").size()); }

// The bytes in the files that a journal is writing under temporary names in folder.
size_t temporaryBytes(const std::string& folder) {
    size_t bytes = 0;
    for (const std::string& path : testsupport::pemberoakEntries(folder)) {
        struct stat st {};
        if (platform::fs::lstatErrno(path, &st) == 0 && S_ISREG(st.st_mode))
            bytes += static_cast<size_t>(st.st_size);
    }
    return bytes;
}

// A large entry that needs many reads and still inflates to the right bytes.
std::string mixedData(size_t n) {
    std::string s;
    s.reserve(n);
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        if ((x >> 16) % 3 == 0) {
            s += "a line that repeats itself ";
        } else {
            s += static_cast<char>(x >> 24);
        }
    }
    s.resize(n);
    return s;
}

class ExecuteTest : public ::testing::Test {
protected:
    installer::InstallInputs in;
    void SetUp() override {
        oldMask_ = ::umask(022);
        in.folders.cache = scratch_ / "cache";
        in.folders.game = scratch_ / ".minecraft";
        in.folders.state = scratch_ / "state";
        platform::fs::mkdirAll(in.folders.cache, 0775);
    }
    void TearDown() override { ::umask(oldMask_); }

    std::string cached(const std::string& name) const { return in.folders.cache + "/" + name; }
    std::string game(const std::string& rel) const { return in.folders.game + "/" + rel; }

    // The checksum the description gives for a cached file: the file's own as it is now (none for
    // anything but a regular file).
    std::string cachedChecksum(const std::string& name) const {
        struct stat st {};
        std::string path = cached(name);
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
        return platform::sha256Hex(testsupport::readFile(path));
    }

    installer::resource item(const std::string& name, const std::string& target, bool unzip) const {
        installer::resource res;
        res.Name = name;
        res.Target = target;
        res.UnZip = unzip;
        res.Checksum = cachedChecksum(name);
        return res;
    }

    // Places res with the way's kind of changes: plain file operations, or in a journal's run.
    void place(Way way, const installer::resource& res) {
        if (way == Way::plain) {
            testsupport::placeNow(in.folders, res);
            return;
        }
        inJournal([&](installer::GameChanges& changes) { testsupport::placeNow(in.folders, res, changes); });
    }

    // The failure's message when placing res, "" when there is none.
    std::string placeFailure(Way way, const installer::resource& res) {
        return testsupport::failureOf<platform::Error>([&] { place(way, res); });
    }

    // Runs work in a journal of the game folder, as an installation does: committed when it
    // succeeds, undone when it fails. A failure other than a cancel comes back as an UndoneFailure
    // that restored everything; whatever the end, neither the journal nor an entry under a name of
    // its own stays.
    void inJournal(const std::function<void(installer::GameChanges&)>& work, installer::StepHook hook = {}) {
        try {
            installer::Journal journal(in.folders, {}, std::move(hook));
            journal.run([&] { work(journal); });
        } catch (const installer::UndoneFailure& e) {
            EXPECT_TRUE(e.outcome().restored) << e.what();
            expectNothingOfTheJournalLeft();
            throw;
        } catch (...) {
            expectNothingOfTheJournalLeft();
            throw;
        }
        expectNothingOfTheJournalLeft();
    }

    void expectNothingOfTheJournalLeft() {
        EXPECT_FALSE(exists(installer::Journal::path(in.folders))) << "a journal was left behind";
        EXPECT_EQ(testsupport::pemberoakEntries(in.folders.game), std::vector<std::string>{});
    }

    // Unpacks the cached archive into target, expecting the failure message (or none).
    void unpack(const std::string& name, const std::string& target, const std::string& failure = "",
                Way way = Way::plain) {
        installer::resource res = item(name, target, true);
        if (failure.empty()) {
            place(way, res);
            return;
        }
        try {
            place(way, res);
            ADD_FAILURE() << "expected failure: " << failure;
        } catch (const platform::Error& e) {
            EXPECT_EQ(std::string(e.what()), failure);
        }
    }

    ScratchDir scratch_;
    mode_t oldMask_ = 0;
};

// The tests whose end is the same whichever kind of changes placement makes.
class ExecuteEitherWay : public ExecuteTest, public ::testing::WithParamInterface<Way> {
protected:
    Way way() const { return GetParam(); }
    bool journaled() const { return GetParam() == Way::journaled; }
    void unpack(const std::string& name, const std::string& target, const std::string& failure = "") {
        ExecuteTest::unpack(name, target, failure, way());
    }
    void place(const installer::resource& res) { ExecuteTest::place(way(), res); }
};

INSTANTIATE_TEST_SUITE_P(Changes, ExecuteEitherWay, ::testing::Values(Way::plain, Way::journaled), wayName);

TEST_P(ExecuteEitherWay, CopiedItemCreatesItsMissingTarget) {
    writeFile(cached("mod.jar"), "jar bytes");
    installer::resource res = item("mod.jar", "mods", false);
    place(res);
    EXPECT_EQ(readFile(game("mods/mod.jar")), "jar bytes");
}

TEST_P(ExecuteEitherWay, CopiedItemOverwritesItsNameAndLeavesOtherFiles) {
    writeFile(cached("mod.jar"), "new");
    platform::fs::mkdirAll(game("mods"), 0755);
    writeFile(game("mods/mod.jar"), "an older and much longer content");
    writeFile(game("mods/other.jar"), "other");
    installer::resource res = item("mod.jar", "mods", false);
    place(res);
    EXPECT_EQ(readFile(game("mods/mod.jar")), "new");
    EXPECT_EQ(readFile(game("mods/other.jar")), "other");
}

// A journal writes the new file beside the old one under a name of its own and renames it into
// place: until then the player's file is untouched. The new file takes over the old one's mode, as
// writing over it in place does.
TEST_F(ExecuteTest, AJournalWritesUnderATemporaryNameAndRenamesIntoPlace) {
    writeFile(cached("mod.jar"), "new");
    platform::fs::mkdirAll(game("mods"), 0755);
    writeFile(game("mods/mod.jar"), "old");
    ASSERT_EQ(::chmod(game("mods/mod.jar").c_str(), 0600), 0);
    bool writtenBesideTheOld = false;
    inJournal(
        [&](installer::GameChanges& changes) {
            testsupport::placeNow(in.folders, item("mod.jar", "mods", false), changes);
        },
        [&](installer::Stage stage, size_t) {
            if (stage != installer::Stage::change || !exists(game("mods/mod.jar"))) return;
            for (const std::string& path : testsupport::pemberoakEntries(game("mods"))) {
                if (readFile(path) == "new" && readFile(game("mods/mod.jar")) == "old")
                    writtenBesideTheOld = true;
            }
        });
    EXPECT_TRUE(writtenBesideTheOld);
    EXPECT_EQ(readFile(game("mods/mod.jar")), "new");
    EXPECT_EQ(modeOf(game("mods/mod.jar")) & 07777, 0600u);
}

TEST_P(ExecuteEitherWay, ItemsLandInTheFolderAGameFolderLinkNames) {
    const std::string disk = scratch_ / "disk/minecraft";
    platform::fs::mkdirAll(disk, 0755);
    ASSERT_EQ(symlink("disk/minecraft", in.folders.game.c_str()), 0);
    writeFile(cached("mod.jar"), "jar");
    makeZip(cached("pack.zip"), {zipFile("config/a.cfg", "x=1")});
    installer::resource copy = item("mod.jar", "mods", false);
    place(copy);
    unpack("pack.zip", "");
    EXPECT_EQ(readFile(disk + "/mods/mod.jar"), "jar");
    EXPECT_EQ(readFile(disk + "/config/a.cfg"), "x=1");
    EXPECT_TRUE(S_ISLNK(modeOf(in.folders.game)));
}

TEST_P(ExecuteEitherWay, MissingSourceFailsWithTheSystemReason) {
    installer::resource res = item("gone.jar", "mods", false);
    EXPECT_EQ(placeFailure(way(), res), "open " + cached("gone.jar") + ": no such file or directory");
    // The journal takes back the folders made for the item.
    if (journaled()) {
        EXPECT_FALSE(exists(in.folders.game));
    }
}

// A placement that fails names the path the player knows, never the temporary name the journal
// writes under, and the same way both ways: a file where a folder is needed, a folder where the
// copied item goes (left as it is), bytes that no longer match the checksum once copied.
TEST_P(ExecuteEitherWay, PlacementFailuresNameThePathThePlayerKnows) {
    struct Case {
        const char* name;
        std::function<void()> make;
        installer::resource res;
        std::string failure;
    };
    writeFile(cached("a.jar"), "a");
    installer::resource tampered = item("a.jar", "mods", false);
    tampered.Checksum = platform::sha256Hex("what was verified");
    const Case cases[] = {
        {"a file where the target folder goes", [this] { writeFile(game("blocker"), "x"); },
         item("a.jar", "blocker", false), "open " + game("blocker/a.jar") + ": not a directory"},
        {"a folder where the copied item goes", [this] { platform::fs::mkdirAll(game("mods/a.jar"), 0755); },
         item("a.jar", "mods", false), "open " + game("mods/a.jar") + ": is a directory"},
        {"a copy whose bytes do not match", [] {}, tampered, "invalid checksum for: a.jar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fs::removeAll(in.folders.game);
        platform::fs::mkdirAll(in.folders.game, 0755);
        c.make();
        const testsupport::Tree before = testsupport::snapshotTree(in.folders.game);
        EXPECT_EQ(placeFailure(way(), c.res), c.failure);
        if (journaled()) {
            EXPECT_EQ(testsupport::snapshotTree(in.folders.game), before);
        } else if (std::string(c.name) != "a copy whose bytes do not match") {
            EXPECT_EQ(testsupport::snapshotTree(in.folders.game), before);
        }
    }
}

TEST_P(ExecuteEitherWay, FileInAFolderWithoutItsOwnEntryCreatesTheFolder) {
    makeZip(cached("pack.zip"), {zipFile("config/a.cfg", "x=1")});
    unpack("pack.zip", "");
    EXPECT_TRUE(S_ISDIR(modeOf(game("config"))));
    EXPECT_EQ(readFile(game("config/a.cfg")), "x=1");
}

TEST_P(ExecuteEitherWay, ArchiveOfFolderEntriesOnlyMakesFoldersAndNoFiles) {
    makeZip(cached("dirs.zip"), {zipFolder("a"), zipFolder("a/b"), zipFolder("c/")});
    unpack("dirs.zip", "t");
    EXPECT_TRUE(S_ISDIR(modeOf(game("t/a/b"))));
    EXPECT_TRUE(S_ISDIR(modeOf(game("t/c"))));
    EXPECT_EQ(platform::fs::readDirNames(game("t")), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(platform::fs::readDirNames(game("t/a")), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(platform::fs::readDirNames(game("t/c")).empty());
}

TEST_P(ExecuteEitherWay, FolderEntriesAreKnownByTheirStoredAttributes) {
    struct Case {
        const char* name;
        uint8_t opsys;
        uint32_t attributes;
        bool dir;
    };
    const Case cases[] = {
        {"unix-dir", ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16, true},
        {"macos-dir", ZIP_OPSYS_OS_X, (S_IFDIR | 0755u) << 16, true},
        {"fat-dir", ZIP_OPSYS_DOS, 0x10, true},
        {"ntfs-dir", ZIP_OPSYS_WINDOWS_NTFS, 0x10, true},
        {"vfat-dir", ZIP_OPSYS_VFAT, 0x10, true},
        {"fat-file", ZIP_OPSYS_DOS, 0x20, false},
        // The FAT bit means nothing in a Unix entry, whose type is in the upper half.
        {"unix-file", ZIP_OPSYS_UNIX, ((S_IFREG | 0644u) << 16) | 0x10, false},
        {"other-system", ZIP_OPSYS_AMIGA, 0x10, false},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases)
        entries.push_back(zipFile(c.name, "", ZIP_CM_STORE).with(c.opsys, c.attributes));
    makeZip(cached("attrs.zip"), entries);
    unpack("attrs.zip", "t");
    for (const Case& c : cases) {
        mode_t mode = modeOf(game("t/") + c.name);
        EXPECT_EQ(S_ISDIR(mode), c.dir) << c.name;
        EXPECT_EQ(S_ISREG(mode), !c.dir) << c.name;
    }
}

TEST_P(ExecuteEitherWay, Zip64ArchiveIsUnpacked) {
    // Made with Info-ZIP's zip -fz: zip64 end records and zip64 extra fields.
    const std::string fixture = testsDir() + "/fixtures/zip64.zip";
    std::string bytes = readFile(fixture);
    ASSERT_NE(bytes.find("PK\x06\x06"), std::string::npos) << "no zip64 end of central directory";
    size_t eocd = bytes.rfind("PK\x05\x06");
    ASSERT_NE(eocd, std::string::npos);
    ASSERT_EQ(get32(bytes, eocd + 16), 0xffffffffu) << "directory offset not deferred to zip64";
    writeFile(cached("z64.zip"), bytes);

    unpack("z64.zip", "t");
    EXPECT_EQ(readFile(game("t/a.txt")), "hello\n");
    EXPECT_TRUE(S_ISDIR(modeOf(game("t/dir"))));
    std::string big = readFile(game("t/dir/big.txt"));
    EXPECT_EQ(big.size(), 100000u);
    EXPECT_EQ(big.substr(0, 19), "zip64 line of text\n");
}

TEST_P(ExecuteEitherWay, LargeEntriesRoundTrip) {
    const std::string deflated = mixedData(3 << 20);
    const std::string stored = mixedData(1500000);
    makeZip(cached("big.zip"), {zipFile("d.bin", deflated), zipFile("s.bin", stored, ZIP_CM_STORE)});
    unpack("big.zip", "t");
    EXPECT_TRUE(readFile(game("t/d.bin")) == deflated);
    EXPECT_TRUE(readFile(game("t/s.bin")) == stored);
}

TEST_P(ExecuteEitherWay, SymbolicLinkEntryBecomesAPlainFileHoldingTheLinkText) {
    makeZip(
        cached("link.zip"),
        {zipFile("link", "../../etc/passwd", ZIP_CM_STORE).with(ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16)});
    unpack("link.zip", "t");
    EXPECT_TRUE(S_ISREG(modeOf(game("t/link"))));
    EXPECT_EQ(readFile(game("t/link")), "../../etc/passwd");
}

TEST_P(ExecuteEitherWay, ModesFollowTheUmaskAndIgnoreStoredPermissions) {
    for (mode_t mask : {022u, 0u, 077u}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        platform::fs::removeAll(in.folders.game);
        makeZip(cached("modes.zip"),
                {zipFolder("made/").with(ZIP_OPSYS_UNIX, (S_IFDIR | 0700u) << 16),
                 zipFile("implicit/f.txt", "f").with(ZIP_OPSYS_UNIX, (S_IFREG | 0700u) << 16)});
        writeFile(cached("plain.txt"), "p");
        unpack("modes.zip", "zipped/deep");
        installer::resource copy = item("plain.txt", "copied", false);
        place(copy);

        EXPECT_EQ(modeOf(game("zipped")) & 07777, 0775 & ~mask);
        EXPECT_EQ(modeOf(game("zipped/deep")) & 07777, 0775 & ~mask);
        EXPECT_EQ(modeOf(game("copied")) & 07777, 0775 & ~mask);
        EXPECT_EQ(modeOf(game("zipped/deep/made")) & 07777, 0777 & ~mask);
        EXPECT_EQ(modeOf(game("zipped/deep/implicit")) & 07777, 0777 & ~mask);
        EXPECT_EQ(modeOf(game("zipped/deep/implicit/f.txt")) & 07777, 0666 & ~mask);
        EXPECT_EQ(modeOf(game("copied/plain.txt")) & 07777, 0666 & ~mask);
    }
}

// An archive entry spoiled in one way, and the failure it brings.
struct Corruption {
    const char* what;
    int method;
    Field field;
    std::function<uint32_t(uint32_t)> change;
    const char* failure;
};

std::vector<Corruption> corruptions() {
    return {
        {"deflated, wrong crc", ZIP_CM_DEFLATE, Field::Crc, [](uint32_t v) { return v ^ 1; },
         "zip: checksum error"},
        {"stored, wrong crc", ZIP_CM_STORE, Field::Crc, [](uint32_t v) { return v ^ 0x80000000u; },
         "zip: checksum error"},
        {"deflated, size too large", ZIP_CM_DEFLATE, Field::Size, [](uint32_t v) { return v + 1; },
         "unexpected EOF"},
        {"deflated, size too small", ZIP_CM_DEFLATE, Field::Size, [](uint32_t v) { return v - 1; },
         "unexpected EOF"},
        {"stored, size too large", ZIP_CM_STORE, Field::Size, [](uint32_t v) { return v + 1; },
         "unexpected EOF"},
        {"stored, size too small", ZIP_CM_STORE, Field::Size, [](uint32_t v) { return v - 1; },
         "unexpected EOF"},
        {"stored, size far beyond the archive", ZIP_CM_STORE, Field::Size,
         [](uint32_t v) { return v + 100000000; }, "unexpected EOF"},
        {"other method", ZIP_CM_STORE, Field::Method, [](uint32_t) { return ZIP_CM_BZIP2; },
         "zip: unsupported compression algorithm"},
    };
}

TEST_F(ExecuteTest, CorruptedEntryFailsAndKeepsWhatCameBefore) {
    const std::string second = mixedData(200000);
    const int fds = openDescriptors();
    for (const Corruption& c : corruptions()) {
        SCOPED_TRACE(c.what);
        platform::fs::removeAll(in.folders.game);
        makeZip(cached("bad.zip"), {zipFile("first.txt", "first"), zipFile("second.bin", second, c.method),
                                    zipFile("third.txt", "third")});
        patchEntry(cached("bad.zip"), "second.bin", c.field, c.change);
        unpack("bad.zip", "t", c.failure);
        EXPECT_EQ(readFile(game("t/first.txt")), "first");
        EXPECT_TRUE(exists(game("t/second.bin")));  // the failing entry's file stays
        EXPECT_FALSE(exists(game("t/third.txt")));
    }
    EXPECT_EQ(openDescriptors(), fds) << "a failure left a descriptor open";
}

// The same archives in a journal: the same failure, and the game folder as it was, the files
// that the entries before the spoiled one replaced included.
TEST_F(ExecuteTest, CorruptedEntryFailsAndTheJournalRestoresTheGameFolder) {
    const std::string second = mixedData(200000);
    const int fds = openDescriptors();
    for (const Corruption& c : corruptions()) {
        SCOPED_TRACE(c.what);
        platform::fs::removeAll(in.folders.game);
        platform::fs::mkdirAll(game("t"), 0755);
        writeFile(game("t/first.txt"), "the player's first");
        writeFile(game("t/mine.txt"), "mine");
        ASSERT_EQ(::chmod(game("t/first.txt").c_str(), 0600), 0);
        makeZip(cached("bad.zip"), {zipFile("first.txt", "first"), zipFile("second.bin", second, c.method),
                                    zipFile("third.txt", "third")});
        patchEntry(cached("bad.zip"), "second.bin", c.field, c.change);
        const testsupport::Tree before = snapshotTree(in.folders.game);
        unpack("bad.zip", "t", c.failure, Way::journaled);
        EXPECT_EQ(snapshotTree(in.folders.game), before);
    }
    EXPECT_EQ(openDescriptors(), fds) << "a failure left a descriptor open";
}

TEST_P(ExecuteEitherWay, FileThatIsNoArchiveIsRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {"text", "this is a jar, honestly"},
        {"empty", ""},
        {"end record only, truncated", std::string("PK\x05\x06", 4) + std::string(10, '\0')},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        writeFile(cached("fake.zip"), content);
        const testsupport::Tree before = snapshotTree(in.folders.game);
        unpack("fake.zip", "t", "zip: not a valid zip file");
        // Nor the target folder: an archive is read while planning, before anything is made.
        EXPECT_EQ(snapshotTree(in.folders.game), before);
    }
}

TEST_P(ExecuteEitherWay, UnzipOpensTheArchiveItselfWithoutADescriptor) {
    makeZip(cached("own.zip"), {zipFile("x.txt", "x")});
    if (!journaled()) {
        installer::unzip(cached("own.zip"), scratch_ / "out");
        EXPECT_EQ(readFile(scratch_ / "out/x.txt"), "x");
        EXPECT_THROW(installer::unzip(cached("none.zip"), scratch_ / "out"), platform::FsError);
        return;
    }
    // A journal changes only the game folder: the archive is unpacked into a folder of it.
    inJournal([&](installer::GameChanges& changes) {
        installer::unzip(cached("own.zip"), game("out"), -1, changes);
    });
    EXPECT_EQ(readFile(game("out/x.txt")), "x");
    try {
        inJournal([&](installer::GameChanges& changes) {
            installer::unzip(cached("none.zip"), game("out"), -1, changes);
        });
        ADD_FAILURE() << "unpacking a missing archive did not fail";
    } catch (const installer::UndoneFailure& e) {
        EXPECT_THROW(std::rethrow_exception(e.cause()), platform::FsError);
    }
    EXPECT_EQ(readFile(game("out/x.txt")), "x");
}

TEST_P(ExecuteEitherWay, EntryNamesLeavingTheTargetWriteNothing) {
    const char* names[] = {"../outside.txt", "/abs.txt", "a/../../up.txt", "..", "../"};
    ASSERT_FALSE(exists("/abs.txt"));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        platform::fs::removeAll(in.folders.game);
        makeZip(cached("evil.zip"), {zipFile("good.txt", "g"), zipFile(name, "evil", ZIP_CM_STORE)});
        installer::resource res = item("evil.zip", "t", true);
        EXPECT_THROW(place(res), platform::Error);
        EXPECT_FALSE(exists(game("t/good.txt"))) << "names are checked before anything is unpacked";
        EXPECT_FALSE(exists(game("outside.txt")));
        EXPECT_FALSE(exists(game("up.txt")));
        EXPECT_FALSE(exists("/abs.txt"));
        // Not even the target folder, nor the game folder, is made: the names are refused while planning
        // (and a journal would take them back).
        EXPECT_FALSE(exists(in.folders.game));
    }
}

// An empty target, or ".", is the game folder itself.
TEST_P(ExecuteEitherWay, TargetOfTheGameFolderItselfPlacesAtItsTop) {
    writeFile(cached("mod.jar"), "jar bytes");
    for (const char* target : {"", "."}) {
        platform::fs::removeAll(in.folders.game);
        place(item("mod.jar", target, false));
        EXPECT_EQ(readFile(game("mod.jar")), "jar bytes") << target;
    }
}

TEST_P(ExecuteEitherWay, TargetOrNameLeavingItsFolderIsRefusedBeforeAnythingIsWritten) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string target;
        bool unzip;
    };
    const Case cases[] = {
        {"mod.jar", "../x", false},
        {"mod.jar", "../x", true},
        {"mod.jar", "/tmp/abs-target", false},
        {"../x", "mods", false},
        {"../x", "mods", true},
        {"/etc/hostname", "mods", false},
        {"mods/../../x", "", false},
        // A NUL byte would end the path early; a file name may not stand for its folder.
        {"mod.jar", "x\0"s, false},
        {"mod.jar", "x\0/.."s, true},
        {"mod.jar\0"s, "mods", false},
        {"", "mods", true},
        {".", "mods", false},
        {"a/..", "", true},
    };
    writeFile(cached("mod.jar"), "jar");
    writeFile(scratch_ / "x", "outside the cache");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.target);
        installer::resource res = item(c.name, c.target, c.unzip);
        EXPECT_THROW(place(res), platform::Error);
        EXPECT_FALSE(exists(in.folders.game));
        EXPECT_FALSE(exists("/tmp/abs-target"));
        EXPECT_EQ(readFile(scratch_ / "x"), "outside the cache");
    }
}

// A thread at one end of a named pipe that stands in for a file of the placement, so that the
// test can request the cancel while bytes are on their way. mode: O_RDONLY or O_WRONLY.
class PipeEnd {
public:
    PipeEnd(std::string fifo, int mode, std::function<void(int fd)> work)
        : state_(std::make_shared<State>(std::move(fifo), mode)) {
        EXPECT_EQ(::mkfifo(state_->fifo.c_str(), 0644), 0) << state_->fifo;
        thread_ = std::thread([state = state_, work = std::move(work)] {
            int fd = ::open(state->fifo.c_str(), state->mode);  // waits until the placement opens its end
            if (fd >= 0) {
                work(fd);
                ::close(fd);
            }
            state->done = true;
        });
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    // When the placement never opened its end (it failed before), the other end is opened and
    // closed here until the thread is through. A thread that is still not through after the
    // limit is a failure, and is left behind rather than waited for.
    ~PipeEnd() {
        const int otherEnd = O_NONBLOCK | (state_->mode == O_RDONLY ? O_WRONLY : O_RDONLY);
        bool through = testsupport::waitUntil([this] { return state_->done.load(); }, testsupport::waitLimit,
                                              [this, otherEnd] {
                                                  int fd = ::open(state_->fifo.c_str(), otherEnd);
                                                  if (fd >= 0) ::close(fd);
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                              });
        if (through) {
            thread_.join();
        } else {
            ADD_FAILURE() << "the end of " << state_->fifo << " was never through";
            thread_.detach();
        }
    }

private:
    // Shared with the thread, which may outlive the holder.
    struct State {
        State(std::string f, int m) : fifo(std::move(f)), mode(m) {}
        std::string fifo;
        int mode;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Writes data until it is all written or the reader has gone.
void writeUntilClosed(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        ssize_t put = ::write(fd, data.data() + at, data.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        at += static_cast<size_t>(put);
    }
}

struct IgnoreSigpipe {
    IgnoreSigpipe() { old = ::signal(SIGPIPE, SIG_IGN); }
    ~IgnoreSigpipe() { ::signal(SIGPIPE, old); }
    sighandler_t old;
};

TEST_P(ExecuteEitherWay, CancelStopsACopyBetweenChunks) {
    IgnoreSigpipe ignore;
    const std::string chunk(1 << 20, 'x');
    bool cancelled = false;
    std::stop_source stop;
    // Journaled: what was written under the temporary name when the undo began.
    std::optional<size_t> written;
    {
        // The cached item is a pipe: one chunk, the cancel, a second chunk, then its end.
        PipeEnd source(cached("big.jar"), O_WRONLY, [&](int fd) {
            writeUntilClosed(fd, chunk);
            stop.request_stop();
            writeUntilClosed(fd, chunk);
        });
        try {
            installer::resource res = item("big.jar", "mods", false);
            if (!journaled()) {
                installer::DirectChanges direct;
                testsupport::placeNow(in.folders, res, direct, stop.get_token());
            } else {
                inJournal(
                    [&](installer::GameChanges& changes) {
                        testsupport::placeNow(in.folders, res, changes, stop.get_token());
                    },
                    [&](installer::Stage stage, size_t step) {
                        if (stage == installer::Stage::undo && step == 0)
                            written = temporaryBytes(game("mods"));
                    });
            }
        } catch (const platform::Cancelled&) {
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
    if (!journaled()) {
        EXPECT_LT(readFile(game("mods/big.jar")).size(), 2 * chunk.size());
    } else {
        ASSERT_TRUE(written.has_value()) << "nothing was undone";
        EXPECT_GT(*written, 0u);
        EXPECT_LT(*written, 2 * chunk.size());
        // The journal takes back the file and the folders made for it.
        EXPECT_FALSE(exists(in.folders.game));
    }
}

TEST_F(ExecuteTest, CancelStopsUnpackingBetweenChunksAndEntries) {
    const std::string big = mixedData(8 << 20);
    makeZip(cached("pack.zip"), {zipFile("a.bin", big), zipFile("b.txt", "b")});
    platform::fs::mkdirAll(game("t"), 0755);
    size_t received = 0;
    bool cancelled = false;
    std::stop_source stop;
    {
        // a.bin's destination is a pipe whose reader requests the cancel at the first byte.
        PipeEnd destination(game("t/a.bin"), O_RDONLY, [&](int fd) {
            std::unique_ptr<char[]> buffer(new char[1 << 16]);
            for (;;) {
                ssize_t got = ::read(fd, buffer.get(), 1 << 16);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return;
                stop.request_stop();
                received += static_cast<size_t>(got);
            }
        });
        try {
            installer::DirectChanges direct;
            testsupport::placeNow(in.folders, item("pack.zip", "t", true), direct, stop.get_token());
        } catch (const platform::Cancelled&) {
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
    EXPECT_LT(received, big.size());
    EXPECT_FALSE(exists(game("t/b.txt")));
}

// A journal writes each file under a temporary name, so no pipe can stand in for a.bin: the
// cancel comes instead from the journal's hook, as the first file is about to be created (the
// first change made once the plan of the archive is in the journal).
TEST_F(ExecuteTest, CancelStopsJournaledUnpackingBetweenChunksAndEntries) {
    const std::string big = mixedData(8 << 20);
    makeZip(cached("pack.zip"), {zipFile("a.bin", big), zipFile("b.txt", "b")});
    platform::fs::mkdirAll(game("t"), 0755);
    writeFile(game("t/a.bin"), "the player's a.bin");
    const testsupport::Tree before = snapshotTree(in.folders.game);
    std::stop_source stop;
    std::optional<size_t> written;
    bool cancelled = false;
    try {
        inJournal(
            [&](installer::GameChanges& changes) {
                testsupport::placeNow(in.folders, item("pack.zip", "t", true), changes, stop.get_token());
            },
            [&](installer::Stage stage, size_t step) {
                if (stage == installer::Stage::change &&
                    readFile(installer::Journal::path(in.folders)).find("\nplace\t") != std::string::npos)
                    stop.request_stop();
                if (stage == installer::Stage::undo && step == 0) written = temporaryBytes(game("t"));
            });
    } catch (const platform::Cancelled&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(written.has_value()) << "nothing was undone";
    EXPECT_GT(*written, 0u) << "the stop came before the first chunk";
    EXPECT_LT(*written, big.size());
    EXPECT_EQ(snapshotTree(in.folders.game), before);
}

}  // namespace
