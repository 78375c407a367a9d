// The installation record: the user's own, checksummed, read without following links; anything
// else is no record, never a reason to refuse. It becomes current only with the journal's commit.
#include "engine/install_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/inputs.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "i18n/main.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/scratch.h"
#include "support/small_pack.h"
#include "support/unprivileged.h"

using testsupport::installNow;
using testsupport::Pack;
using testsupport::ScratchDir;
using testsupport::usePack;

namespace {

class InstallRecordTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::init(); }
    installer::InstallInputs in;
};

TEST_F(InstallRecordTest, TheRecordIsTheUsersOwnOrNone) {
    ScratchDir home;
    Pack pack;
    in = usePack(home.path(), pack);
    installNow(in);
    const std::string path = installer::installRecordPath(in.folders.state);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(installer::readInstallRecord(path, in.folders.game));
    // Another game folder's record is none.
    EXPECT_FALSE(installer::readInstallRecord(path, home / "other"));
    // A link to a good record is none.
    ASSERT_EQ(rename(path.c_str(), (path + ".real").c_str()), 0);
    ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
    EXPECT_FALSE(installer::readInstallRecord(path, in.folders.game));
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rename((path + ".real").c_str(), path.c_str()), 0);
    // Cut short, or garbage after a good header: none.
    std::string text = testsupport::readFile(path);
    for (const std::string& bad :
         {text.substr(0, text.size() - 1), text + "x", std::string("{}"), std::string()}) {
        EXPECT_FALSE(installer::decodeInstallRecord(bad, in.folders.game));
    }
    // A record whose body is checksummed but names a path that climbs out is none.
    installer::InstallRecord r = *installer::decodeInstallRecord(text, in.folders.game);
    r.files[0].path = "../outside";
    EXPECT_FALSE(installer::decodeInstallRecord(installer::encodeInstallRecord(r), in.folders.game));
    // None is never a reason to refuse: the run goes on as a first one.
    testsupport::writeFile(path, "garbage");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(installNow(in).upToDate);
}

TEST_F(InstallRecordTest, AnyDamagedByteMakesItNoRecord) {
    installer::InstallRecord r;
    r.game = "/home/p/.minecraft";
    r.description = std::string(64, 'a');
    r.files.push_back(
        {"mods/a.jar", 3, std::string(64, 'b'), "a.jar", std::string(64, 'b'), true, 1, 2, 3, 4});
    const std::string text = installer::encodeInstallRecord(r);
    ASSERT_TRUE(installer::decodeInstallRecord(text, r.game));
    for (size_t i = 0; i < text.size(); ++i) {
        std::string bad = text;
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        EXPECT_FALSE(installer::decodeInstallRecord(bad, r.game)) << "byte " << i;
    }
}

TEST_F(InstallRecordTest, TheWaitingRecordBecomesCurrentOnlyWithItsDigest) {
    ScratchDir home;
    in.folders.state = home / "state";
    const std::string bytes = "the new record";
    const std::string digest = installer::writePendingRecord(in.folders.state, bytes);
    EXPECT_EQ(digest, platform::sha256Hex(bytes));
    struct stat st;
    ASSERT_EQ(stat((home / "state/install-record.next").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Another digest (a journal of another run) leaves the record as it is.
    installer::installPendingRecord(in.folders.state, platform::sha256Hex("something else"));
    EXPECT_FALSE(std::filesystem::exists(installer::installRecordPath(in.folders.state)));
    installer::installPendingRecord(in.folders.state, digest);
    EXPECT_EQ(testsupport::readFile(installer::installRecordPath(in.folders.state)), bytes);
    // Done again (a recovery after the rename): nothing changes.
    installer::installPendingRecord(in.folders.state, digest);
    EXPECT_EQ(testsupport::readFile(installer::installRecordPath(in.folders.state)), bytes);
    // A waiting record that is not the user's own is never taken, even with the digest named.
    const std::string pending = home / "state/install-record.next";
    const struct {
        const char* name;
        std::function<void()> make;  // puts "planted" at pending
    } foreign[] = {
        {"a link to a file elsewhere",
         [&] {
             testsupport::writeFile(home / "elsewhere", "planted");
             ASSERT_EQ(symlink((home / "elsewhere").c_str(), pending.c_str()), 0);
         }},
        {"another user's file",
         [&] {
             testsupport::writeFile(pending, "planted");
             ASSERT_EQ(chmod(pending.c_str(), 0600), 0);
             ASSERT_EQ(chown(pending.c_str(), testsupport::nobodyId, testsupport::nobodyId), 0)
                 << "only root can make a file of another user's here";
         }},
    };
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.name);
        unlink(pending.c_str());
        c.make();
        installer::installPendingRecord(in.folders.state, platform::sha256Hex("planted"));
        EXPECT_EQ(testsupport::readFile(installer::installRecordPath(in.folders.state)), bytes);
    }
}

// A power cut right after the commit must find the record the commit names: the waiting record
// is on disk before the journal's last write (the commit) is.
TEST_F(InstallRecordTest, TheWaitingRecordIsDurableBeforeTheCommit) {
    ScratchDir home;
    Pack pack;
    in = usePack(home.path(), pack);
    std::mutex mutex;
    std::vector<std::string> synced;
    platform::fs::observeSyncs([&](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        synced.push_back(path);
    });
    installNow(in);
    platform::fs::observeSyncs(nullptr);
    const std::string pending = in.folders.state + "/install-record.next";
    const std::string journal = installer::Journal::path(in.folders);
    const auto record = std::find(synced.begin(), synced.end(), pending);
    const auto commit = std::find(synced.rbegin(), synced.rend(), journal);
    ASSERT_NE(record, synced.end()) << "the waiting record was never made durable";
    ASSERT_NE(commit, synced.rend()) << "the journal was never made durable";
    EXPECT_LT(record - synced.begin(), synced.rend() - commit - 1);
}

// A record another user owns (root's, here) is none to the player, who then installs as on a first run.
TEST_F(InstallRecordTest, AnotherUsersRecordIsNone) {
    ScratchDir home;
    Pack pack;
    in = usePack(home.path(), pack);
    installNow(in);
    const std::string record = installer::installRecordPath(in.folders.state);
    testsupport::chownToNobody(home.path());
    ASSERT_EQ(chown(record.c_str(), 0, 0), 0);
    std::string got = testsupport::runUnprivileged([&] {
        std::string out = installer::readInstallRecord(record, in.folders.game) ? "read" : "none";
        out += installNow(in).upToDate ? " | up to date" : " | changed";
        return out;
    });
    EXPECT_EQ(got, "none | up to date");
}

}  // namespace
