// Every screen for a screen reader and the keyboard: accessible names, roles and states, the focus
// on each new screen's main control, Tab in reading order, Enter, Space and Escape, and room for
// large fonts. On Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support_qt/qt_app.h"
#include "ui/main.h"
#include "ui/window.h"

using namespace testsupport;

namespace {

// What a screen reader finds for a widget: its role, name and description.
struct Heard {
    QAccessible::Role role;
    QString name;
    QString description;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << "role " << h.role << " '" << h.name.toStdString() << "' (" << h.description.toStdString()
              << ")";
}

Heard heard(QObject* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface) return {QAccessible::NoRole, "", ""};
    return {iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Description)};
}

class ScreenAccess : public ::testing::Test {
protected:
    testsupport::SavedProcessValues saved;
    ScratchDir gameHome;  // the credits screen looks into its game folder
    // The packs served here are not signed.
    installer::WindowSources sources{installer::resourceDescriptionURL, "", installer::systemJavaDir};
    // A window of its own for the next case.
    void newWindow() {
        if (installer::w) installer::destroyWindow();
        installer::createWindow(false, sources);
    }
    void SetUp() override {
        qtApp();
        i18n::init();
        i18n::lang = i18n::en;
        installer::backup = true;
        installer::minecraftDir = gameHome / ".minecraft";
        installer::createWindow(false, sources);
    }
    void TearDown() override {
        if (installer::w) installer::destroyWindow();
        installer::resourceDescription = {};
        QApplication::setFont(QFont());
    }

    // Shows the window with its current screen and gives it the keyboard, as a window manager does.
    void showWindow() {
        installer::w->show();
        installer::w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(installer::w));
    }

    // A description with n credited mods, shown on the credits screen.
    void creditsScreen(int n) {
        for (int k = 0; k < n; ++k) {
            installer::resource r;
            r.Name = "m" + std::to_string(k) + ".jar";
            r.Credits = installer::credits{"Mod " + std::to_string(k), "1.0", "Ann",
                                           "https://example.org/" + std::to_string(k)};
            installer::resourceDescription.Resources.push_back(r);
        }
        showWindow();
        installer::showCredits();
    }

    QWidget* focus() { return QApplication::focusWidget(); }

    // Writes a file at rel inside root, with the folders it needs.
    static void writeFileIn(const std::string& root, const std::string& rel) {
        std::string path = root + "/" + rel;
        platform::fs::mkdirAll(path.substr(0, path.rfind('/')), 0755);
        writeFile(path, "x");
    }

    void press(int key, Qt::KeyboardModifiers mods = {}) {
        ASSERT_NE(focus(), nullptr);
        QTest::keyClick(focus(), static_cast<Qt::Key>(key), mods);
    }
};

// Each screen as a screen reader finds it when it appears: what it says, top to bottom, and which
// control holds the focus, so that the change of screen is announced.
TEST_F(ScreenAccess, EachScreenIsNamedAndFocusesItsMainControl) {
    using R = QAccessible::Role;
    struct Case {
        const char* name;
        std::function<void()> show;
        std::vector<Heard> widgets;  // the focusable widgets and labels in reading order
        Heard focused;
    } cases[] = {
        {"confirmation",
         [] { installer::prompt(); },
         {{R::StaticText, "Continuing will delete parts of your minecraft folder (mods, config, Flan)!", ""},
          {R::CheckBox, "Backup those folders?", ""},
          {R::Button, "Continue", ""}},
         {R::Button, "Continue", ""}},
        {"credits",
         [] {
             installer::credits c{"Mod a", "1.0", "Ann", "https://example.org/a"};
             installer::resourceDescription.Resources = {{"u", "a.jar", "", "mods", false, c}};
             installer::showCredits();
         },
         {{R::StaticText, "The following mods will be installed:", ""},
          {R::Client, "The following mods will be installed:", ""},
          {R::StaticText, "Mod a 1.0 by Ann", ""},
          {R::Link, "Website", "https://example.org/a"},
          {R::StaticText, "Install will not remove anything from your game folder.", ""},
          {R::Button, "Install", ""}},
         {R::Button, "Install", ""}},
        {"completion",
         [] { installer::done(); },
         {{R::StaticText, "Done", ""}, {R::Button, "Exit", ""}},
         {R::Button, "Exit", ""}},
        {"error",
         [] {
             installer::sentryEnabled = true;
             installer::errorWindow(std::make_exception_ptr(platform::Error("disk full")));
         },
         {{R::StaticText, "An error occurred: disk full", ""},
          {R::Button, "Report error and exit", ""},
          {R::Button, "Exit", ""}},
         {R::Button, "Exit", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showWindow();
        installer::prompt();  // every screen replaces one that had the focus
        c.show();
        ASSERT_TRUE(waitFor([&] { return focus() && heard(focus()) == c.focused; }))
            << (focus() ? heard(focus()) : Heard{});
        std::vector<Heard> got;
        for (QWidget* widget : installer::w->content()->findChildren<QWidget*>()) {
            if (qobject_cast<QLabel*>(widget) || widget->focusPolicy() & Qt::TabFocus)
                got.push_back(heard(widget));
        }
        EXPECT_EQ(got, c.widgets);
        EXPECT_TRUE(focus()->isVisible());
        newWindow();
    }
}

TEST_F(ScreenAccess, TheCheckBoxSaysItsState) {
    showWindow();
    installer::prompt();
    auto* box = installer::w->content()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(box)->state().checked);
    box->setFocus();
    press(Qt::Key_Space);  // Space toggles it
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(box)->state().checked);
    ASSERT_TRUE(waitFor([] { return !installer::handlerBusy(); }));
    EXPECT_FALSE(installer::backup);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitFor([] { return !installer::handlerBusy(); }));
    EXPECT_TRUE(installer::backup);
}

// Tab walks each screen in reading order and comes round again; Shift+Tab walks back.
TEST_F(ScreenAccess, TabWalksTheScreenInReadingOrder) {
    struct Case {
        const char* name;
        std::function<void()> show;
        QStringList order;  // from the focused main control on
    } cases[] = {
        {"confirmation", [] { installer::prompt(); }, {"Continue", "Backup those folders?"}},
        {"credits",
         [] {
             for (const char* n : {"a", "b", "c"}) {
                 installer::credits c{n, "1", "Ann", std::string("https://example.org/") + n};
                 installer::resourceDescription.Resources.push_back({"u", n, "", "mods", false, c});
             }
             installer::showCredits();
         },
         {"Install", "The following mods will be installed:", "https://example.org/a",
          "https://example.org/b", "https://example.org/c"}},
        {"error with report",
         [] {
             installer::sentryEnabled = true;
             installer::errorWindow(std::make_exception_ptr(platform::Error("x")));
         },
         {"Exit", "Report error and exit"}},
    };
    auto said = [](QWidget* widget) {
        Heard h = heard(widget);
        return h.role == QAccessible::Link ? h.description : h.name;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showWindow();
        c.show();
        ASSERT_TRUE(waitFor([&] { return focus() && said(focus()) == c.order[0]; }));
        QStringList forward{said(focus())}, backward{said(focus())};
        for (int k = 0; k < c.order.size(); ++k) {
            press(Qt::Key_Tab);
            forward << said(focus());
        }
        for (int k = 0; k < c.order.size(); ++k) {
            press(Qt::Key_Backtab, Qt::ShiftModifier);
            backward << said(focus());
        }
        EXPECT_EQ(forward, c.order + QStringList{c.order[0]});
        QStringList reversed{c.order[0]};
        for (auto it = c.order.rbegin(); it != c.order.rend(); ++it) reversed << *it;
        EXPECT_EQ(backward, reversed.mid(0, c.order.size()) + QStringList{c.order[0]});
        newWindow();
        installer::resourceDescription = {};
    }
}

// Enter presses the main button from anywhere on the screen but another button; Escape leaves the
// completion and error screens as Exit does.
TEST_F(ScreenAccess, EnterPressesTheMainButtonAndEscapeExits) {
    testsupport::LoopbackServer server;
    sources.descriptionUrl = server.url("/installer.json");
    newWindow();
    server.serve("/installer.json", R"({"version": 1, "resources": []})");
    showWindow();
    installer::prompt();
    auto* box = installer::w->content()->findChild<QCheckBox*>();
    box->setFocus();
    press(Qt::Key_Return);  // on the check box: Continue
    ASSERT_TRUE(waitFor([&] { return focus() && heard(focus()).name == "Install"; }));
    EXPECT_EQ(server.requests("/installer.json"), 1);
    EXPECT_TRUE(installer::backup) << "Enter does not toggle the box";

    struct Case {
        const char* name;
        std::function<void()> show;
        int key;
    } cases[] = {
        {"completion, Escape", [] { installer::done(); }, Qt::Key_Escape},
        {"completion, Enter", [] { installer::done(); }, Qt::Key_Enter},
        {"error, Escape", [] { installer::errorWindow(std::make_exception_ptr(platform::Error("x"))); },
         Qt::Key_Escape},
        {"error, Enter", [] { installer::errorWindow(std::make_exception_ptr(platform::Error("x"))); },
         Qt::Key_Return},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installer::sentryEnabled = false;
        showWindow();  // quitting closed it
        c.show();
        ASSERT_TRUE(waitFor([&] { return focus() && heard(focus()).name == "Exit"; }))
            << (focus() ? heard(focus()) : Heard{}) << " active " << QApplication::activeWindow();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
        watchdog.start(10000);
        QTimer::singleShot(0, [this, &c] { press(c.key); });
        EXPECT_EQ(QApplication::exec(), 0);
    }
    // Escape closes the confirmation screen's window: no work runs there yet.
    showWindow();
    installer::prompt();
    ASSERT_TRUE(waitFor([&] { return focus() && heard(focus()).name == "Continue"; }));
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
    watchdog.start(10000);
    QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(installer::w->isVisible());
}

// A website link opens with Enter or Space, once per press.
TEST_F(ScreenAccess, ALinkOpensFromTheKeyboard) {
    showWindow();
    installer::credits c{"a", "1", "Ann", "https://example.org/a"};
    installer::resourceDescription.Resources = {{"u", "a", "", "mods", false, c}};
    installer::showCredits();
    auto* link = installer::w->content()->findChild<QLabel*>("website");
    ASSERT_NE(link, nullptr);
    int opened = 0;
    QObject::connect(link, &QLabel::linkActivated, [&] { ++opened; });
    link->setFocus();
    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(opened, 2);
    // The press action of a screen reader opens it too.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(iface->actionInterface(), nullptr);
    EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, 3);
}

// The credits list scrolls with the arrow keys and Page Up/Down once it holds the focus.
TEST_F(ScreenAccess, TheCreditsListScrollsWithTheKeys) {
    creditsScreen(40);
    auto* area = installer::w->content()->findChild<QScrollArea*>("credits");
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    press(Qt::Key_Tab);
    ASSERT_EQ(focus(), area);
    press(Qt::Key_PageDown);
    int page = bar->value();
    EXPECT_GT(page, 0);
    press(Qt::Key_Down);
    EXPECT_GT(bar->value(), page);
    press(Qt::Key_Up);
    EXPECT_EQ(bar->value(), page);
    press(Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
    // Tab to the last link scrolls it into view.
    for (int k = 0; k < 40; ++k) press(Qt::Key_Tab);
    ASSERT_EQ(heard(focus()).description, "https://example.org/39");
    QRect shown(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
    EXPECT_TRUE(shown.contains(QRect(focus()->mapToGlobal(QPoint(0, 0)), focus()->size())));
}

// With a 20 pt font no text is cut off and every control stays inside the window.
TEST_F(ScreenAccess, LargeFontsCutNothingOff) {
    QFont large = QApplication::font();
    large.setPointSize(20);
    QApplication::setFont(large);
    struct Case {
        const char* name;
        std::function<void()> show;
    } cases[] = {
        {"confirmation", [] { installer::prompt(); }},
        {"credits",
         [] {
             installer::credits c{"A mod with a rather long name", "1.0.0", "Its Author", "https://a"};
             installer::resourceDescription.Resources.assign(30, {"u", "a", "", "mods", false, c});
             installer::showCredits();
         }},
        {"credits with the cleaning lines and a warning",
         [this] {
             for (const char* rel : {"saves/World/level.dat", "options.txt", "servers.dat", "mods/a.jar"})
                 writeFileIn(gameHome / ".minecraft", rel);
             installer::credits c{"A mod with a rather long name", "1.0.0", "Its Author", "https://a"};
             installer::resourceDescription.Resources.assign(30, {"u", "a", "", "mods", false, c});
             installer::resourceDescription.Remove = {"*"};
             installer::backup = false;
             installer::showCredits();
         }},
        {"completion", [] { installer::done(); }},
        {"error",
         [] {
             installer::sentryEnabled = true;
             installer::errorWindow(std::make_exception_ptr(platform::Error("invalid checksum for: a.jar")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showWindow();
        c.show();
        QApplication::processEvents();
        ASSERT_TRUE(waitFor([] { return installer::w->content()->isVisible(); }));
        installer::w->layout()->activate();
        QRect window = installer::w->rect();
        auto* area = installer::w->content()->findChild<QScrollArea*>();
        // Outside the list, no two texts or controls (the list among them) cover each other.
        std::vector<std::pair<QString, QRect>> placed;
        if (area)
            placed.push_back({"the list", QRect(area->mapTo(installer::w, QPoint(0, 0)), area->size())});
        for (QWidget* widget : installer::w->content()->findChildren<QWidget*>()) {
            bool inList = area && area->isAncestorOf(widget);
            if (!widget->isVisible() ||
                (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget)))
                continue;
            SCOPED_TRACE(heard(widget).name.toStdString());
            EXPECT_GE(widget->width(), widget->sizeHint().width());
            EXPECT_GE(widget->height(), widget->sizeHint().height());
            if (inList) continue;  // the list scrolls to show them
            QRect at(widget->mapTo(installer::w, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(window.contains(at)) << "outside the window";
            for (const auto& [name, other] : placed)
                EXPECT_FALSE(at.intersects(other)) << "covers " << name.toStdString();
            placed.push_back({heard(widget).name, at});
        }
        if (area) EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        newWindow();
    }
}

}  // namespace
