#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>
#include <mutex>
#include <vector>

#include "engine/resources.h"
#include "i18n/main.h"
#include "platform/url.h"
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

}  // namespace

void showCredits() {
    // Everything that can fail happens here, before the screen is replaced.
    std::vector<CreditRow> rows;
    for (const resource& res : resourceDescription.Resources) {
        if (!res.Credits) continue;
        const credits& c = *res.Credits;
        platform::parseUrl(c.Website);
        rows.push_back(
            {c.Name + " " + c.Version + " " + i18n::Localise(i18n::By) + " " + c.Author, c.Website});
    }
    std::string heading = i18n::Localise(i18n::Credits) + ":";
    std::string websiteText = i18n::Localise(i18n::Website);
    std::string installText = i18n::Localise(i18n::Install);

    showScreen([=](int id) {
        static std::once_flag linkAccessibility;
        std::call_once(linkAccessibility, [] { QAccessible::installFactory(websiteLinkAccessible); });
        auto* inner = new QWidget;
        auto* list = new QVBoxLayout(inner);
        for (const CreditRow& row : rows) {
            auto* line = new QHBoxLayout;
            QLabel* name = plainLabel(row.text);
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
            link->setToolTip(qs(row.website));
            link->setProperty("address", qs(row.website));
            link->setAccessibleName(qs(websiteText));
            link->setAccessibleDescription(qs(row.website));
            std::string address = row.website;
            QObject::connect(link, &QLabel::linkActivated,
                             [address](const QString&) { openWebsite(address); });
            line->addWidget(name);
            line->addWidget(link);
            line->addStretch(1);
            list->addLayout(line);
        }
        list->addStretch(1);

        // The list keeps exactly 600 x 300 at every window size and scrolls both ways.
        auto* sc = new QScrollArea;
        sc->setObjectName("credits");
        sc->setAccessibleName(qs(heading));
        sc->setWidget(inner);
        sc->setWidgetResizable(true);
        sc->setFixedSize(600, 300);

        auto* box = new QWidget;
        auto* vb = column(box);
        vb->addWidget(plainLabel(heading));
        vb->addWidget(sc, 0, Qt::AlignLeft);
        QPushButton* installButton = screenButton(installText, id, true, install);
        vb->addWidget(installButton);
        return Screen{box, installButton, installButton};
    });
}

}  // namespace installer
