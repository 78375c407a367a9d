// The lines of the credits screen about the cleaning: the dry run over real game folders, put in
// words in both languages for both states of the back-up box.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/scratch.h"
#include "ui/preview_text.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// The parent folders are made first, so a test can name a deep path without preparing it. The
// content matters to no test here, since the preview is judged by entries and names.
void file(const std::string& path, const std::string& content = "x") {
    platform::fs::mkdirAll(platform::parentPath(path), 0755);
    writeFile(path, content);
}

// mods (5 entries), config (3), Flan (2), saves (3), options.txt (1).
void usualGameFolder(const std::string& game) {
    // A folder counts as an entry along with what is in it. mods is 5: the folder, a.jar, b.jar,
    // sub and sub/c.jar. saves is 3: the folder, World1 and level.dat. A file added here changes
    // the numbers expected in several rows below.
    file(game + "/mods/a.jar");
    file(game + "/mods/b.jar");
    file(game + "/mods/sub/c.jar");
    file(game + "/config/x.cfg");
    file(game + "/config/keep.cfg");
    file(game + "/Flan/f.txt");
    file(game + "/saves/World1/level.dat");
    file(game + "/options.txt");
}

// The four states of a line: English and German, each with the box ticked and cleared.
struct Lines {
    // The rows fill this by position, so the order of the four strings must stay as it is.
    std::string enTicked, enCleared, deTicked, deCleared;
};

// For text that does not depend on the box, such as the line saying that nothing will be removed.
Lines same(const std::string& en, const std::string& de) { return {en, en, de, de}; }

// Rows are filled by position too. The defaults let most of them stop after the warning, but a row
// that needs extra must also spell out cap and linkedGameFolder before it.
struct Row {
    const char* name;
    std::vector<std::string> remove, ignore;
    Lines summary;
    Lines warning;  // empty strings: no warning line
    size_t cap = installer::previewCap;
    // Puts the real folder elsewhere and makes .minecraft a symbolic link to it.
    bool linkedGameFolder = false;
    // Adds to the finished game folder before the preview is taken. Rows without it leave the
    // function empty.
    std::function<void(const std::string& home, const std::string& game)> extra = nullptr;
};

// Compared exactly like any other warning, so previewText must return an empty string when none of
// the player's own data is affected.
const Lines noWarning = same("", "");

}  // namespace

TEST(PreviewText, SaysWhatInstallTakesInBothLanguagesForBothStatesOfTheBox) {
    // The warning follows what is taken, not which pattern took it: the star rows name worlds and
    // settings although neither is in the list. Shader packs are absent there because
    // usualGameFolder makes none. Where saves and options.txt are really kept, the warning is
    // empty.
    const Row rows[] = {
        {"patterns that match nothing",
         {"journeymap", "mods/*.zip"},
         {},
         same("Install will not remove anything from your game folder.",
              "Die Installation wird nichts aus deinem Minecraft-Ordner entfernen."),
         noWarning},
        {"a few folders",
         {"mods", "config", "Flan"},
         {},
         {"Install will move 10 entries into a backup: mods (5), config (3), Flan (2).",
          "Install will delete 10 entries: mods (5), config (3), Flan (2).",
          "Die Installation wird 10 Einträge in eine Sicherung verschieben: mods (5), config (3), Flan (2).",
          "Die Installation wird 10 Einträge löschen: mods (5), config (3), Flan (2)."},
         noWarning},
        {"a folder and its contents named together",
         {"config", "config/*"},
         {},
         {"Install will move 3 entries into a backup: config (3).",
          "Install will delete 3 entries: config (3).",
          "Die Installation wird 3 Einträge in eine Sicherung verschieben: config (3).",
          "Die Installation wird 3 Einträge löschen: config (3)."},
         noWarning},
        {"the Ignore list spares entries inside matched folders",
         {"config/*", "mods/*"},
         {"config/keep.cfg", "mods/sub"},
         {"Install will move 3 entries into a backup: mods (2), config (1).",
          "Install will delete 3 entries: mods (2), config (1).",
          "Die Installation wird 3 Einträge in eine Sicherung verschieben: mods (2), config (1).",
          "Die Installation wird 3 Einträge löschen: mods (2), config (1)."},
         noWarning},
        {"one entry",
         {"options.txt"},
         {},
         {"Install will move 1 entry into a backup: options.txt (1).",
          "Install will delete 1 entry: options.txt (1).",
          "Die Installation wird 1 Eintrag in eine Sicherung verschieben: options.txt (1).",
          "Die Installation wird 1 Eintrag löschen: options.txt (1)."},
         {"Warning: Your own data will be moved into the backup: settings (options.txt).",
          "Warning: Your own data will be deleted: settings (options.txt).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: Einstellungen (options.txt).",
          "Achtung: Deine eigenen Daten werden gelöscht: Einstellungen (options.txt)."}},
        {"a match on saves",
         {"saves/*", "mods"},
         {},
         {"Install will move 7 entries into a backup: mods (5), saves (2).",
          "Install will delete 7 entries: mods (5), saves (2).",
          "Die Installation wird 7 Einträge in eine Sicherung verschieben: mods (5), saves (2).",
          "Die Installation wird 7 Einträge löschen: mods (5), saves (2)."},
         {"Warning: Your own data will be moved into the backup: worlds (saves).",
          "Warning: Your own data will be deleted: worlds (saves).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: Welten (saves).",
          "Achtung: Deine eigenen Daten werden gelöscht: Welten (saves)."}},
        {"a star without Ignore entries takes the game folder itself",
         {"*"},
         {},
         {"Install will move everything in your game folder into a backup.",
          "Install will delete everything in your game folder.",
          "Die Installation wird alles in deinem Minecraft-Ordner in eine Sicherung verschieben.",
          "Die Installation wird alles in deinem Minecraft-Ordner löschen."},
         {"Warning: Your own data will be moved into the backup: the whole game folder, worlds (saves), "
          "settings "
          "(options.txt).",
          "Warning: Your own data will be deleted: the whole game folder, worlds (saves), settings "
          "(options.txt).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: der ganze Minecraft-Ordner, "
          "Welten "
          "(saves), Einstellungen (options.txt).",
          "Achtung: Deine eigenen Daten werden gelöscht: der ganze Minecraft-Ordner, Welten (saves), "
          "Einstellungen (options.txt)."}},
        // Cleaning takes the game folder as one entry before it would look at what it holds: the
        // Ignore entries go with it, and the lines say so instead of naming them as kept.
        {"a star with Ignore entries inside the game folder still takes all of it",
         {"*"},
         {"saves", "options.txt"},
         {"Install will move everything in your game folder into a backup.",
          "Install will delete everything in your game folder.",
          "Die Installation wird alles in deinem Minecraft-Ordner in eine Sicherung verschieben.",
          "Die Installation wird alles in deinem Minecraft-Ordner löschen."},
         {"Warning: Your own data will be moved into the backup: the whole game folder, worlds (saves), "
          "settings "
          "(options.txt).",
          "Warning: Your own data will be deleted: the whole game folder, worlds (saves), settings "
          "(options.txt).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: der ganze Minecraft-Ordner, "
          "Welten "
          "(saves), Einstellungen (options.txt).",
          "Achtung: Deine eigenen Daten werden gelöscht: der ganze Minecraft-Ordner, Welten (saves), "
          "Einstellungen (options.txt)."}},
        {"a star with the game folder itself ignored takes everything but the Ignore entries",
         {"*"},
         {".", "saves", "options.txt"},
         {"Install will move everything in your game folder except options.txt, saves into a backup.",
          "Install will delete everything in your game folder except options.txt, saves.",
          "Die Installation wird alles in deinem Minecraft-Ordner außer options.txt, saves in eine Sicherung "
          "verschieben.",
          "Die Installation wird alles in deinem Minecraft-Ordner außer options.txt, saves löschen."},
         noWarning},
        {"a game folder that is a link is looked at in the folder it names",
         {"mods/*", "Flan"},
         {"mods/b.jar"},
         {"Install will move 5 entries into a backup: mods (3), Flan (2).",
          "Install will delete 5 entries: mods (3), Flan (2).",
          "Die Installation wird 5 Einträge in eine Sicherung verschieben: mods (3), Flan (2).",
          "Die Installation wird 5 Einträge löschen: mods (3), Flan (2)."},
         noWarning,
         installer::previewCap,
         true},
        {"links inside are counted as links, never followed",
         {"shaderpacks", "mods/lib.jar"},
         {},
         {"Install will move 2 entries into a backup: mods (1), shaderpacks (1).",
          "Install will delete 2 entries: mods (1), shaderpacks (1).",
          "Die Installation wird 2 Einträge in eine Sicherung verschieben: mods (1), shaderpacks (1).",
          "Die Installation wird 2 Einträge löschen: mods (1), shaderpacks (1)."},
         {"Warning: Your own data will be moved into the backup: shader packs (shaderpacks).",
          "Warning: Your own data will be deleted: shader packs (shaderpacks).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: Shaderpakete (shaderpacks).",
          "Achtung: Deine eigenen Daten werden gelöscht: Shaderpakete (shaderpacks)."},
         installer::previewCap,
         false,
         [](const std::string& home, const std::string& game) {
             // The linked folder holds two files so that following the link would show:
             // shaderpacks would count more than the 1 expected. The targets lie outside the game
             // folder, where no pattern reaches them directly.
             file(home + "/outside/packs/p1.zip");
             file(home + "/outside/packs/p2.zip");
             file(home + "/outside/lib.jar");
             // ASSERT_EQ can be used here because the lambda returns nothing. shaderpacks is not
             // part of the usual folder, so the name is free for the link.
             ASSERT_EQ(symlink((home + "/outside/packs").c_str(), (game + "/shaderpacks").c_str()), 0);
             ASSERT_EQ(symlink((home + "/outside/lib.jar").c_str(), (game + "/mods/lib.jar").c_str()), 0);
         }},
        // Counting stops inside mods; saves, after it, is still looked at for the warning.
        {"past the cap",
         {"mods", "saves"},
         {},
         {"Install will move more than 3 entries into a backup: mods.",
          "Install will delete more than 3 entries: mods.",
          "Die Installation wird mehr als 3 Einträge in eine Sicherung verschieben: mods.",
          "Die Installation wird mehr als 3 Einträge löschen: mods."},
         {"Warning: Your own data will be moved into the backup: worlds (saves).",
          "Warning: Your own data will be deleted: worlds (saves).",
          "Achtung: Deine eigenen Daten werden in die Sicherung verschoben: Welten (saves).",
          "Achtung: Deine eigenen Daten werden gelöscht: Welten (saves)."},
         3},
    };
    // The table holds plain expected strings and needs no translations, so setting up the texts
    // can wait until here, before the first call to previewText.
    i18n::init();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory for each row, so that links or files made for one row cannot change the
        // counts of the next.
        ScratchDir home;
        std::string game = home / ".minecraft";
        if (row.linkedGameFolder) {
            // The real folder is made first, and not at .minecraft, because symlink fails if the
            // name of the link is already taken.
            usualGameFolder(home / "disk/minecraft");
            ASSERT_EQ(symlink("disk/minecraft", game.c_str()), 0);
        } else {
            usualGameFolder(game);
        }
        // An empty std::function tests as false, so rows without extra skip this. It has to run
        // after the folder is built, because one link goes into the existing mods folder, and
        // before previewClean, which would otherwise not see it.
        if (row.extra) row.extra(home.path(), game);
        // One dry run serves all four texts. Neither the language nor the state of the box is
        // passed to it, so the counts cannot differ between them.
        const installer::CleanPreview preview =
            installer::previewClean(game, row.remove, row.ignore, row.cap);
        // The two strings are references into row, which outlives this array within the loop body,
        // so nothing is copied.
        struct State {
            i18n::language lang;
            bool backup;
            const std::string& summary;
            const std::string& warning;
        } states[] = {
            {i18n::en, true, row.summary.enTicked, row.warning.enTicked},
            {i18n::en, false, row.summary.enCleared, row.warning.enCleared},
            {i18n::de, true, row.summary.deTicked, row.warning.deTicked},
            {i18n::de, false, row.summary.deCleared, row.warning.deCleared},
        };
        for (const State& s : states) {
            // The second trace adds to the row's name, so a failure tells which of the four texts
            // was wrong.
            SCOPED_TRACE(std::string(s.lang == i18n::en ? "English" : "German") +
                         (s.backup ? ", ticked" : ", cleared"));
            i18n::lang = s.lang;
            // The cap is passed again because the text prints it. With a cap of 3 and 5 entries in
            // mods, counting ends early and the line says "more than 3" and names mods without a
            // number. A different cap here would not fit the preview.
            installer::PreviewText text = installer::previewText(preview, s.backup, row.cap);
            EXPECT_EQ(text.summary, s.summary);
            EXPECT_EQ(text.warning, s.warning);
        }
    }
    i18n::lang = i18n::en;
}

TEST(PreviewText, AMissingGameFolderLosesNothing) {
    i18n::init();
    i18n::lang = i18n::en;
    ScratchDir home;
    // .minecraft is never created in the scratch directory. The call has to return an empty
    // preview and not throw, since this is the normal state before the game has first been
    // started.
    installer::CleanPreview preview = installer::previewClean(home / ".minecraft", {"*", "mods"}, {}, 10);
    EXPECT_EQ(preview.total, 0u);
    // The star alone must not set this: there is no folder to take whole, and the text would
    // otherwise speak of everything in it.
    EXPECT_FALSE(preview.wholeFolder);
    // The cap is left to its default here. With a total of 0 the count cannot exceed it, so it
    // need not match the 10 given above.
    EXPECT_EQ(installer::previewText(preview, false).summary,
              "Install will not remove anything from your game folder.");
    EXPECT_EQ(installer::previewText(preview, false).warning, "");
}

TEST(PreviewText, APatternFailureIsSaidInBothLanguages) {
    i18n::init();
    ScratchDir home;
    // Gives the second pattern something to match, so the failure comes from "[" and not from an
    // empty folder.
    file(home / ".minecraft/mods/a.jar");
    // Stays empty if nothing is thrown, so the comparison after the catch also fails when the bad
    // pattern is accepted.
    std::string why;
    try {
        // "[" opens a character class that is never closed. One such pattern fails the whole
        // preview, although "mods" beside it is valid: the call throws and gives no partial
        // result.
        installer::previewClean(home / ".minecraft", {"[", "mods"}, {}, 10);
    } catch (const platform::Error& e) {
        why = e.what();
    }
    EXPECT_EQ(why, "syntax error in pattern");
    i18n::lang = i18n::en;
    // The reason is appended as it stands. Only the sentence around it is translated, so the
    // German text below ends in the same English words.
    EXPECT_EQ(
        installer::previewFailedText(why).summary,
        "What Install will remove from your game folder could not be worked out: syntax error in pattern");
    i18n::lang = i18n::de;
    EXPECT_EQ(
        installer::previewFailedText(why).summary,
        "Was die Installation aus deinem Minecraft-Ordner entfernen wird, konnte nicht ermittelt werden: "
        "syntax error in pattern");
    // The language is shared by all tests in the process, so it is put back to English at the end.
    i18n::lang = i18n::en;
}
