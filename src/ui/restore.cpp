// Putting the last installation back: the confirmation screen's button, the screen that says by
// name what Restore will do before anything changes, its work and the screen that says what was
// put back.
#include "engine/restore.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/backup_folder.h"
#include "engine/folders.h"
#include "i18n/main.h"
#include "platform/path.h"
#include "platform/run_log.h"
#include "ui/outcome_text.h"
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
    std::string fromText = restoredSummary(outcome);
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

// One list of the preview: its heading with the count, then the names one a line.
struct NamedList {
    std::string heading;
    std::vector<std::string> names;
};

// The preview's lists in one scrolling area as wide as a line, never taller than a third of the
// screen: a long list scrolls and the window stays on the screen.
QScrollArea* namedLists(const std::vector<NamedList>& lists, const std::string& accessibleName) {
    auto* inner = new QWidget;
    auto* vb = new QVBoxLayout(inner);
    auto* area = new QScrollArea;
    // The headings wrap within the area (a long one in German, say); only a path longer than a
    // line scrolls sideways.
    QMargins margins = vb->contentsMargins();
    int scrollBar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int room = lineWidth() - 2 * area->frameWidth() - scrollBar - margins.left() - margins.right();
    for (const NamedList& list : lists) {
        if (list.names.empty()) continue;
        QLabel* heading = plainLabel(list.heading);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        heading->setWordWrap(true);
        heading->setFixedWidth(room);
        heading->setMinimumHeight(heading->heightForWidth(room));
        vb->addWidget(heading);
        std::string names;
        for (const std::string& name : list.names) names += (names.empty() ? "" : "\n") + name;
        QLabel* named = plainLabel(names);
        named->setObjectName("names");
        named->setTextInteractionFlags(Qt::TextSelectableByMouse);
        vb->addWidget(named);
    }
    vb->addStretch(1);
    area->setObjectName("restoreLists");
    area->setAccessibleName(qs(accessibleName));
    area->setWidget(inner);
    area->setWidgetResizable(true);
    area->setFixedWidth(lineWidth());
    QScreen* screen = w ? w->screen() : nullptr;
    int most = screen ? std::max(120, std::min(300, screen->availableGeometry().height() / 3)) : 300;
    int height = inner->sizeHint().height() + 2 * area->frameWidth();
    if (inner->sizeHint().width() > room + margins.left() + margins.right()) height += scrollBar;
    area->setFixedHeight(std::min(most, height));
    return area;
}

// What Restore will do, read from the game folder on the event thread; the confirmation screen's
// Restore leads here, and nothing changes before this screen's own Restore is pressed.
void previewRestoring() {
    platform::runlog::write("restore: what it would do");
    withErrorCapture([] {
        RestorePreview preview = previewRestore(processFolders(), windowStopToken());
        std::string what = i18n::Fill(i18n::Localise(i18n::RestoreWhat), {backupDate(preview.from)});
        auto counted = [](i18n::text heading, const std::vector<std::string>& names) {
            return NamedList{i18n::Fill(i18n::Localise(heading), {std::to_string(names.size())}), names};
        };
        std::vector<NamedList> lists{counted(i18n::RestorePutsBack, preview.putBack),
                                     counted(i18n::RestoreTakesAway, preview.takenAway),
                                     counted(i18n::RestoreKeeps, preview.kept)};
        std::string nothingYet = i18n::Localise(i18n::RestoreNothingYet);
        std::string restoreText = i18n::Localise(i18n::Restore);
        std::string backText = i18n::Localise(i18n::Back);
        std::string from = preview.from;
        showScreen(
            [=](int id) {
                auto* box = new QWidget;
                auto* vb = column(box);
                vb->addWidget(fittedLabel(what));
                QLabel* path = fittedLabel(from);
                path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                vb->addWidget(path);
                vb->addWidget(namedLists(lists, what));
                vb->addWidget(fittedLabel(nothingYet));
                QPushButton* restoreNow = screenButton(restoreText, id, true, restore);
                restoreNow->setObjectName("restoreNow");
                // Back is the screen's default: Enter and Escape lead back, never into Restore.
                QPushButton* back = screenButton(backText, id, true, [] { prompt(); });
                back->setObjectName("back");
                back->setDefault(true);
                vb->addWidget(restoreNow);
                vb->addWidget(back);
                return Screen{box, back, back, back};
            },
            Fit::content);
    });
}

}  // namespace

QPushButton* restoreButton(int screen) {
    std::optional<std::string> backupDir = restorableBackup(processFolders());
    if (!backupDir) return nullptr;
    QPushButton* button =
        screenButton(i18n::Fill(i18n::Localise(i18n::RestoreInstallation), {backupDate(*backupDir)}), screen,
                     true, previewRestoring);
    button->setObjectName("restore");
    return button;
}

}  // namespace installer
