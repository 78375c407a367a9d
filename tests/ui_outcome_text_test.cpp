// What an installation over an earlier one changes, in words, before and after Install, in both
// languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/main.h"
#include "ui/outcome_text.h"

namespace {

// One row of expected texts per language. update and updateDeleted are for the same plan and
// differ only in what becomes of the player's own files, moved into a backup or deleted. done and
// doneUnchanged are single lines out of doneLines, not its whole result.
struct Lang {
    i18n::language lang;
    const char* upToDate;
    const char* update;
    const char* updateDeleted;
    const char* done;
    const char* doneUnchanged;
};

// The numbers in these texts come from the values the test below fills in, so the two must be
// changed together.
const Lang langs[] = {
    {i18n::en, "Your game folder already has this pack.",
     "Update: files changed: 2, added: 1, removed: 1. Files you added yourself or changed that will be moved "
     "into a backup (7): mods/a.jar, mods/b.jar, mods/c.jar, mods/d.jar, mods/e.jar, and 2 more",
     "Update: files changed: 2, added: 1, removed: 1. Files you added yourself or changed that will be "
     "deleted "
     "(7): mods/a.jar, mods/b.jar, mods/c.jar, mods/d.jar, mods/e.jar, and 2 more",
     "Files updated: 2, added: 1, removed: 1.",
     "Your game folder already had this pack: nothing was changed."},
    {i18n::de, "Dein Minecraft-Ordner hat dieses Paket schon.",
     "Aktualisierung: Dateien geändert: 2, hinzugefügt: 1, entfernt: 1. Dateien, die du selbst hinzugefügt "
     "oder "
     "geändert hast und die in eine Sicherung verschoben werden (7): mods/a.jar, mods/b.jar, mods/c.jar, "
     "mods/d.jar, mods/e.jar, und 2 weitere",
     "Aktualisierung: Dateien geändert: 2, hinzugefügt: 1, entfernt: 1. Dateien, die du selbst hinzugefügt "
     "oder "
     "geändert hast und die gelöscht werden (7): mods/a.jar, mods/b.jar, mods/c.jar, mods/d.jar, mods/e.jar, "
     "und "
     "2 weitere",
     "Dateien aktualisiert: 2, hinzugefügt: 1, entfernt: 1.",
     "Dein Minecraft-Ordner hatte dieses Paket schon: nichts wurde geändert."},
};

TEST(OutcomeText, SaysWhatChangesBeforeAndAfterInBothLanguages) {
    i18n::init();
    const i18n::language was = i18n::lang;
    for (const Lang& l : langs) {
        SCOPED_TRACE(i18n::languageTag(l.lang));
        i18n::lang = l.lang;
        // An earlier record with no change counted is what makes the summary say that the pack is
        // already there. The other counts and lists are left at their defaults, and the 5
        // unchanged files are not mentioned in the text.
        installer::UpdatePlan same;
        same.hadRecord = true;
        same.unchanged = 5;
        EXPECT_EQ(installer::updateSummary(same, true), l.upToDate);

        installer::UpdatePlan update;
        update.hadRecord = true;
        update.updated = 2;
        update.added = 1;
        update.removed = 1;
        // This path does not appear in the expected line, which shows removals as a number only.
        // The files listed by name come from own.
        update.going = {"/g/mods/x"};
        // Seven names are two more than the line spells out: a to e are listed, f and g become
        // "and 2 more", and the bracket still gives the full 7.
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
            update.own.push_back(std::string("mods/") + name + ".jar");
        // The second argument picks the wording: true for a move into a backup, false for
        // deletion. The counts stay the same.
        EXPECT_EQ(installer::updateSummary(update, true), l.update);
        EXPECT_EQ(installer::updateSummary(update, false), l.updateDeleted);
        // A first installation (no record) keeps the line that says what cleaning takes.
        update.hadRecord = false;
        EXPECT_EQ(installer::updateSummary(update, true), "");

        // The values are matched to members by position, so a change in the order of
        // InstallOutcome's members shifts them. The texts below show the first three as updated,
        // added and removed, and the last as a size.
        installer::InstallOutcome outcome{
            2, 1, 1, 5, {}, false, "/home/p/.local/share/minecraft-backup-x", 1500000};
        std::vector<std::string> lines = installer::doneLines(outcome);
        // An ASSERT, because lines[1] and lines[2] are read next and would be out of bounds in a
        // shorter vector.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], l.done);
        // Sizes are in decimal units: 1500000 / 1000000 is 1.5, where 1024 * 1024 would give about
        // 1.4. The decimal sign follows the language. The rest of the line is left open and is
        // printed if the check fails.
        EXPECT_NE(lines[2].find(i18n::lang == i18n::de ? "1,5 MB" : "1.5 MB"), std::string::npos) << lines[2];
        // With upToDate set, the result is exactly two lines: the localised Done heading and the
        // sentence that nothing was changed. No counts and no backup line follow.
        installer::InstallOutcome unchanged;
        unchanged.upToDate = true;
        EXPECT_EQ(installer::doneLines(unchanged),
                  (std::vector<std::string>{i18n::Localise(i18n::Done), l.doneUnchanged}));
    }
    i18n::lang = was;
}

// After Restore: the entries put back come first, the files taken away second, in both languages.
TEST(OutcomeText, RestoreSaysWhatCameBackAndWhatWent) {
    i18n::init();
    const i18n::language was = i18n::lang;
    installer::RestoreOutcome outcome;
    // The two counts differ so that each can be recognised in the text by its digit.
    outcome.putBack = 3;
    outcome.takenAway = 5;
    i18n::lang = i18n::en;
    EXPECT_EQ(installer::restoredSummary(outcome),
              "Entries put back: 3; files of that installation taken away: 5. From the backup folder:");
    i18n::lang = i18n::de;
    const std::string de = installer::restoredSummary(outcome);
    // Only the order is checked in German, not the wording. If the 3 were absent, find would
    // return npos, the largest value, and the comparison would fail.
    EXPECT_LT(de.find('3'), de.find('5')) << de;
    i18n::lang = was;
}

}  // namespace
