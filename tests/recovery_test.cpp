// The start's recovery of a journal left behind: only the installer's own journal is carried
// out, only inside the folders it may touch; anything else is set aside, never left in the way.
#include "engine/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "engine/journal_format.h"
#include "i18n/main.h"
#include "platform/fs.h"
#include "platform/run_log.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/unprivileged.h"

using testsupport::GameFixture;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::Tree;
using testsupport::writeFile;

namespace {

constexpr const char* token = "0123456789abcdef";
constexpr const char* backupName = "minecraft-backup-2026-01-02-03-04-05";

bool exists(const std::string& path) { return platform::fs::lstatErrno(path) == 0; }

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Cleaning and placement of the fixture's pack, as the next installation runs them.
std::string installed() {
    try {
        installer::cleanAndPlace(testsupport::processInputs(), [](const std::string&, int, int) {});
        return "installed";
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        installer::backup = true;
        platform::fs::mkdirAll(outside, 0755);
        writeFile(outside + "/letter.txt", "the player's own letter");
        platform::fs::mkdirAll(f.backupParent + "/" + backupName + "/mods", 0755);
        writeFile(f.backupParent + "/" + backupName + "/mods/older.jar", "an older backup");
    }
    void TearDown() override { installer::backup = true; }

    // Journal text with @G (game folder), @B (a backup folder), @O (a folder outside), @T (the
    // token) filled in; sealed: every line gets its checksum, as the installer writes it.
    std::string text(std::string lines, bool sealed = true) const {
        replaceAll(lines, "@G", f.game);
        replaceAll(lines, "@B", f.backupParent + "/" + backupName);
        replaceAll(lines, "@O", outside);
        replaceAll(lines, "@T", token);
        if (!sealed) return lines;
        std::string out;
        size_t start = 0;
        while (start < lines.size()) {
            size_t end = lines.find('\n', start);
            std::string line = lines.substr(start, end - start);
            start = end == std::string::npos ? lines.size() : end + 1;
            installer::journal::Record r;
            size_t from = 0;
            for (;;) {
                size_t tab = line.find('\t', from);
                std::string field = line.substr(from, tab - from);
                if (r.op.empty() && from == 0) {
                    r.op = field;
                } else {
                    r.args.push_back(field);
                }
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            out += installer::journal::encodeRecord(r);
        }
        return out;
    }
    std::string header() const { return "journal\t2\t@G\t@G\t@T\n"; }

    void leave(const std::string& content, mode_t mode = 0600) {
        writeFile(installer::Journal::path(), content);
        ASSERT_EQ(chmod(installer::Journal::path().c_str(), mode), 0);
    }

    installer::Recovery recover() {
        std::optional<platform::FileLock> lock = installer::lockInstaller();
        EXPECT_TRUE(lock.has_value());
        return installer::recoverJournal(*lock);
    }

    // Everything but the installer's own folders (cache, state).
    Tree everything() const {
        Tree tree = f.snapshot();
        for (const auto& [rel, what] : testsupport::snapshotTree(outside)) tree["outside/" + rel] = what;
        return tree;
    }

    ScratchDir s_;
    GameFixture f{s_ / "home"};
    std::string outside = s_ / "home/Documents";
};

}  // namespace

TEST_F(Recovery, TheInstallersOwnJournalIsUndone) {
    // The control for the table below: a whole, sealed journal of this game folder is carried out.
    f.reset();
    platform::fs::mkdirAll(f.game + "/made-by-the-run", 0755);
    leave(text(header() + "mkdir\t@G/made-by-the-run\n"));
    EXPECT_EQ(recover().found, installer::Recovery::Found::restored);
    EXPECT_FALSE(exists(f.game + "/made-by-the-run"));
    EXPECT_FALSE(exists(installer::Journal::path()));
}

TEST_F(Recovery, AJournalThatIsNotTheInstallersOwnIsSetAsideAndNeverCarriedOut) {
    struct Case {
        const char* name;
        std::string journal;  // the journal's text (placeholders filled in by the test)
        bool sealed;
        std::string why;  // a part of the reason
    };
    const std::string h = header();
    const Case cases[] = {
        {"a copy from outside the game folder", h + "backup\t@B\ncopy\t/nonexistent\t@O\n", true, "outside"},
        {"a drop whose copy lies outside the backup", h + "backup\t@B\ndrop\t@G/mods\t@O\n", true, "outside"},
        {"a move onto a folder outside", h + "backup\t@B\nmove\t@G/mods\t@O/mods\n", true, "outside"},
        {"a hold of a folder outside", h + "hold\t@O\t@G/.pemberoak-holding-@T/0\n", true, "outside"},
        {"a hold into a place of its own choosing", h + "hold\t@G/mods\t@G/saves/mods\n", true, "outside"},
        {"a placement outside", h + "place\t@O/letter.txt\t@O/.pemberoak-@T-0\t\n", true, "outside"},
        {"a folder made outside", h + "mkdir\t@O\n", true, "outside"},
        {"a path that climbs out", h + "mkdir\t@G/../Documents\n", true, "not plain"},
        {"a journal of another game folder", "journal\t2\t@O\t@O\t@T\nmkdir\t@O\n", true,
         "another game folder"},
        {"a backup folder outside the backups", h + "backup\t@O\nmove\t@G/mods\t@O/mods\n", true,
         "backup folder"},
        {"no header", "mkdir\t@G/mods\n", true, "header"},
        {"an unknown record", h + "rmrf\t@O\n", true, "unknown record"},
        {"an edited record", "", true, "checksum mismatch"},
        {"the records of an older installer", "journal\t1\t@G\t@T\t$\ncopy\t/nonexistent\t@O\t$\n", false,
         "checksum"},
        {"an undone mark for a record that is not there", h + "undone\t7\n", true, "undone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.reset();
        std::string journal = text(c.journal, c.sealed);
        if (std::string(c.name) == "an edited record") {
            // A good record whose path was changed afterwards, by hand or by a torn write.
            journal = text(h + "backup\t@B\ncopy\t@G/saves\t@B/saves\n");
            replaceAll(journal, f.game + "/saves", f.game + "/savez");
        }
        leave(journal);
        const Tree before = everything();
        installer::Recovery r = recover();
        EXPECT_EQ(r.found, installer::Recovery::Found::untrusted);
        EXPECT_NE(r.reason.find(c.why), std::string::npos) << r.reason;
        EXPECT_EQ(everything(), before);
        EXPECT_FALSE(exists(installer::Journal::path()));
        ASSERT_FALSE(r.setAsideAs.empty());
        EXPECT_EQ(readFile(r.setAsideAs), journal) << "kept as it was, for inspection";
        // And the player goes on: the next installation runs.
        EXPECT_EQ(installed(), "installed");
    }
}

TEST_F(Recovery, AJournalFileThatIsNotTheUsersOwnIsSetAside) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& journal)> make;
        std::string why;
    };
    const std::string journal = text(header() + "hold\t@G/saves\t@G/.pemberoak-holding-@T/0\n");
    const Case cases[] = {
        {"readable by others",
         [](const std::string& p, const std::string& j) {
             writeFile(p, j);
             chmod(p.c_str(), 0644);
         },
         "mode is 0644"},
        {"a link to a journal elsewhere",
         [this](const std::string& p, const std::string& j) {
             writeFile(outside + "/journal", j);
             chmod((outside + "/journal").c_str(), 0600);
             ASSERT_EQ(symlink((outside + "/journal").c_str(), p.c_str()), 0);
         },
         "symbolic link"},
        {"a pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"another user's",
         [](const std::string& p, const std::string& j) {
             writeFile(p, j);
             chmod(p.c_str(), 0600);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(p.c_str(), testsupport::nobodyId, testsupport::nobodyId), 0);
             }
         },
         "not owned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && geteuid() != 0) {
            ADD_FAILURE() << "only root can make a file of another user's here";
            continue;
        }
        f.reset();
        c.make(installer::Journal::path(), journal);
        const Tree before = everything();
        installer::Recovery r = recover();
        EXPECT_EQ(r.found, installer::Recovery::Found::untrusted);
        EXPECT_NE(r.reason.find(c.why), std::string::npos) << r.reason;
        EXPECT_EQ(everything(), before) << "the saves were not taken";
        EXPECT_FALSE(exists(installer::Journal::path()));
        EXPECT_TRUE(exists(r.setAsideAs));
        EXPECT_EQ(installed(), "installed");
    }
}

TEST_F(Recovery, AJournalCutShortBeforeItsFirstRecordIsRemovedQuietly) {
    for (std::string journal : {std::string(), text(header()).substr(0, 20)}) {
        SCOPED_TRACE(journal);
        f.reset();
        leave(journal);
        const Tree before = everything();
        installer::Recovery r = recover();
        EXPECT_EQ(r.found, installer::Recovery::Found::nothing);
        EXPECT_EQ(everything(), before);
        EXPECT_FALSE(exists(installer::Journal::path()));
        EXPECT_EQ(platform::fs::readDirNames(installer::stateDir), std::vector<std::string>{"lock"});
        EXPECT_EQ(installed(), "installed");
    }
}

TEST_F(Recovery, AFileInTheCacheIsNeverTakenForTheJournal) {
    // Items are downloaded into the cache under their names; the journal lives elsewhere.
    f.reset();
    writeFile(f.cache + "/install-journal", text(header() + "hold\t@G/saves\t@G/.pemberoak-holding-@T/0\n"));
    const Tree before = everything();
    EXPECT_NE(installer::Journal::path(), f.cache + "/install-journal");
    EXPECT_EQ(recover().found, installer::Recovery::Found::nothing);
    EXPECT_EQ(everything(), before);
}

TEST_F(Recovery, OneInstallerAtATime) {
    f.reset();
    std::optional<platform::FileLock> first = installer::lockInstaller();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(installer::lockInstaller().has_value()) << "a second lock while the first is held";
    // A second process finds the lock taken: it neither recovers nor installs.
    const std::string journal = text(header() + "mkdir\t@G/saves\n");
    leave(journal);
    EXPECT_EQ(testsupport::runToEnd({INSTALL_DRIVER, f.home, "-", "recover"}), "locked\n");
    EXPECT_EQ(testsupport::runToEnd({INSTALL_DRIVER, f.home, "-", "1", "-1"}), "locked\n");
    EXPECT_EQ(readFile(installer::Journal::path()), journal);
    first.reset();
    // Released with its holder (and by the system when a process ends, however it ends).
    EXPECT_TRUE(installer::lockInstaller().has_value());
}

// The start's log says what the start did with a journal left behind: an interrupted run undone,
// or a committed one completed.
TEST_F(Recovery, TheStartsLogSaysWhatItUndidOrCompleted) {
    struct Case {
        const char* name;
        std::string journal;
        installer::Recovery::Found found;
        std::string line;
    } cases[] = {
        {"interrupted", header() + "mkdir\t@G/made-by-the-run\n", installer::Recovery::Found::restored,
         // The log writes the home folder as "~".
         "start: the interrupted installation into ~/.minecraft was undone (2 records of its journal)"},
        {"committed", header() + "mkdir\t@G/made-by-the-run\ncommit\n", installer::Recovery::Found::completed,
         "start: the last installation into ~/.minecraft had been committed; it was completed (entries it "
         "held, deleted: 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.reset();
        platform::fs::mkdirAll(f.game + "/made-by-the-run", 0755);
        leave(text(c.journal));
        std::string log = platform::runlog::open(installer::stateDir, s_ / "home");
        EXPECT_EQ(recover().found, c.found);
        platform::runlog::close();
        EXPECT_NE(readFile(log).find(c.line), std::string::npos) << readFile(log);
    }
}
