#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install_record.h"
#include "engine/resources.h"
#include "engine/update_plan.h"
#include "i18n/main.h"
#include "platform/run_log.h"
#include "platform/url.h"
#include "ui/failure_lines.h"
#include "ui/outcome_text.h"
#include "ui/preview_text.h"
#include "ui/process_values.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace installer {

namespace {

struct CreditRow {
    std::string text;
    std::string website;
};

// Asks the desktop to open the address with its default handler, without waiting for it.
void openWebsite(const std::string& address) {
    QProcess::startDetached("xdg-open", {QString::fromStdString(address)});
}

// What a screen reader finds for a website link: a link named by its text and described by its
// address, which its press action opens.
class WebsiteLinkAccessible : public QAccessibleWidget {
public:
    explicit WebsiteLinkAccessible(QLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            emit static_cast<QLabel*>(widget())->linkActivated("#");
        else
            QAccessibleWidget::doAction(name);
    }
};

// A website link is one stop of Tab, and Enter or Space opens it. (Qt's own keyboard access to
// a label's links takes two stops of Tab per link, the first of which does nothing on Enter.)
class LinkKeys : public QObject {
public:
    explicit LinkKeys(QLabel* link) : QObject(link), link_(link) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        emit link_->linkActivated("#");
        return true;
    }

private:
    QLabel* link_;
};

QAccessibleInterface* websiteLinkAccessible(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (label && label->objectName() == "website") return new WebsiteLinkAccessible(label);
    return nullptr;
}

// The lines about the cleaning on the credits screen shown last, for both states of the box.
// Main thread only.
struct CleaningLines {
    PreviewText withBackup, withoutBackup;
    QPointer<QLabel> summary;
    QPointer<QWidget> warning;
    QPointer<QLabel> warningText;
};
CleaningLines cleaningLines;

// The credits list shown last: a download begun for Install that failed already is told below
// it. Main thread only.
QPointer<QScrollArea> shownList;

// Gives a wrapped label of fixed width its text and the height that text takes: the window's
// size follows its screen's minimum size, which knows nothing of wrapping.
void setWrappedText(QLabel* label, const std::string& text) {
    label->setText(qs(text));
    label->setAccessibleName(qs(text));
    label->setMinimumHeight(label->heightForWidth(label->minimumWidth()));
}

// Shows the lines for the box ticked (backup) or cleared.
void showCleaningLines(bool backup) {
    const PreviewText& text = backup ? cleaningLines.withBackup : cleaningLines.withoutBackup;
    if (cleaningLines.summary) setWrappedText(cleaningLines.summary, text.summary);
    if (cleaningLines.warning) {
        setWrappedText(cleaningLines.warningText, text.warning);
        cleaningLines.warning->setVisible(!text.warning.empty());
    }
}

// A line that wraps at the width of the credits list.
QLabel* wrappedLabel(const std::string& text) {
    QLabel* label = plainLabel(text);
    label->setWordWrap(true);
    label->setFixedWidth(600);
    return label;
}

// A website link of a credits row: one stop of Tab, named for a screen reader, opening address.
QLabel* websiteLink(const std::string& websiteText, const std::string& address) {
    // Named before it has a text: a screen reader's first look at it must find the link.
    auto* link = new QLabel;
    link->setObjectName("website");
    link->setTextFormat(Qt::RichText);
    link->setText(QString("<a href=\"#\">%1</a>").arg(qs(websiteText).toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    link->setFocusPolicy(Qt::StrongFocus);
    link->installEventFilter(new LinkKeys(link));
    // Without keyboard access to its text, the label draws no focus of its own.
    link->setStyleSheet(
        "QLabel { border: 1px solid transparent; }"
        "QLabel:focus { border: 1px dotted palette(text); }");
    link->setCursor(Qt::PointingHandCursor);
    // What the player sees or hears of the address leaves out its secrets; a press opens it whole.
    QString shown = qs(platform::redactedUrl(address));
    link->setToolTip(shown);
    link->setProperty("address", qs(address));
    link->setAccessibleName(qs(websiteText));
    link->setAccessibleDescription(shown);
    QObject::connect(link, &QLabel::linkActivated, [address](const QString&) { openWebsite(address); });
    return link;
}

// text in at most two lines of width (broken between words, or anywhere in a word longer than a
// line), the second ending in "…" when the text needs more.
QString fittedText(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join('\n');
}

// A row's text: whatever the author wrote, it fits beside its link, so that no link lies beyond
// the list's right edge. What is cut off stays whole in its tooltip and accessible name.
QLabel* rowLabel(const std::string& text, int width) {
    QLabel* label = plainLabel("");
    QString whole = qs(text);
    QString shown = fittedText(whole, label->font(), width);
    label->setText(shown);
    label->setAccessibleName(whole);
    if (shown != whole) label->setToolTip(whole);
    return label;
}

// The credits list: it keeps exactly 600 x 300 at every window size and scrolls up and down;
// every row fits its width.
QScrollArea* creditsList(const std::vector<CreditRow>& rows, const std::string& heading,
                         const std::string& websiteText) {
    auto* inner = new QWidget;
    auto* list = new QVBoxLayout(inner);
    auto* sc = new QScrollArea;
    // The room a row's text has: the list's width less its frame, its scroll bar, the rows' margins
    // and the link beside it.
    QLabel* measure = websiteLink(websiteText, "");
    int linkWidth = measure->sizeHint().width();
    delete measure;
    QMargins margins = list->contentsMargins();
    int room = 600 - 2 * sc->frameWidth() - sc->style()->pixelMetric(QStyle::PM_ScrollBarExtent) -
               margins.left() - margins.right();
    // A row's layout has no spacing of its own until it is placed: the style's is the one it takes.
    int gap = std::max(0, sc->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    for (const CreditRow& row : rows) {
        auto* line = new QHBoxLayout;
        bool linked = !row.website.empty();
        int width = linked ? room - linkWidth - gap : room;
        line->addWidget(rowLabel(row.text, std::max(100, width)));
        if (linked) line->addWidget(websiteLink(websiteText, row.website));
        line->addStretch(1);
        list->addLayout(line);
    }
    list->addStretch(1);
    sc->setObjectName("credits");
    sc->setAccessibleName(qs(heading));
    sc->setWidget(inner);
    sc->setWidgetResizable(true);
    sc->setFixedSize(600, 300);
    return sc;
}

// The player's own data that goes (whatever the box says): a line of its own, marked as a
// warning. Its text is set by showCleaningLines.
QWidget* ownDataWarning(const std::string& warningName) {
    auto* warning = new QWidget;
    warning->setObjectName("ownDataWarning");
    auto* warningLine = new QHBoxLayout(warning);
    warningLine->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    int side = icon->style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(icon->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    icon->setAccessibleName(qs(warningName));
    QLabel* warningText = plainLabel("");
    warningText->setWordWrap(true);
    warningText->setFixedWidth(600 - side - warningLine->spacing());
    warningText->setAccessibleDescription(qs(warningName));
    warningText->setStyleSheet("QLabel { font-weight: bold; }");
    warningLine->addWidget(icon, 0, Qt::AlignTop);
    warningLine->addWidget(warningText);
    warningLine->addStretch(1);
    cleaningLines.warning = warning;
    cleaningLines.warningText = warningText;
    return warning;
}

// The credits of the description's items, one row each.
std::vector<CreditRow> creditRows(const description& desc) {
    std::vector<CreditRow> rows;
    for (const resource& res : desc.Resources) {
        if (!res.Credits) continue;
        const credits& c = *res.Credits;
        platform::parseLink(c.Website);  // the link's target stays as written
        // What the author left empty is left out with its word: "Foo by Bar", "Foo 1.0", "Foo".
        std::string text;
        auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
        if (!c.Name.empty()) add(c.Name);
        if (!c.Version.empty()) add(c.Version);
        if (!c.Author.empty()) add(i18n::Localise(i18n::By) + " " + c.Author);
        rows.push_back({text, c.Website});
    }
    return rows;
}

}  // namespace

void backupChanged() {
    bool on = backup;
    onMain([on] { showCleaningLines(on); });
}

void showDownloadFailure(std::exception_ptr failure) {
    FailureLines said = failureLines(failure);
    std::string text = i18n::Localise(i18n::Error) + ": " + said.message;
    for (const std::string& line : said.lines) text += "\n" + line;
    text += "\n" + i18n::Localise(i18n::InstallTriesAgain);
    platform::runlog::write("shown with the credits: " + said.message);
    onMain([text] {
        // Made at the first failure, so that a screen without one holds nothing more; the first
        // failure stays, as it is the one Install meets first.
        if (!shownList || shownList->parentWidget()->findChild<QLabel*>("downloadFailure")) return;
        auto* box = qobject_cast<QVBoxLayout*>(shownList->parentWidget()->layout());
        if (!box) return;
        QLabel* line = fittedLabel("");
        line->setObjectName("downloadFailure");
        setWrappedText(line, text);
        box->insertWidget(box->indexOf(shownList) + 1, line);
    });
}

void showCredits() {
    // Everything that can fail happens here, before the screen is replaced.
    std::vector<CreditRow> rows = creditRows(resourceDescription);
    std::string heading = i18n::Localise(i18n::Credits) + ":";
    std::string websiteText = i18n::Localise(i18n::Website);
    std::string installText = i18n::Localise(i18n::Install);
    // What Install will take, worked out here on the event thread, reading only.
    PreviewText withBackup, withoutBackup;
    try {
        CleanPreview preview =
            previewClean(minecraftDir, resourceDescription.Remove, resourceDescription.Ignore, previewCap);
        // The counts come from the plan that Install carries out, against the last installation's record.
        InstallInputs inputs = processInputs(windowSources().jvmDir);
        UpdatePlan plan = planUpdate(inputs, currentInstallRecord(inputs.folders));
        countFromPlan(preview, plan, inputs.folders.game);
        withBackup = previewText(preview, true);
        withoutBackup = previewText(preview, false);
        if (std::string line = updateSummary(plan, true); !line.empty()) withBackup.summary = line;
        if (std::string line = updateSummary(plan, false); !line.empty()) withoutBackup.summary = line;
    } catch (const std::exception& e) {
        // Cleaning itself will meet the same failure and say so; the credits are still shown.
        withBackup = withoutBackup = previewFailedText(e.what());
    }
    std::string warningName = i18n::Localise(i18n::Warning);
    bool backupNow = backup;

    showScreen([=](int id) {
        static std::once_flag linkAccessibility;
        std::call_once(linkAccessibility, [] { QAccessible::installFactory(websiteLinkAccessible); });
        auto* box = new QWidget;
        auto* vb = column(box);
        vb->addWidget(plainLabel(heading));
        shownList = creditsList(rows, heading, websiteText);
        vb->addWidget(shownList, 0, Qt::AlignLeft);

        QLabel* summary = wrappedLabel("");
        summary->setObjectName("cleaningSummary");
        vb->addWidget(summary);
        cleaningLines = {withBackup, withoutBackup, summary, nullptr, nullptr};
        if (!withBackup.warning.empty()) vb->addWidget(ownDataWarning(warningName));
        showCleaningLines(backupNow);

        QPushButton* installButton = screenButton(installText, id, true, install);
        vb->addWidget(installButton);
        return Screen{box, installButton, installButton};
    });
}

}  // namespace installer
