// The window and its confirmation screen, driven on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "engine/clean.h"
#include "i18n/main.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support_qt/qt_app.h"
#include "ui/window.h"

using namespace testsupport;

namespace {

class ConfirmationScreen : public ::testing::Test {
protected:
    testsupport::SavedProcessValues saved;
    void open(const char* langVar) {
        ScopedEnv lcAll("LC_ALL", nullptr);
        ScopedEnv lang("LANG", langVar);
        i18n::init();
        qtApp();
        installer::backup = true;
        installer::createWindow(false);
        installer::prompt();
        installer::w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(installer::w, static_cast<int>(waitLimit.count())));
    }
    void TearDown() override {
        installer::destroyWindow();
        i18n::lang = i18n::en;
    }
};

TEST_F(ConfirmationScreen, ShowsTheWarningInThePlayersLanguage) {
    struct Case {
        const char* lang;
        QString label, check, button;
    } cases[] = {
        {"en_GB.UTF-8", "Continuing will delete parts of your minecraft folder (mods, config, Flan)!",
         "Backup those folders?", "Continue"},
        {"de_DE.UTF-8",
         QString::fromUtf8("Fortsetzen wird teile des Minecraft Ordners löschen (mods, config, Flan)!"),
         "Diese Ordner sichern?", "Fortfahren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        open(c.lang);
        EXPECT_EQ(installer::w->windowTitle(), "Pemberoak ModPack Installer");
        QWidget* screen = installer::w->content();
        EXPECT_EQ(labelTexts(screen), QStringList{c.label});
        auto boxes = screen->findChildren<QCheckBox*>();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->text(), c.check);
        EXPECT_TRUE(boxes[0]->isChecked());
        EXPECT_NE(findButton(screen, c.button), nullptr);
        // Label, check box and button stacked top to bottom.
        EXPECT_LT(screen->findChild<QLabel*>()->y(), boxes[0]->y());
        EXPECT_LT(boxes[0]->y(), findButton(screen, c.button)->y());
        installer::destroyWindow();
    }
}

TEST_F(ConfirmationScreen, TheCheckBoxRecordsTheBackupChoice) {
    open("en_US.UTF-8");
    auto* box = installer::w->content()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);

    const QPoint onTheBox(8, box->height() / 2);  // the tick box itself, as a player clicks it
    QTest::mouseClick(box, Qt::LeftButton, {}, onTheBox);
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(waitFor([] { return !installer::handlerBusy(); }));
    EXPECT_FALSE(installer::backup);

    QTest::mouseClick(box, Qt::LeftButton, {}, onTheBox);
    ASSERT_TRUE(waitFor([] { return !installer::handlerBusy(); }));
    EXPECT_TRUE(installer::backup);
}

TEST_F(ConfirmationScreen, ClosingTheWindowQuitsTheApplication) {
    open("C");
    QTimer::singleShot(0, [] { installer::w->close(); });
    EXPECT_EQ(execWithin(), 0);
}

}  // namespace
