#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>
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
        auto* inner = new QWidget;
        auto* list = new QVBoxLayout(inner);
        for (const CreditRow& row : rows) {
            auto* line = new QHBoxLayout;
            QLabel* name = plainLabel(row.text);
            auto* link = new QLabel(QString("<a href=\"#\">%1</a>").arg(qs(websiteText).toHtmlEscaped()));
            link->setObjectName("website");
            link->setTextFormat(Qt::RichText);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            link->setCursor(Qt::PointingHandCursor);
            link->setToolTip(qs(row.website));
            link->setProperty("address", qs(row.website));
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
        sc->setWidget(inner);
        sc->setWidgetResizable(true);
        sc->setFixedSize(600, 300);

        auto* box = new QWidget;
        auto* vb = column(box);
        vb->addWidget(plainLabel(heading));
        vb->addWidget(sc, 0, Qt::AlignLeft);
        vb->addWidget(screenButton(installText, id, true, install));
        return box;
    });
}

}  // namespace installer
