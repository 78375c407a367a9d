// What the confirmation screen says about an earlier installation, in both languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/folders.h"
#include "i18n/main.h"
#include "support/process_values.h"
#include "ui/notice.h"

namespace {

using Found = installer::Recovery::Found;

// Builds one Recovery from the fields the table below varies. It has no parameter for triesAgain,
// so that flag keeps its default unless a case sets it afterwards. The strings and the vector come
// in by value and are moved on, so callers can pass literals or temporaries.
installer::Recovery found(Found what, std::vector<std::string> keptIn, std::string setAside,
                          std::string reason = "") {
    installer::Recovery r;
    r.found = what;
    r.keptIn = std::move(keptIn);
    r.setAsideAs = std::move(setAside);
    r.reason = std::move(reason);
    return r;
}

}  // namespace

TEST(RecoveryNotice, SaysWhatHappenedWhereTheEntriesAreAndThatThePlayerCanGoOn) {
    testsupport::SavedProcessValues saved;
    // The last case's Recovery holds no path, yet its expected text names stateDir +
    // "/install-journal", so the notice depends on this global. It has to be set before the table
    // is built, because aside and the expected lines read it there, and it has to stay the same
    // until the loop has run.
    installer::stateDir = "/home/p/.local/state/pemberoak-modpack-installer";
    const std::string aside = installer::stateDir + "/install-journal.set-aside-2026-12-15-10-00-00";
    // english and german hold the whole notice, one string per line. The vectors are compared
    // entire, so a missing, extra or reordered line fails, and an empty vector means that the
    // notice has no lines at all.
    struct Case {
        const char* name;
        installer::Recovery recovery;
        std::vector<std::string> english, german;
    };
    // What follows the first line depends on the record. With a path in setAsideAs the notice
    // names it and adds that installing works as usual. With an empty path and triesAgain set, it
    // says that the installer keeps the record and tries again. With an empty path for an
    // untrusted record, it asks the player to move the file. Entries in keptIn are joined by ", "
    // within the first line.
    const Case cases[] = {
        {"nothing to say", found(Found::nothing, {}, ""), {}, {}},
        {"undone at the start",
         found(Found::restored, {}, ""),
         {"Your last installation was interrupted; the game folder was put back as it was."},
         {"Deine letzte Installation wurde unterbrochen; der Minecraft-Ordner wurde wiederhergestellt, wie "
          "er war."}},
        {"completed at the start",
         found(Found::completed, {}, ""),
         {"Your last installation was interrupted as it ended; it was completed."},
         {"Deine letzte Installation wurde kurz vor ihrem Ende unterbrochen; sie wurde abgeschlossen."}},
        {"not undone",
         found(Found::notUndone, {"/home/p/.minecraft/.pemberoak-holding-x", "/home/p/.local/share/b"},
               aside),
         {"An earlier installation was interrupted and could not be undone. What it took out of your game "
          "folder is kept in: /home/p/.minecraft/.pemberoak-holding-x, /home/p/.local/share/b.",
          "The record was set aside as " + aside + ".", "You can install as usual."},
         {"Eine frühere Installation wurde unterbrochen und konnte nicht rückgängig gemacht werden. Was sie "
          "aus "
          "deinem Minecraft-Ordner genommen hat, liegt in: /home/p/.minecraft/.pemberoak-holding-x, "
          "/home/p/.local/share/b.",
          "Das Protokoll wurde als " + aside + " beiseitegelegt.", "Du kannst wie gewohnt installieren."}},
        {"not completed: held entries left",
         found(Found::notCompleted, {"/home/p/.minecraft/.pemberoak-holding-x"}, aside),
         {"An earlier installation was completed, but what it took out of your game folder could not be "
          "deleted. You may delete it yourself: /home/p/.minecraft/.pemberoak-holding-x.",
          "The record was set aside as " + aside + ".", "You can install as usual."},
         {"Eine frühere Installation wurde abgeschlossen, aber was sie aus deinem Minecraft-Ordner genommen "
          "hat, "
          "konnte nicht gelöscht werden. Du kannst es selbst löschen: "
          "/home/p/.minecraft/.pemberoak-holding-x.",
          "Das Protokoll wurde als " + aside + " beiseitegelegt.", "Du kannst wie gewohnt installieren."}},
        {"not undone yet: kept for the next start",
         [] {
             // A lambda called on the spot lets this case set a flag that found() does not take.
             // The empty set-aside path belongs with it: the record stays where it is for the next
             // start, so there is no new name to report.
             installer::Recovery r = found(Found::notUndone, {"/home/p/.local/share/b"}, "");
             r.triesAgain = true;
             return r;
         }(),
         {"An earlier installation was interrupted and could not be undone. What it took out of your game "
          "folder is kept in: /home/p/.local/share/b.",
          "What stopped it may pass (a full disk, for example): the installer tries again when it is next "
          "started, and until then keeps its record."},
         {"Eine frühere Installation wurde unterbrochen und konnte nicht rückgängig gemacht werden. Was sie "
          "aus deinem Minecraft-Ordner genommen hat, liegt in: /home/p/.local/share/b.",
          "Was sie aufgehalten hat, kann vorübergehen (etwa ein voller Datenträger): Der Installer versucht "
          "es beim nächsten Start erneut und behält bis dahin sein Protokoll."}},
        {"untrusted, and it could not be moved",
         found(Found::untrusted, {}, "", "its mode is 0644, not 0600"),
         {"A record of an earlier installation was found that the installer does not trust (its mode is "
          "0644, not 0600), so nothing was done with it.",
          "The record could not be moved out of the way; move " + installer::stateDir +
              "/install-journal elsewhere before installing."},
         {"Es wurde ein Protokoll einer früheren Installation gefunden, dem der Installer nicht vertraut "
          "(its "
          "mode is 0644, not 0600); es wurde nicht ausgeführt.",
          "Das Protokoll konnte nicht beiseitegelegt werden; verschiebe " + installer::stateDir +
              "/install-journal an einen anderen Ort, bevor du installierst."}},
    };
    i18n::init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The language is a global that recoveryNotice reads when it is called, so it is set
        // before each call. The same Recovery serves both languages, which shows that it carries
        // no translated text.
        i18n::lang = i18n::en;
        EXPECT_EQ(installer::recoveryNotice(c.recovery), c.english);
        i18n::lang = i18n::de;
        EXPECT_EQ(installer::recoveryNotice(c.recovery), c.german);
    }
    // EXPECT_EQ lets the test go on after a mismatch, so this is reached even when a case has
    // failed, and the language does not stay German for whatever runs next in this process.
    i18n::lang = i18n::en;
}
