// Putting the last installation back: the confirmation screen's button, its work and the screen
// that says what was put back.
#include "engine/restore.h"

#include <QDateTime>
#include <QLocale>
#include <QProgressBar>
#include <string>
#include <vector>

#include "engine/backup_folder.h"
#include "engine/folders.h"
#include "i18n/main.h"
#include "platform/path.h"
#include "platform/run_log.h"
#include "ui/process_values.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace installer {

namespace {

// The date and time of a backup folder's name (minecraft-backup-YYYY-MM-DD-hh-mm-ss) in the
// player's language; the name itself when it is not one.
std::string backupDate(const std::string& folder) {
    const std::string stamp = backup_folder::stampOf(folder);
    QDateTime when = QDateTime::fromString(qs(stamp), "yyyy-MM-dd-HH-mm-ss");
    if (stamp.empty() || !when.isValid()) return platform::baseName(folder);
    QLocale locale(i18n::lang == i18n::de ? QLocale::German : QLocale::English, QLocale::AnyTerritory);
    return locale.toString(when, QLocale::ShortFormat).toStdString();
}

// A folder's path the player may copy: selectable.
QLabel* pathLabel(const std::string& path) {
    QLabel* label = plainLabel(path);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

void restored(const RestoreOutcome& outcome) {
    platform::runlog::write("installed", true);
    std::string doneText = i18n::Localise(i18n::Done);
    std::string fromText = i18n::Fill(i18n::Localise(i18n::RestoredFrom),
                                      {std::to_string(outcome.putBack), std::to_string(outcome.takenAway)});
    std::string changedText =
        i18n::Fill(i18n::Localise(i18n::ChangedKeptIn), {std::to_string(outcome.changed.size())});
    std::string forgeText = i18n::Localise(i18n::ForgeStays);
    std::string exitText = i18n::Localise(i18n::Exit);
    showScreen([=](int id) {
        auto* box = new QWidget;
        auto* vb = column(box);
        vb->addWidget(plainLabel(doneText));
        vb->addWidget(plainLabel(fromText));
        vb->addWidget(pathLabel(outcome.from));
        if (!outcome.backupDir.empty()) {
            vb->addWidget(plainLabel(changedText));
            QLabel* path = pathLabel(outcome.backupDir);
            path->setObjectName("backupFolder");
            vb->addWidget(path);
        }
        vb->addWidget(plainLabel(forgeText));
        QPushButton* exitButton = screenButton(exitText, id, true, [] { onMain([] { a->quit(); }); });
        vb->addWidget(exitButton);
        return Screen{box, exitButton, exitButton, exitButton};
    });
}

void restore() {
    std::string heading = i18n::Localise(i18n::Restoring) + "...";
    showScreen(
        [heading](int) {
            auto* box = new QWidget;
            auto* vb = column(box);
            QLabel* title = plainLabel(heading);
            title->setFocusPolicy(Qt::StrongFocus);
            auto* bar = new QProgressBar;
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setAccessibleName(qs(heading));
            vb->addWidget(title);
            vb->addWidget(bar);
            return Screen{box, title};
        },
        Fit::content);
    platform::runlog::write("restore: the last installation");
    withErrorCapture([] { restored(restoreLast(processFolders(), {}, windowStopToken())); });
}

}  // namespace

QPushButton* restoreButton(int screen) {
    std::optional<std::string> backupDir = restorableBackup(processFolders());
    if (!backupDir) return nullptr;
    QPushButton* button =
        screenButton(i18n::Fill(i18n::Localise(i18n::RestoreInstallation), {backupDate(*backupDir)}), screen,
                     true, restore);
    button->setObjectName("restore");
    return button;
}

}  // namespace installer
