// Restore from the confirmation screen: a screen of its own names what it puts back, what it takes
// away and what the player changed since, and nothing changes before its own Restore is pressed.
// On Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <string>

#include "engine/folders.h"
#include "engine/install.h"
#include "engine/restore.h"
#include "i18n/main.h"
#include "support/game_fixture.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/small_pack.h"
#include "support/tree.h"
#include "support_qt/qt_app.h"
#include "ui/main.h"
#include "ui/window.h"

using namespace testsupport;

namespace {

namespace stdfs = std::filesystem;

class RestoreScreen : public ::testing::Test {
protected:
    SavedProcessValues saved;
    ScratchDir home;
    installer::InstallInputs in;
    Tree beforeUpdate, afterUpdate;

    void SetUp() override {
        qtApp();
        i18n::init();
        i18n::lang = i18n::en;
        // Installed over the player's own mod, then updated: b.jar changed, c.jar gone, d.jar new.
        Pack pack;
        in = usePack(home.path(), pack);
        stdfs::create_directories(home / ".minecraft/mods");
        writeFile(home / ".minecraft/mods/my-minimap.jar", "mine");
        installNow(in);
        for (const std::string& b : backups(home.path())) stdfs::remove_all(b);
        beforeUpdate = snapshotTree(home / ".minecraft");
        pack.mods["b.jar"] = "mod b 2";
        pack.mods.erase("c.jar");
        pack.mods["d.jar"] = "mod d 1";
        in = usePack(home.path(), pack);
        ASSERT_FALSE(installNow(in).backupDir.empty());
        // The player changed a file of the update since.
        writeFile(home / ".minecraft/mods/d.jar", "d as the player made it");
        afterUpdate = snapshotTree(home / ".minecraft");
        installer::cacheDir = in.folders.cache;
        installer::minecraftDir = in.folders.game;
        installer::backupParentDir = in.folders.backupParent;
        installer::stateDir = in.folders.state;
        installer::backup = true;
        installer::createWindow(false, {"http://127.0.0.1:1/installer.json", "", installer::systemJavaDir});
        installer::prompt();
        installer::w->show();
        installer::w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(installer::w));
    }
    void TearDown() override {
        if (installer::w) installer::destroyWindow();
    }

    QWidget* screen() { return installer::w->content(); }
    template <class T>
    T* waitForChild(const char* name) {
        T* found = nullptr;
        EXPECT_TRUE(waitFor([&] { return (found = screen()->findChild<T*>(name)) != nullptr; }))
            << name << " among " << labelTexts(screen()).join("|").toStdString();
        return found;
    }
    // The names the Restore screen lists, every list, one a line.
    QString listedNames() {
        QStringList names;
        for (QLabel* label : screen()->findChildren<QLabel*>("names")) names << label->text();
        return names.join("\n");
    }
};

TEST_F(RestoreScreen, NamesWhatItDoesAndChangesNothingUntilItsRestore) {
    QPushButton* restore = waitForChild<QPushButton>("restore");
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    QPushButton* restoreNow = waitForChild<QPushButton>("restoreNow");
    ASSERT_NE(restoreNow, nullptr);
    QStringList labels = labelTexts(screen());
    QString text = labels.join("|");
    EXPECT_TRUE(text.contains("Put back from the backup (")) << text.toStdString();
    EXPECT_TRUE(text.contains("Taken away, as that installation wrote them (")) << text.toStdString();
    EXPECT_TRUE(text.contains("Changed by you since; these go into a new backup folder, not lost (1):"))
        << text.toStdString();
    EXPECT_TRUE(labels.contains("Nothing is changed until you press Restore."));
    QString names = listedNames();
    for (const char* name : {"mods/b.jar", "mods/c.jar", "mods/d.jar"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << names.toStdString();
    // The lists scroll inside the screen: the window never grows past it.
    auto* lists = screen()->findChild<QScrollArea*>("restoreLists");
    ASSERT_NE(lists, nullptr);
    EXPECT_LE(lists->height(), 300);
    EXPECT_FALSE(restoreNow->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), screen()->findChild<QPushButton*>("back"));
    EXPECT_EQ(snapshotTree(home / ".minecraft"), afterUpdate) << "the screen alone changes nothing";

    QTest::mouseClick(restoreNow, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return labelTexts(screen()).contains("Done"); }))
        << labelTexts(screen()).join("|").toStdString();
    EXPECT_EQ(snapshotTree(home / ".minecraft"), beforeUpdate);
}

// The lists' headings wrap in either language: the area never scrolls sideways for them, and
// short lists are shown whole.
TEST_F(RestoreScreen, TheListsFitTheirWidthInBothLanguages) {
    for (i18n::language l : {i18n::en, i18n::de}) {
        SCOPED_TRACE(l == i18n::de ? "German" : "English");
        i18n::lang = l;
        installer::prompt();
        QPushButton* restore = waitForChild<QPushButton>("restore");
        ASSERT_NE(restore, nullptr);
        QTest::mouseClick(restore, Qt::LeftButton);
        auto* lists = waitForChild<QScrollArea>("restoreLists");
        ASSERT_NE(lists, nullptr);
        ASSERT_TRUE(waitFor([&] { return lists->isVisible(); }));
        EXPECT_EQ(lists->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(lists->verticalScrollBar()->maximum(), 0) << "a short list is cut off";
        QTest::mouseClick(waitForChild<QPushButton>("back"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return screen()->findChild<QPushButton*>("restore") != nullptr; }));
    }
    i18n::lang = i18n::en;
}

// Back, by a press, by Enter or by Escape, leads to the confirmation screen with nothing changed;
// Restore is still there to press.
TEST_F(RestoreScreen, BackReturnsWithNothingChanged) {
    struct Case {
        const char* name;
        std::function<void(QPushButton* back)> leave;
    } cases[] = {
        {"press", [](QPushButton* back) { QTest::mouseClick(back, Qt::LeftButton); }},
        {"Enter", [](QPushButton*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
        {"Escape", [](QPushButton*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* restore = waitForChild<QPushButton>("restore");
        ASSERT_NE(restore, nullptr);
        QTest::mouseClick(restore, Qt::LeftButton);
        QPushButton* back = waitForChild<QPushButton>("back");
        ASSERT_NE(back, nullptr);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == back; }));
        c.leave(back);
        ASSERT_TRUE(waitFor([&] { return findButton(screen(), "Continue") != nullptr; }));
        EXPECT_EQ(snapshotTree(home / ".minecraft"), afterUpdate);
        EXPECT_TRUE(installer::restorableBackup(in.folders));
    }
}

// With Restore on the confirmation screen, the keyboard still leads to Continue: it holds the
// focus and is the default, Tab from it goes on to the box, and Enter presses Continue.
TEST_F(RestoreScreen, TheKeyboardNeverLandsOnRestoreByItself) {
    QPushButton* restore = waitForChild<QPushButton>("restore");
    ASSERT_NE(restore, nullptr);
    QPushButton* continueButton = findButton(screen(), "Continue");
    ASSERT_NE(continueButton, nullptr);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == continueButton; }));
    EXPECT_TRUE(continueButton->isDefault());
    EXPECT_FALSE(restore->isDefault());
    // Reading order: the box, Restore, Continue, and round again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->metaObject()->className(), std::string("QCheckBox"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), restore);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), continueButton);
    // Enter: Continue fetches (from an address nobody serves) and ends on the error screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return labelTexts(screen()).join("|").startsWith("An error occurred"); }))
        << labelTexts(screen()).join("|").toStdString();
    EXPECT_EQ(snapshotTree(home / ".minecraft"), afterUpdate);
}

}  // namespace
