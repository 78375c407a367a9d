// The start's recovery of a journal left behind: only the installer's own journal is carried
// out, only inside the folders it may touch; anything else is set aside, never left in the way.
#include "engine/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "engine/journal_format.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/run_log.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support/unprivileged.h"

using testsupport::GameFixture;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::Tree;
using testsupport::writeFile;

namespace {

constexpr const char* token = "0123456789abcdef";
constexpr const char* backupName = "minecraft-backup-2026-01-02-03-04-05";
constexpr const char* newBackupName = "minecraft-backup-2026-01-02-03-04-06";  // the run's own

bool exists(const std::string& path) { return platform::fs::lstatErrno(path) == 0; }

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Cleaning and placement of in, as the next installation runs them.
std::string installed(const installer::InstallInputs& in) {
    try {
        installer::cleanAndPlace(in, [](const installer::Progress&) {});
        return "installed";
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        f.backup = true;
        platform::fs::mkdirAll(outside, 0755);
        writeFile(outside + "/letter.txt", "the player's own letter");
        platform::fs::mkdirAll(f.backupParent + "/" + backupName + "/mods", 0755);
        writeFile(f.backupParent + "/" + backupName + "/mods/older.jar", "an older backup");
    }
    void TearDown() override { f.backup = true; }

    // Journal text with @G (game folder), @B (a backup folder), @O (a folder outside), @T (the
    // token) filled in; sealed: every line gets its checksum, as the installer writes it.
    std::string text(std::string lines, bool sealed = true) const {
        replaceAll(lines, "@G", f.game);
        replaceAll(lines, "@B", f.backupParent + "/" + backupName);
        replaceAll(lines, "@O", outside);
        replaceAll(lines, "@T", token);
        replaceAll(lines, "@N", f.backupParent + "/" + newBackupName);
        replaceAll(lines, "@H", f.home);
        if (!sealed) return lines;
        std::string out;
        size_t start = 0;
        while (start < lines.size()) {
            size_t end = lines.find('\n', start);
            std::string line = lines.substr(start, end - start);
            start = end == std::string::npos ? lines.size() : end + 1;
            std::string op;
            std::vector<std::string> args;
            size_t from = 0;
            for (;;) {
                size_t tab = line.find('\t', from);
                std::string field = line.substr(from, tab - from);
                if (op.empty() && from == 0) {
                    op = field;
                } else {
                    args.push_back(field);
                }
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            out += installer::journal::encodeLine(op, args);
        }
        return out;
    }
    std::string header() const { return "journal\t2\t@G\t@G\t@T\n"; }

    void leave(const std::string& content, mode_t mode = 0600) {
        writeFile(installer::Journal::path(f.folders()), content);
        ASSERT_EQ(chmod(installer::Journal::path(f.folders()).c_str(), mode), 0);
    }

    installer::Recovery recover() {
        std::optional<platform::FileLock> lock = installer::lockInstaller(f.folders());
        EXPECT_TRUE(lock.has_value());
        return installer::recoverJournal(f.folders(), *lock);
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
    EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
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
        {"a folder beside the game folder whose name begins with it", h + "mkdir\t@G-old\n", true, "outside"},
        {"a move onto the backup folder itself", h + "backup\t@B\nmove\t@G/mods\t@B\n", true, "outside"},
        {"the home folder made", h + "backup\t@B\nmkdir\t@H\n", true, "outside"},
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
        EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
        ASSERT_FALSE(r.setAsideAs.empty());
        EXPECT_EQ(readFile(r.setAsideAs), journal) << "kept as it was, for inspection";
        // And the player goes on: the next installation runs.
        EXPECT_EQ(installed(f.inputs()), "installed");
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
        c.make(installer::Journal::path(f.folders()), journal);
        const Tree before = everything();
        installer::Recovery r = recover();
        EXPECT_EQ(r.found, installer::Recovery::Found::untrusted);
        EXPECT_NE(r.reason.find(c.why), std::string::npos) << r.reason;
        EXPECT_EQ(everything(), before) << "the saves were not taken";
        EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
        EXPECT_TRUE(exists(r.setAsideAs));
        EXPECT_EQ(installed(f.inputs()), "installed");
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
        EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
        EXPECT_EQ(platform::fs::readDirNames(f.state), std::vector<std::string>{"lock"});
        EXPECT_EQ(installed(f.inputs()), "installed");
    }
}

TEST_F(Recovery, AFileInTheCacheIsNeverTakenForTheJournal) {
    // Items are downloaded into the cache under their names; the journal lives elsewhere.
    f.reset();
    writeFile(f.cache + "/install-journal", text(header() + "hold\t@G/saves\t@G/.pemberoak-holding-@T/0\n"));
    const Tree before = everything();
    EXPECT_NE(installer::Journal::path(f.folders()), f.cache + "/install-journal");
    EXPECT_EQ(recover().found, installer::Recovery::Found::nothing);
    EXPECT_EQ(everything(), before);
}

TEST_F(Recovery, OneInstallerAtATime) {
    f.reset();
    std::optional<platform::FileLock> first = installer::lockInstaller(f.folders());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(installer::lockInstaller(f.folders()).has_value())
        << "a second lock while the first is held";
    // A second process finds the lock taken: it neither recovers nor installs.
    const std::string journal = text(header() + "mkdir\t@G/saves\n");
    leave(journal);
    EXPECT_EQ(testsupport::runToEnd({INSTALL_DRIVER, f.home, "-", "recover"}), "locked\n");
    EXPECT_EQ(testsupport::runToEnd({INSTALL_DRIVER, f.home, "-", "1", "-1"}), "locked\n");
    EXPECT_EQ(readFile(installer::Journal::path(f.folders())), journal);
    first.reset();
    // Released with its holder (and by the system when a process ends, however it ends).
    EXPECT_TRUE(installer::lockInstaller(f.folders()).has_value());
}

// Killed during placement, after the cleaning had moved the player's mods into the backup; the
// player then put a file into the mods folder the run had made. The undo keeps that folder, with
// the player's file, and brings the player's mods back into it.
TEST_F(Recovery, AFolderTheRunMadeThatHoldsThePlayersFileIsKeptAndTheUndoGoesOn) {
    f.reset();
    platform::fs::removeAll(f.game + "/mods");
    const Tree before = everything();
    const std::string backup = f.backupParent + "/" + newBackupName;
    platform::fs::mkdirAll(backup + "/mods", 0755);
    ASSERT_EQ(rename((f.game + "/saves").c_str(), (backup + "/saves").c_str()), 0);
    writeFile(backup + "/mods/own.jar", "the player's mod");
    platform::fs::mkdirAll(f.game + "/mods", 0755);
    writeFile(f.game + "/mods/pack.jar", "the pack's mod");
    writeFile(f.game + "/mods/new.jar", "put there by the player since");
    leave(text(header() + "backup\t@N\nmkdir\t@N\nmove\t@G/saves\t@N/saves\nmove\t@G/mods\t@N/mods\n" +
               "mkdir\t@G/mods\nplace\t@G/mods/pack.jar\t@G/mods/.pemberoak-@T-0\t\n"));
    installer::Recovery r = recover();
    EXPECT_EQ(r.found, installer::Recovery::Found::restored);
    Tree want = before;
    want["game/mods"] = "dir 0755";
    want["game/mods/own.jar"] = "file 0644 the player's mod";
    want["game/mods/new.jar"] = "file 0644 put there by the player since";
    Tree got = everything();
    for (const auto& [rel, what] : got) {
        if (rel.rfind("game/mods", 0) == 0) {
            EXPECT_EQ(what, want[rel]) << rel;
        }
    }
    EXPECT_FALSE(exists(f.game + "/mods/pack.jar"));
    EXPECT_TRUE(exists(f.game + "/saves"));
    EXPECT_FALSE(exists(backup));
    EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
}

// A change whose undo fails for a reason that may pass (here a full disk, injected at its step)
// stops neither the older ones nor the journal: it stays for the next start, which finishes.
TEST_F(Recovery, AnUndoStoppedByAFullDiskGoesOnAndTheNextStartFinishesIt) {
    f.reset();
    platform::fs::removeAll(f.game + "/mods");
    const Tree before = everything();
    const std::string backup = f.backupParent + "/" + newBackupName;
    platform::fs::mkdirAll(backup, 0755);
    ASSERT_EQ(rename((f.game + "/saves").c_str(), (backup + "/saves").c_str()), 0);
    platform::fs::mkdirAll(f.game + "/mods", 0755);
    writeFile(f.game + "/mods/.pemberoak-0123456789abcdef-0", "half of a.jar");
    writeFile(f.game + "/mods/b.jar", "b");
    std::string records =
        "backup\t@N\nmkdir\t@H/.local\nmkdir\t@H/.local/share\nmkdir\t@N\nmove\t@G/saves\t@N/"
        "saves\nmkdir\t@G/mods\n"
        "place\t@G/mods/a.jar\t@G/mods/.pemberoak-@T-0\t\n";
    // Many placements planned, never made: the temporary file goes before any of them is undone.
    for (int i = 2; i < 600; ++i)
        records += "place\t@G/mods/p" + std::to_string(i) + ".jar\t@G/mods/.pemberoak-@T-" +
                   std::to_string(i) + "\t\n";
    records += "place\t@G/mods/b.jar\t@G/mods/.pemberoak-@T-1\t\n";
    leave(text(header() + records));
    std::vector<size_t> seen;
    std::optional<platform::FileLock> lock = installer::lockInstaller(f.folders());
    ASSERT_TRUE(lock.has_value());
    installer::Recovery r =
        installer::recoverJournal(f.folders(), *lock, [&](installer::Stage stage, size_t step) {
            if (stage != installer::Stage::undo) return;
            if (step == 1) {
                // The temporary file of the unfinished placement went first (step 0), before any undo.
                EXPECT_FALSE(exists(f.game + "/mods/.pemberoak-0123456789abcdef-0"));
                throw platform::FsError("unlinkat", f.game + "/mods/b.jar", ENOSPC);
            }
        });
    EXPECT_EQ(r.found, installer::Recovery::Found::notUndone);
    EXPECT_TRUE(r.triesAgain);
    EXPECT_TRUE(r.setAsideAs.empty());
    EXPECT_EQ(r.remaining, std::vector<std::string>{f.game + "/mods/b.jar (unlinkat " + f.game +
                                                    "/mods/b.jar: no space left on device)"});
    EXPECT_TRUE(exists(f.game + "/mods/b.jar")) << "its folder waits for it";
    EXPECT_TRUE(exists(installer::Journal::path(f.folders()))) << "kept for the next start";
    EXPECT_TRUE(exists(f.game + "/saves")) << "the older changes were undone";
    EXPECT_FALSE(exists(backup));
    lock.reset();
    // The next start, the disk freed, completes it.
    r = recover();
    EXPECT_EQ(r.found, installer::Recovery::Found::restored);
    EXPECT_EQ(everything(), before);
    EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
    EXPECT_EQ(installed(f.inputs()), "installed");
}

// What cannot be put back at all is reported, and the journal set aside: the next start could do
// no more. What the player still has stays where it is.
TEST_F(Recovery, AnUndoThatCannotBeFinishedReportsWhatIsWhereAndSetsTheJournalAside) {
    const std::string backup = f.backupParent + "/" + newBackupName;
    struct Case {
        const char* name;
        std::function<void()> make;  // the folders as the killed run left them
        std::string records;
        std::string remaining;                    // how the one report begins
        std::vector<std::string> keptIn;          // where the player's entries are
        std::map<std::string, std::string> left;  // files that must still hold their bytes
        std::string undone;                       // an entry put back past the one that could not be
    };
    const Case cases[] = {
        {"the player's entry stands in both places",
         [&] {
             writeFile(backup + "/options.txt", "the player's options, moved");
             writeFile(f.game + "/options.txt", "written since by the game");
             ASSERT_EQ(rename((f.game + "/saves").c_str(), (backup + "/saves").c_str()), 0);
         },
         "backup\t@N\nmkdir\t@N\nmove\t@G/saves\t@N/saves\nmove\t@G/options.txt\t@N/options.txt\n",
         f.game + "/options.txt is in " + backup + "/options.txt (rename ",
         {backup},
         {{backup + "/options.txt", "the player's options, moved"},
          {f.game + "/options.txt", "written since by the game"}},
         f.game + "/saves"},
        // Copied to another disk, the copy then lost before the original was all gone: what is
        // left of the original is all the player has.
        {"a dropped folder whose copy is gone",
         [&] { writeFile(f.game + "/saves/world/level.dat", "what is left of the world"); },
         "backup\t@N\nmkdir\t@N\ncopy\t@G/saves\t@N/saves\ndrop\t@G/saves\t@N/saves\n",
         f.game + "/saves is in " + backup + "/saves (lstat ",
         {backup},
         {{f.game + "/saves/world/level.dat", "what is left of the world"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.reset();
        platform::fs::mkdirAll(backup, 0755);
        c.make();
        leave(text(header() + c.records));
        installer::Recovery r = recover();
        EXPECT_EQ(r.found, installer::Recovery::Found::notUndone);
        EXPECT_FALSE(r.triesAgain);
        ASSERT_EQ(r.remaining.size(), 1u);
        EXPECT_EQ(r.remaining[0].rfind(c.remaining, 0), 0u) << r.remaining[0];
        for (const auto& [path, bytes] : c.left) {
            if (exists(path))
                EXPECT_EQ(readFile(path), bytes) << path;
            else
                ADD_FAILURE() << path << " is gone";
        }
        if (!c.undone.empty()) {
            EXPECT_TRUE(exists(c.undone)) << "undone past the entry that could not be";
        }
        EXPECT_EQ(r.keptIn, c.keptIn);
        EXPECT_FALSE(r.setAsideAs.empty());
        EXPECT_FALSE(exists(installer::Journal::path(f.folders())));
    }
}

// The marks of an undo go after the whole records: a torn last record (a crash while writing it)
// is cut off before the first mark, so the journal that an unfinished undo leaves is trusted.
TEST_F(Recovery, MarksAfterATornRecordLeaveAJournalTheNextStartTrusts) {
    f.reset();
    platform::fs::mkdirAll(f.game + "/a", 0755);
    platform::fs::mkdirAll(f.game + "/b", 0755);
    leave(text(header() + "mkdir\t@G/a\nmkdir\t@G/b\n") + "mkdir\t" + f.game + "/c\t0123");
    std::optional<platform::FileLock> lock = installer::lockInstaller(f.folders());
    ASSERT_TRUE(lock.has_value());
    installer::Recovery r =
        installer::recoverJournal(f.folders(), *lock, [&](installer::Stage stage, size_t step) {
            if (stage == installer::Stage::undo && step == 0)
                throw platform::FsError("rmdir", f.game + "/b", EBUSY);
        });
    lock.reset();
    EXPECT_TRUE(r.triesAgain);
    EXPECT_FALSE(exists(f.game + "/a"));
    EXPECT_EQ(readFile(installer::Journal::path(f.folders())).find(f.game + "/c"), std::string::npos)
        << "the torn tail was cut off";
    r = recover();
    EXPECT_EQ(r.found, installer::Recovery::Found::restored) << r.reason;
    EXPECT_FALSE(exists(f.game + "/b"));
}

// A name may hold a tab, a line break or a "%": in every kind of record it comes back as it was,
// and the record stays one line of tab-separated fields.
TEST(JournalFormat, ANameWithATabOrALineBreakRoundTripsInEveryKindOfRecord) {
    const std::string name = "/home/p/.minecraft/mods/a\tb\nc%09d%.jar";
    for (const installer::journal::Definition& kind : installer::journal::definitions()) {
        SCOPED_TRACE(std::string(kind.name));
        installer::journal::Record r{kind.kind, std::vector<std::string>(kind.args.size(), name)};
        std::string line = installer::journal::encodeRecord(r);
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(static_cast<int>(std::count(line.begin(), line.end(), '\t')),
                  1 + static_cast<int>(r.args.size()));
        installer::journal::Parsed parsed = installer::journal::parse(line + line);
        EXPECT_EQ(parsed.damage, "");
        ASSERT_EQ(parsed.records.size(), 2u);
        EXPECT_EQ(parsed.records[1].kind, r.kind);
        EXPECT_EQ(parsed.records[1].args, r.args);
    }
}

// The journals that earlier versions left are read by these names and fields: they never change.
TEST(JournalFormat, EveryKindKeepsItsNameAndFieldsOnDisk) {
    using installer::journal::Kind;
    const struct {
        Kind kind;
        const char* name;
        size_t args;
    } kinds[] = {
        {Kind::header, "journal", 4},    {Kind::item, "item", 1},       {Kind::backup, "backup", 1},
        {Kind::restores, "restores", 1}, {Kind::mkdir, "mkdir", 1},     {Kind::move, "move", 2},
        {Kind::copy, "copy", 2},         {Kind::drop, "drop", 2},       {Kind::hold, "hold", 2},
        {Kind::place, "place", 3},       {Kind::moveBack, "return", 2}, {Kind::record, "record", 1},
        {Kind::undone, "undone", 1},     {Kind::commit, "commit", 0},   {Kind::copyBack, "copy-back", 2}};
    ASSERT_EQ(installer::journal::definitions().size(), std::size(kinds));
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const installer::journal::Definition& d = installer::journal::definition(k.kind);
        EXPECT_EQ(d.kind, k.kind);
        EXPECT_EQ(d.name, k.name);
        EXPECT_EQ(d.args.size(), k.args);
        ASSERT_EQ(installer::journal::find(k.name), &d);
        // A record of it written by hand, as an earlier version wrote it, is read back as that kind.
        installer::journal::Parsed parsed = installer::journal::parse(
            installer::journal::encodeLine(k.name, std::vector<std::string>(k.args, "/x")));
        ASSERT_EQ(parsed.records.size(), 1u) << parsed.damage;
        EXPECT_EQ(parsed.records[0].kind, k.kind);
    }
    EXPECT_EQ(installer::journal::find("unknown"), nullptr);
    EXPECT_EQ(installer::journal::parse(installer::journal::encodeLine("unknown", {})).damage,
              "line 1: unknown record \"unknown\"");
}

// The lock file is opened without following a link: one that leads elsewhere is refused and
// what it leads to is untouched.
TEST_F(Recovery, ALockFileThatIsALinkIsRefused) {
    f.reset();
    platform::fs::mkdirAll(f.state, 0700);
    ::unlink((f.state + "/lock").c_str());
    ASSERT_EQ(symlink((outside + "/letter.txt").c_str(), (f.state + "/lock").c_str()), 0);
    EXPECT_THROW(installer::lockInstaller(f.folders()), platform::Error);
    EXPECT_EQ(readFile(outside + "/letter.txt"), "the player's own letter");
    ::unlink((f.state + "/lock").c_str());
}

namespace {

// A small file system of its own (tmpfs), so that a run can fill it; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& at) : at_(at) {
        platform::fs::mkdirAll(at, 0755);
        mounted_ = std::system(("mount -t tmpfs -o size=2m tmpfs '" + at + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount '" + at_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }
    bool remount(const char* how) const {
        return std::system(("mount -o remount," + std::string(how) + " '" + at_ + "'").c_str()) == 0;
    }

private:
    std::string at_;
    bool mounted_ = false;
};

}  // namespace

// A disk that fills during placement, the journal and the state folder on it too: the undo
// deletes the partial file first, so it never needs more room than the run left, and the game
// folder is as it was, nothing left under a name of the run's. A read-only file system during
// the undo keeps the journal for the next start, which completes it.
TEST(RecoveryOnASmallDisk, AFullDiskIsUndoneAndAReadOnlyOneWaitsForTheNextStart) {
    ScratchDir s;
    SmallDisk disk(s / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    installer::Folders folders;  // no cache, no backups: the undo works within the game folder
    folders.game = s / "disk/.minecraft";
    folders.state = s / "disk/state";
    const std::string game = folders.game;
    platform::fs::mkdirAll(game + "/mods", 0755);
    for (int i = 0; i < 40; ++i)
        writeFile(game + "/mods/own-" + std::to_string(i) + ".jar", "the player's mod");
    writeFile(game + "/options.txt", "my options");
    const Tree before = testsupport::snapshotTree(game);
    // The lock is taken outside the small disk: a file open for writing would keep it from turning
    // read-only below.
    std::optional<platform::FileLock> lock = platform::FileLock::tryAcquire(s / "lock");
    ASSERT_TRUE(lock.has_value());
    const std::string big(256 << 10, 'x');
    auto run = [&](const installer::StepHook& hook) {
        installer::Journal journal(folders, {}, hook);
        journal.run([&] {
            journal.planRemove(game + "/mods");
            journal.planDirs(game + "/mods");
            std::vector<installer::PlannedFile> files;
            for (int i = 0; i < 1300; ++i)
                files.push_back(journal.planFile(game + "/mods/p-" + std::to_string(i) + ".jar"));
            journal.flush();
            journal.remove(game + "/mods");
            journal.makeDirs(game + "/mods", 0755);
            for (const installer::PlannedFile& p : files) {
                platform::fs::File out = journal.create(p);
                for (int k = 0; k < 16; ++k) out.writeAll(big.data(), big.size());
                journal.finish(p, out);
            }
        });
    };
    std::string failure;
    try {
        run({});
    } catch (const installer::UndoneFailure& e) {
        failure = e.what();
        EXPECT_TRUE(e.outcome().restored) << ::testing::PrintToString(e.outcome().remaining);
    }
    EXPECT_EQ(failure, "write " + game + "/mods/p-0.jar: no space left on device");
    EXPECT_EQ(testsupport::snapshotTree(game), before);
    EXPECT_EQ(testsupport::pemberoakEntries(game), std::vector<std::string>{});
    EXPECT_FALSE(exists(installer::Journal::path(folders)));

    // The file system turns read-only as the undo begins: nothing can be put back, the journal stays.
    try {
        run([&](installer::Stage stage, size_t step) {
            if (stage == installer::Stage::undo && step == 0) ASSERT_TRUE(disk.remount("ro"));
        });
    } catch (const installer::UndoneFailure& e) {
        EXPECT_FALSE(e.outcome().restored);
        EXPECT_FALSE(e.outcome().remaining.empty());
    }
    EXPECT_TRUE(exists(installer::Journal::path(folders)));
    {
        // Recovery itself, still read-only, keeps the journal and says it tries again.
        installer::Recovery r = installer::recoverJournal(folders, *lock);
        EXPECT_EQ(r.found, installer::Recovery::Found::notUndone);
        EXPECT_TRUE(r.triesAgain);
        EXPECT_TRUE(exists(installer::Journal::path(folders)));
    }
    ASSERT_TRUE(disk.remount("rw"));
    installer::Recovery r = installer::recoverJournal(folders, *lock);
    EXPECT_EQ(r.found, installer::Recovery::Found::restored) << ::testing::PrintToString(r.remaining);
    EXPECT_EQ(testsupport::snapshotTree(game), before);
    EXPECT_EQ(testsupport::pemberoakEntries(game), std::vector<std::string>{});
    EXPECT_FALSE(exists(installer::Journal::path(folders)));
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
         "start: the last installation into ~/.minecraft had been committed; it was completed (entries "
         "it "
         "held, deleted: 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.reset();
        platform::fs::mkdirAll(f.game + "/made-by-the-run", 0755);
        leave(text(c.journal));
        std::string log = platform::runlog::open(f.state, s_ / "home");
        EXPECT_EQ(recover().found, c.found);
        platform::runlog::close();
        EXPECT_NE(readFile(log).find(c.line), std::string::npos) << readFile(log);
    }
}
