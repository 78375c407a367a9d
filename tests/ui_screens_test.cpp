// The installer's screens after the confirmation, pressed through on Qt's offscreen platform
// against a pack served on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/prefetch.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sentry.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support/tree.h"
#include "support_qt/qt_app.h"
#include "ui/main.h"
#include "ui/size_text.h"
#include "ui/window.h"

using namespace testsupport;
using nlohmann::json;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void writeScript(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// A description that puts every item (its path on server, its body) into mods, with Forge's
// installer at /forge.jar and mods cleaned.
std::string modsDescription(const LoopbackServer& server, const std::map<std::string, std::string>& items,
                            const std::string& forgeChecksum) {
    json resources = json::array();
    for (const auto& [path, body] : items) {
        resources.push_back({{"url", server.url(path)},
                             {"name", path.substr(1)},
                             {"checksum", platform::sha256Hex(body)},
                             {"target", "mods"},
                             {"unzip", false}});
    }
    return json{{"version", 1},
                {"resources", resources},
                {"forge",
                 {{"url", server.url("/forge.jar")},
                  {"name", "forge.jar"},
                  {"checksum", forgeChecksum},
                  {"target", "1.20-forge"}}},
                {"remove", {"mods"}},
                {"ignore", json::array()}}
        .dump();
}

class Screens : public ::testing::Test {
protected:
    testsupport::SavedProcessValues saved;
    ScratchDir home;
    LoopbackServer server;
    std::string bin = home / "bin";
    ScopedEnv path{"PATH", nullptr};
    // What the window opened by open() fetches from (the packs served here are not signed), and
    // where it looks for Java last.
    installer::WindowSources sources{server.url("/installer.json"), "", installer::systemJavaDir};

    void SetUp() override {
        qtApp();
        mkdir(bin.c_str(), 0755);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        installer::cacheDir = home / "cache";
        installer::minecraftDir = home / ".minecraft";
        installer::backupParentDir = home / ".local/share";
        installer::stateDir = home / ".local/state/pemberoak-modpack-installer";
        mkdir(installer::cacheDir.c_str(), 0755);
        installer::backup = true;
        installer::resourceDescription = {};
        i18n::init();
        i18n::lang = i18n::en;
        platform::sentry::init("");
    }
    void TearDown() override {
        for (const char* p : {"/installer.json", "/forge.jar", "/a.jar", "/b.jar", "/c.jar"})
            server.release(p);
        if (installer::w) installer::destroyWindow();
        i18n::lang = i18n::en;
    }

    // An item served at /NAME, credited unless author is empty.
    json item(const std::string& name, const std::string& body, const std::string& author = "Bar",
              const std::string& website = "https://example.org/mod") {
        server.serve("/" + name, body);
        json j = {{"url", server.url("/" + name)},
                  {"name", name},
                  {"checksum", platform::sha256Hex(body)},
                  {"target", "mods"},
                  {"unzip", false}};
        if (!author.empty()) {
            j["credits"] = {
                {"name", "Mod " + name}, {"version", "1.0"}, {"author", author}, {"website", website}};
        }
        return j;
    }

    void servePack(json resources, bool forgeInstalled = true, json remove = {"mods"}) {
        server.serve("/forge.jar", "forge installer");
        json doc = {{"version", 1},
                    {"resources", resources},
                    {"forge",
                     {{"url", server.url("/forge.jar")},
                      {"name", "forge.jar"},
                      {"checksum", platform::sha256Hex("forge installer")},
                      {"target", "1.20-forge"},
                      {"credits", {{"name", "Forge"}, {"version", "1"}, {"author", "F"}, {"website", ""}}}}},
                    {"remove", remove},
                    {"ignore", json::array()}};
        server.serve("/installer.json", doc.dump());
        if (forgeInstalled) platform::fs::mkdirAll(installer::minecraftDir + "/versions/1.20-forge", 0755);
    }

    void open(bool se = false) {
        installer::createWindow(se, sources);
        installer::prompt();
        installer::w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(installer::w, static_cast<int>(waitLimit.count())));
    }

    QWidget* screen() { return installer::w->content(); }

    // Presses the button with this text on the current screen.
    void press(const QString& text) {
        QPushButton* b = nullptr;
        ASSERT_TRUE(waitFor([&] { return (b = findButton(screen(), text)) != nullptr; }))
            << text.toStdString() << " among " << labelTexts(screen()).join("|").toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Waits until the current screen shows a label with this text.
    bool showsLabel(const QString& text) {
        return waitFor([&] { return labelTexts(screen()).contains(text); });
    }

    // Clicks the back-up check box of the confirmation screen where a player would: on the tick.
    void clickBackupBox() {
        auto* box = screen()->findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    QStringList buttonTexts() {
        QStringList texts;
        for (QPushButton* b : screen()->findChildren<QPushButton*>()) texts << b->text();
        return texts;
    }
};

TEST_F(Screens, HappyPathThroughAllFiveScreens) {
    servePack(
        {item("a.jar", "AAA"), item("b.jar", "BBB", "", ""), item("c.jar", "CCC", "Baz & <i>Co</i>", "")},
        /*forgeInstalled=*/false);
    // Forge's installer stand-in waits for the test before it makes the version folder.
    writeScript(bin + "/java", "for _ in $(seq 1200); do [ -e '" + home.path() +
                                   "/go' ] && break; sleep 0.05; done\n" + "mkdir -p '" +
                                   installer::minecraftDir + "/versions/1.20-forge'\n");
    writeScript(bin + "/xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + home.path() + "/opened'\n");
    // Held from the start: the downloads begin while the credits are read.
    server.hold("/a.jar");
    server.hold("/b.jar");
    open();

    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    QStringList labels = labelTexts(screen());
    EXPECT_TRUE(labels.contains("Mod a.jar 1.0 by Bar"));
    EXPECT_TRUE(labels.contains("Mod c.jar 1.0 by Baz & <i>Co</i>"));  // plain text, never markup
    EXPECT_FALSE(labels.join("|").contains("b.jar"));                  // no credits: not listed
    EXPECT_FALSE(labels.join("|").contains("Forge"));                  // Forge is never listed
    auto links = screen()->findChildren<QLabel*>("website");
    ASSERT_EQ(links.size(), 1);  // c.jar names no website: its row has no link
    EXPECT_EQ(links[0]->property("address").toString(), "https://example.org/mod");
    emit links[0]->linkActivated("#");
    ASSERT_TRUE(waitFor([&] { return exists(home / "opened"); }));
    ASSERT_TRUE(waitFor([&] { return readFile(home / "opened") == "1\nhttps://example.org/mod\n"; }));

    press("Install");
    ASSERT_TRUE(showsLabel("Downloading a.jar..."));
    auto* i = screen()->findChildren<QProgressBar*>().value(0);
    auto* p = screen()->findChildren<QProgressBar*>().value(1);
    ASSERT_TRUE(i && p);
    QLabel* counter = screen()->findChildren<QLabel*>().value(1);
    ASSERT_NE(counter, nullptr);
    ASSERT_TRUE(waitFor([&] { return p->isVisible(); }));
    EXPECT_FALSE(i->isVisible());
    EXPECT_TRUE(counter->isVisible());
    EXPECT_EQ(counter->text(), "0/3");
    EXPECT_EQ(p->text(), "0%");
    server.release("/a.jar");

    ASSERT_TRUE(showsLabel("Downloading b.jar..."));
    EXPECT_EQ(counter->text(), "1/3");
    EXPECT_EQ(p->text(), "33%");  // 1/3 truncated, not rounded
    server.release("/b.jar");

    // Forge's installer runs once every item is in the cache.
    ASSERT_TRUE(showsLabel("Installing Forge..."));
    EXPECT_TRUE(waitFor([&] { return i->isVisible(); }));  // only the animated bar while Forge runs
    EXPECT_EQ(i->maximum(), 0);
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(counter->isVisible());
    writeFile(home / "go", "");

    ASSERT_TRUE(showsLabel("Done"));
    EXPECT_EQ(buttonTexts(), QStringList{"Exit"});
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/c.jar"), "CCC");
    EXPECT_EQ(installer::w->windowTitle(), "Pemberoak ModPack Installer");

    QTimer::singleShot(0, [this] { press("Exit"); });
    EXPECT_EQ(execWithin(), 0);
}

TEST_F(Screens, ChecksumFailureShowsTheErrorScreen) {
    struct Case {
        const char* lang;
        bool dsn;
        QString label;
        QStringList buttons;
    } cases[] = {
        {"en_US.UTF-8",
         true,
         "An error occurred: invalid checksum for: a.jar",
         {"Try again", "Report error and exit", "Exit"}},
        {"en_US.UTF-8", false, "An error occurred: invalid checksum for: a.jar", {"Try again", "Exit"}},
        {"de_DE.UTF-8",
         true,
         "Es ist ein Fehler aufgetreten: invalid checksum for: a.jar",
         {"Erneut versuchen", QString::fromUtf8("Fehler melden und schließen"),
          QString::fromUtf8("Schließen")}},
        {"de_DE.UTF-8",
         false,
         "Es ist ein Fehler aufgetreten: invalid checksum for: a.jar",
         {"Erneut versuchen", QString::fromUtf8("Schließen")}},
    };
    json bad = item("a.jar", "AAA");
    bad["checksum"] = platform::sha256Hex("something else");
    servePack({bad});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.dsn ? " with DSN" : " without DSN"));
        {
            ScopedEnv lang("LANG", c.lang);
            ScopedEnv lcAll("LC_ALL", nullptr);
            i18n::init();
        }
        open(c.dsn);
        press(QString::fromStdString(i18n::Localise(i18n::Continue)));
        press(QString::fromStdString(i18n::Localise(i18n::Install)));
        ASSERT_TRUE(showsLabel(c.label)) << labelTexts(screen()).join("|").toStdString();
        EXPECT_EQ(buttonTexts(), c.buttons);
        EXPECT_FALSE(exists(installer::cacheDir + "/a.jar"));
        installer::destroyWindow();
    }
}

// The completion screen says what all the backups take together and where they are, the older
// ones included; other folders beside them are not counted.
TEST_F(Screens, TheCompletionScreenSaysWhatTheBackupsTakeAndWhere) {
    const std::string older = installer::backupParentDir + "/minecraft-backup-2020-01-01-00-00-00";
    platform::fs::mkdirAll(older, 0755);
    writeFile(older + "/old.jar", std::string(2000, 'o'));
    platform::fs::mkdirAll(installer::backupParentDir + "/other", 0755);
    writeFile(installer::backupParentDir + "/other/big", std::string(90000, 'b'));
    platform::fs::mkdirAll(installer::minecraftDir + "/mods", 0755);
    writeFile(installer::minecraftDir + "/mods/mine.jar", std::string(1000, 'm'));
    servePack({item("a.jar", "AAA")});
    for (const char* lang : {"en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        {
            ScopedEnv l("LANG", lang);
            ScopedEnv lcAll("LC_ALL", nullptr);
            i18n::init();
        }
        open();
        press(QString::fromStdString(i18n::Localise(i18n::Continue)));
        press(QString::fromStdString(i18n::Localise(i18n::Install)));
        ASSERT_TRUE(showsLabel(QString::fromStdString(i18n::Localise(i18n::Done))))
            << labelTexts(screen()).join("|").toStdString();
        // The first run moved mine.jar (1000 bytes) away; the second had nothing to move.
        uint64_t total = 2000 + 1000;
        std::string line = i18n::Fill(i18n::Localise(i18n::AllBackups), {installer::sizeText(total)});
        EXPECT_TRUE(labelTexts(screen()).contains(QString::fromStdString(line)))
            << line << " among " << labelTexts(screen()).join("|").toStdString();
        auto* parent = screen()->findChild<QLabel*>("backupParent");
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->text(), QString::fromStdString(installer::backupParentDir));
        installer::destroyWindow();
    }
}

// Try again after a wrong file fetches it anew: the cache kept nothing of the one that failed, and
// once the server has the right file the installation completes.
TEST_F(Screens, TryAgainAfterAWrongChecksumFetchesTheFileAnew) {
    json listed = item("a.jar", "AAA");
    servePack({listed});
    server.serve("/a.jar", "not what the pack lists");
    open();
    press("Continue");
    press("Install");
    ASSERT_TRUE(showsLabel("An error occurred: invalid checksum for: a.jar"));
    EXPECT_TRUE(labelTexts(screen()).contains(
        "The file on the server is not the one the pack lists. Tell the pack's author."));
    ASSERT_NE(findButton(screen(), "Try again"), nullptr) << buttonTexts().join("|").toStdString();
    int before = server.requests("/a.jar");
    server.serve("/a.jar", "AAA");
    press("Try again");
    press("Continue");
    press("Install");
    ASSERT_TRUE(showsLabel("Done")) << labelTexts(screen()).join("|").toStdString();
    EXPECT_GT(server.requests("/a.jar"), before);
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/a.jar"), "AAA");
}

// What the author left empty is left out with its word; a long text is cut to fit beside its link,
// whole in its tooltip and accessible name, and the list never scrolls sideways.
TEST_F(Screens, CreditsRowsReadWellWhateverTheAuthorWrote) {
    const std::string longName(400, 'n');
    const std::string longWords = "A mod with a rather long name that goes on " + std::string(30, 'x') +
                                  " and on and on, far past the width of the list";
    struct Row {
        std::string name, version, author, website;
        QString shown;  // "" for a text cut to fit
        bool linked;
    } rows[] = {
        {"Full", "1.0", "Ann", "https://example.org/full", "Full 1.0 by Ann", true},
        {"NoVersion", "", "Ann", "https://example.org/nv", "NoVersion by Ann", true},
        {"NoAuthor", "2.0", "", "https://example.org/na", "NoAuthor 2.0", true},
        {"NoWebsite", "3.0", "Bob", "", "NoWebsite 3.0 by Bob", false},
        {"Bare", "", "", "", "Bare", false},
        {longName, "1.0", "Ann", "https://example.org/long", "", true},
        {longWords, "1.0", "Ann", "https://example.org/words", "", true},
    };
    json resources = json::array();
    int k = 0;
    for (const Row& r : rows) {
        json j = item("m" + std::to_string(k++) + ".jar", "M");
        j["credits"] = {
            {"name", r.name}, {"version", r.version}, {"author", r.author}, {"website", r.website}};
        resources.push_back(j);
    }
    servePack(resources);
    open();
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    auto* list = screen()->findChild<QScrollArea*>("credits");
    ASSERT_NE(list, nullptr);
    auto* rowsBox = qobject_cast<QVBoxLayout*>(list->widget()->layout());
    ASSERT_NE(rowsBox, nullptr);
    QApplication::processEvents();
    for (size_t n = 0; n < std::size(rows); ++n) {
        const Row& r = rows[n];
        SCOPED_TRACE(r.name.substr(0, 20));
        auto* line = qobject_cast<QHBoxLayout*>(rowsBox->itemAt(static_cast<int>(n))->layout());
        ASSERT_NE(line, nullptr);
        auto* text = qobject_cast<QLabel*>(line->itemAt(0)->widget());
        ASSERT_NE(text, nullptr);
        std::string whole =
            r.name + (r.version.empty() ? "" : " " + r.version) + (r.author.empty() ? "" : " by " + r.author);
        EXPECT_EQ(text->accessibleName(), QString::fromStdString(whole));
        if (!r.shown.isEmpty()) {
            EXPECT_EQ(text->text(), r.shown);
        } else {
            EXPECT_NE(text->text(), QString::fromStdString(whole));
            EXPECT_EQ(text->toolTip(), QString::fromStdString(whole));
        }
        auto* link = line->count() > 1 ? qobject_cast<QLabel*>(line->itemAt(1)->widget()) : nullptr;
        EXPECT_EQ(link && link->objectName() == "website", r.linked);
        if (link && r.linked) {
            // The whole link lies within the list's visible width.
            QPoint right = link->mapTo(list->viewport(), QPoint(link->width(), 0));
            EXPECT_LE(right.x(), list->viewport()->width());
        }
    }
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "no scrolling sideways";
}

TEST_F(Screens, FailuresThatAreNotExceptionsShowUnknownError) {
    open();
    installer::withErrorCapture([] { throw 42; });
    EXPECT_TRUE(showsLabel("An error occurred: Unknown Error"));
}

TEST_F(Screens, AnUndoneFailureSaysWhatBecameOfTheGameFolder) {
    struct Case {
        const char* lang;
        installer::UndoOutcome outcome;
        QStringList labels;
    } cases[] = {
        {"en_US.UTF-8",
         {true, {}},
         {"An error occurred: zip: checksum error", "Your game folder was left as it was."}},
        {"de_DE.UTF-8",
         {true, {}},
         {"Es ist ein Fehler aufgetreten: zip: checksum error",
          QString::fromUtf8("Dein Minecraft-Ordner wurde nicht verändert.")}},
        {"en_US.UTF-8",
         {false,
          {"/h/.minecraft/.pemberoak-holding-1", "/h/.local/share/minecraft-backup-2021-07-04-18-05-09"}},
         {"An error occurred: zip: checksum error",
          "Your game folder could not be restored; what was taken out of it is kept in "
          "/h/.minecraft/.pemberoak-holding-1, /h/.local/share/minecraft-backup-2021-07-04-18-05-09"}},
        {"de_DE.UTF-8",
         {false, {"/h/.minecraft/.pemberoak-holding-1"}},
         {"Es ist ein Fehler aufgetreten: zip: checksum error",
          QString::fromUtf8(
              "Dein Minecraft-Ordner konnte nicht wiederhergestellt werden; was daraus entfernt "
              "wurde, liegt in /h/.minecraft/.pemberoak-holding-1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        {
            ScopedEnv lang("LANG", c.lang);
            ScopedEnv lcAll("LC_ALL", nullptr);
            i18n::init();
        }
        open();
        installer::withErrorCapture([&] {
            auto cause = std::make_exception_ptr(platform::Error("zip: checksum error"));
            throw installer::UndoneFailure(cause, "zip: checksum error", c.outcome);
        });
        ASSERT_TRUE(waitFor([&] { return labelTexts(screen()) == c.labels; }))
            << labelTexts(screen()).join("|").toStdString();
        installer::destroyWindow();
    }
}

// A cancel is not a failure: it passes the error capture untouched and never leaves the screen.
TEST_F(Screens, ACancelNeverReachesTheErrorScreen) {
    static_assert(!std::is_base_of_v<std::runtime_error, platform::Cancelled>);
    open();
    const int shown = installer::currentScreen();
    QWidget* prompt = screen();
    EXPECT_THROW(installer::withErrorCapture([] { throw platform::Cancelled(); }), platform::Cancelled);
    // The handler wrapper drops it; a marker handled after it shows it ran and changed nothing.
    std::atomic<bool> after{false};
    installer::handle(shown, false, [] { throw platform::Cancelled(); });
    installer::handle(shown, false, [&] { after = true; });
    ASSERT_TRUE(waitFor([&] { return after.load(); }));
    QApplication::processEvents();
    EXPECT_EQ(installer::currentScreen(), shown);
    EXPECT_EQ(screen(), prompt);
}

TEST_F(Screens, MalformedWebsiteEndsOnTheErrorScreen) {
    servePack({item("a.jar", "AAA", "Bar", "http://example.org/%zz")});
    open();
    press("Continue");
    EXPECT_TRUE(showsLabel("An error occurred: parse \"http://example.org/%zz\": invalid URL escape \"%zz\""))
        << labelTexts(screen()).join("|").toStdString();
}

TEST_F(Screens, DoublePressOfContinueFetchesOnce) {
    servePack({item("a.jar", "AAA")});
    server.hold("/installer.json");
    open();
    QPushButton* b = findButton(screen(), "Continue");
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return server.waiting("/installer.json"); }));
    QTest::mouseClick(b, Qt::LeftButton);  // arrives while the first press works
    server.release("/installer.json");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    ASSERT_TRUE(waitFor([] { return !installer::handlerBusy(); }));
    EXPECT_EQ(server.requests("/installer.json"), 1);
}

TEST_F(Screens, ThirtyCreditsScrollInsideAFixedArea) {
    json items = json::array();
    for (int n = 0; n < 30; ++n) items.push_back(item("m" + std::to_string(n) + ".jar", "x", "Author"));
    servePack(items);
    open();
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    auto* area = screen()->findChild<QScrollArea*>("credits");
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(waitFor([&] { return area->isVisible(); }));
    EXPECT_EQ(area->size(), QSize(600, 300));
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);  // the rows scroll, the window does not grow
    EXPECT_LT(installer::w->height(), 600);

    installer::w->resize(1400, 1000);
    ASSERT_TRUE(waitFor([&] { return installer::w->width() == 1400; }));
    QApplication::processEvents();
    EXPECT_EQ(area->size(), QSize(600, 300));
    EXPECT_EQ(area->x(), screen()->findChild<QLabel*>()->x());  // placed at the left
}

TEST_F(Screens, ReportButtonSendsTheFailure) {
    LoopbackServer receiver;
    receiver.serve("/api/7/envelope/", "");
    ASSERT_FALSE(platform::sentry::init(receiver.url("/7", "0123456789abcdef0123456789abcdef")));

    json bad = item("a.jar", "AAA");
    bad["checksum"] = "0000";
    servePack({bad});
    open(true);
    press("Continue");
    press("Install");
    ASSERT_TRUE(showsLabel("An error occurred: invalid checksum for: a.jar"));
    QTimer::singleShot(0, [this] { press("Report error and exit"); });
    EXPECT_EQ(execWithin(), 0);
    installer::destroyWindow();
    EXPECT_TRUE(platform::sentry::flush(std::chrono::seconds(5)));

    std::vector<LoggedRequest> envelopes = receiver.log();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0].path, "/api/7/envelope/");
    EXPECT_NE(envelopes[0].body.find("invalid checksum for: a.jar"), std::string::npos);
    EXPECT_NE(envelopes[0].body.find("\"level\":\"error\""), std::string::npos);
    platform::sentry::init("");
}

TEST_F(Screens, ClosingDuringADownloadCancelsTheWork) {
    servePack({item("a.jar", "AAA")});
    server.hold("/a.jar");
    open();
    press("Continue");
    press("Install");
    ASSERT_TRUE(waitFor([&] { return server.waiting("/a.jar"); }));
    QTimer::singleShot(0, [] { installer::w->close(); });
    EXPECT_EQ(execWithin(), 0);
    auto started = std::chrono::steady_clock::now();
    installer::destroyWindow();
    // The transfer notices the cancel within about a second; well below the teardown's limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_FALSE(exists(installer::minecraftDir + "/mods"));
}

// The downloads begin once the credits are shown, before Install, and never touch the game
// folder; closing the window there stops them at once. What was verified stays in the cache,
// a file that broke off stays as a partial one, and the next start continues it with a range.
TEST_F(Screens, DownloadsBeginOnTheCreditsScreenAndStopWithTheWindow) {
    std::string big;
    for (int i = 0; i < 65536; ++i) big += static_cast<char>('a' + (i * 7) % 26);
    std::mutex mutex;
    std::string doc;
    bool stalls = true;
    LoopbackServer files(LoopbackServer::RawRequestScript([&](const LoggedRequest& r) {
        std::lock_guard lock(mutex);
        if (r.path == "/installer.json") return LoopbackServer::RawReply{LoopbackServer::rawResponse(doc)};
        if (r.path == "/a.jar") return LoopbackServer::rangedReply(r, "AAA", "\"a-1\"", {});
        if (r.path != "/big.jar")
            return LoopbackServer::RawReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        LoopbackServer::RawReply reply = LoopbackServer::rangedReply(r, big, "\"big-1\"", {});
        // The first answer sends half its body and then nothing, on a connection left open.
        if (stalls && r.header("Range").empty()) reply.bytes.resize(reply.bytes.size() - big.size() / 2);
        return reply;
    }));
    {
        std::lock_guard lock(mutex);
        doc = modsDescription(files, {{"/a.jar", "AAA"}, {"/big.jar", big}},
                              platform::sha256Hex("forge installer"));
    }
    platform::fs::mkdirAll(installer::minecraftDir + "/versions/1.20-forge", 0755);
    platform::fs::mkdirAll(installer::minecraftDir + "/mods", 0755);
    writeFile(installer::minecraftDir + "/mods/old.jar", "old");
    sources.descriptionUrl = files.url("/installer.json");
    const std::string cache = installer::cacheDir;
    auto sizeOf = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    };

    open();
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    ASSERT_TRUE(waitFor([&] {
        return exists(cache + "/a.jar") && readFile(cache + "/a.jar") == "AAA" &&
               sizeOf(cache + "/big.jar") == big.size() / 2;
    }));
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/old.jar"), "old");  // nothing placed, nothing cleaned
    EXPECT_FALSE(exists(installer::minecraftDir + "/mods/a.jar"));

    QTimer::singleShot(0, [] { installer::w->close(); });
    EXPECT_EQ(execWithin(), 0);
    auto started = std::chrono::steady_clock::now();
    installer::destroyWindow();
    // The stalled transfer notices the stop within about a second; well below the teardown's limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    const int requestsAtClose = static_cast<int>(files.log().size());
    EXPECT_EQ(snapshot(cache),
              (Tree{{"a.jar", "file:AAA"}, {"big.jar", "file:" + big.substr(0, big.size() / 2)}}));
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/old.jar"), "old");

    // The next start continues the partial file from where it broke off.
    {
        std::lock_guard lock(mutex);
        stalls = false;
    }
    EXPECT_EQ(static_cast<int>(files.log().size()), requestsAtClose);  // nothing ran on after the close
    open();
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    ASSERT_TRUE(waitFor([] {
        installer::Prefetch* downloads = installer::runningPrefetch();
        return downloads && downloads->finished();
    }));
    EXPECT_EQ(readFile(cache + "/big.jar"), big);
    std::vector<LoggedRequest> log = files.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, "/big.jar");
    EXPECT_EQ(log.back().header("Range"), "bytes=" + std::to_string(big.size() / 2) + "-");
    for (size_t k = requestsAtClose; k < log.size(); ++k) EXPECT_NE(log[k].path, "/a.jar");  // verified: kept
}

// What the progress screen shows after each change the work posts to the window (its heading
// and its counter), looked at just before the next change runs.
class ProgressRecorder : public QObject {
public:
    ProgressRecorder() { installer::a->installEventFilter(this); }
    ~ProgressRecorder() override { installer::a->removeEventFilter(this); }
    std::vector<std::pair<QString, QString>> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == installer::a && event->type() == QEvent::MetaCall) look();
        return false;
    }

private:
    void look() {
        QWidget* content = installer::w ? installer::w->content() : nullptr;
        if (!content || content->findChildren<QProgressBar*>().isEmpty()) return;
        QList<QLabel*> labels = content->findChildren<QLabel*>();
        if (labels.size() < 2) return;
        std::pair<QString, QString> now{labels[0]->text(), labels[1]->isHidden() ? "" : labels[1]->text()};
        if (shown.empty() || shown.back() != now) shown.push_back(now);
    }
};

// Install on a pack whose items were all fetched while the credits were read asks the server
// for nothing more, and the progress screen still goes through every item in list order.
TEST_F(Screens, InstallOnAPackFetchedDuringTheCreditsAsksForNoItem) {
    json items = json::array();
    for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) items.push_back(item(name, name, ""));
    servePack(items);
    open();
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    ASSERT_TRUE(waitFor([] {
        installer::Prefetch* downloads = installer::runningPrefetch();
        return downloads && downloads->finished();
    }));
    const int before = server.requests();
    EXPECT_EQ(before, 5);  // the description and the four items, all before Install

    ProgressRecorder recorder;
    press("Install");
    ASSERT_TRUE(showsLabel("Done"));
    EXPECT_EQ(server.requests(), before);
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/d.jar"), "d.jar");
    std::vector<std::pair<QString, QString>> shown = recorder.shown;
    // The last change, the whole run's "Done", may or may not be looked at before the completion
    // screen replaces the progress screen.
    if (!shown.empty() && shown.back() == std::pair<QString, QString>{"Done", "1/1"}) shown.pop_back();
    std::vector<std::pair<QString, QString>> expected{{"Installing...", ""}};
    for (const char* step : {"Downloading", "Installing"}) {
        for (int k = 0; k < 4; ++k) {
            expected.push_back(
                {QString("%1 %2.jar...").arg(step).arg(QChar('a' + k)), QString("%1/4").arg(k)});
        }
    }
    EXPECT_EQ(shown, expected);
}

// The tick of the back-up box reaches the choice in the order it was given, even when the
// player changes it while Continue is fetching the description, and the Install press after it
// cleans with that choice.
TEST_F(Screens, CheckBoxChangesDuringContinueReachTheBackupChoice) {
    struct Case {
        const char* name;
        int clicksBefore;  // on the box before Continue is pressed
        int clicksDuring;  // while Continue waits for the description
        bool backup;
    } cases[] = {
        {"unticked before Continue, ticked again during it", 1, 1, true},
        {"unticked during Continue", 0, 1, false},
        {"unticked, ticked and unticked during Continue", 0, 3, false},
        {"unticked before Continue, ticked and unticked during it", 1, 2, false},
    };
    servePack({item("a.jar", "AAA")});
    const std::string mods = installer::minecraftDir + "/mods";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fs::removeAll(installer::backupParentDir);
        platform::fs::removeAll(mods);
        platform::fs::mkdirAll(mods, 0755);
        writeFile(mods + "/old.jar", "old mod");
        installer::backup = true;
        server.hold("/installer.json");

        open();
        for (int k = 0; k < c.clicksBefore; ++k) clickBackupBox();
        press("Continue");
        ASSERT_TRUE(waitFor([&] { return server.waiting("/installer.json"); }));
        for (int k = 0; k < c.clicksDuring; ++k) clickBackupBox();
        EXPECT_EQ(screen()->findChild<QCheckBox*>()->isChecked(), c.backup);
        server.release("/installer.json");
        ASSERT_TRUE(showsLabel("The following mods will be installed:"));
        press("Install");
        ASSERT_TRUE(showsLabel("Done"));
        EXPECT_EQ(installer::backup, c.backup);

        EXPECT_EQ(readFile(mods + "/a.jar"), "AAA");
        EXPECT_FALSE(exists(mods + "/old.jar"));
        std::vector<std::string> backups;
        if (exists(installer::backupParentDir))
            backups = platform::fs::readDirNames(installer::backupParentDir);
        if (c.backup) {
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(readFile(installer::backupParentDir + "/" + backups[0] + "/mods/old.jar"), "old mod");
        } else {
            EXPECT_TRUE(backups.empty());
        }
        installer::destroyWindow();
    }
}

// The credits screen says what Install will take from the game folder, and the line follows the
// changes of the back-up box that reach the choice after the screen was built.
TEST_F(Screens, TheCreditsScreenSaysWhatInstallTakesAndFollowsTheBox) {
    struct Case {
        const char* name;
        int clicksDuring;  // on the box while Continue waits for the description
        const char* summary;
    } cases[] = {
        // The count is the run's: the mods folder goes whole, as one entry, as the log says.
        {"ticked", 0, "Install will move 1 entry into a backup: mods (1)."},
        {"unticked during Continue", 1, "Install will delete 1 entry: mods (1)."},
        {"unticked and ticked again during Continue", 2,
         "Install will move 1 entry into a backup: mods (1)."},
        {"unticked, ticked and unticked during Continue", 3, "Install will delete 1 entry: mods (1)."},
    };
    servePack({item("a.jar", "AAA")});
    const std::string mods = installer::minecraftDir + "/mods";
    platform::fs::mkdirAll(mods + "/sub", 0755);
    writeFile(mods + "/old.jar", "old mod");
    writeFile(mods + "/sub/older.jar", "older mod");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installer::backup = true;
        server.hold("/installer.json");
        open();
        press("Continue");
        ASSERT_TRUE(waitFor([&] { return server.waiting("/installer.json"); }));
        for (int k = 0; k < c.clicksDuring; ++k) clickBackupBox();
        server.release("/installer.json");
        ASSERT_TRUE(showsLabel("The following mods will be installed:"));
        ASSERT_TRUE(showsLabel(c.summary)) << labelTexts(screen()).join("|").toStdString();
        auto* summary = screen()->findChild<QLabel*>("cleaningSummary");
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), c.summary);
        EXPECT_EQ(screen()->findChild<QWidget*>("ownDataWarning"),
                  nullptr);  // mods are no data of the player's
        installer::destroyWindow();
    }
}

// Worlds that would go are named on a line of their own that says it is a warning.
TEST_F(Screens, WorldsThatWouldGoAreAWarningOfTheirOwn) {
    servePack({item("a.jar", "AAA")}, true, {"mods", "saves"});
    platform::fs::mkdirAll(installer::minecraftDir + "/saves/World1", 0755);
    writeFile(installer::minecraftDir + "/saves/World1/level.dat", "world");
    installer::backup = true;
    server.hold("/installer.json");
    open();
    press("Continue");
    ASSERT_TRUE(waitFor([&] { return server.waiting("/installer.json"); }));
    clickBackupBox();
    server.release("/installer.json");
    // versions/1.20-forge (Forge) stays: only mods and saves are named.
    ASSERT_TRUE(showsLabel("Install will delete 1 entry: saves (1)."))
        << labelTexts(screen()).join("|").toStdString();
    auto* warning = screen()->findChild<QWidget*>("ownDataWarning");
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    QStringList texts = labelTexts(warning);
    EXPECT_TRUE(texts.contains("Warning: Your own data will be deleted: worlds (saves)."))
        << texts.join("|").toStdString();
    bool described = false;
    for (QLabel* label : warning->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            EXPECT_FALSE(label->pixmap().isNull());  // the icon
            EXPECT_EQ(label->accessibleName(), "Warning");
        } else {
            EXPECT_EQ(label->accessibleDescription(), "Warning");
            described = true;
        }
    }
    EXPECT_TRUE(described);
    // Install stays possible, and does what the lines said.
    press("Install");
    ASSERT_TRUE(showsLabel("Done"));
    EXPECT_FALSE(exists(installer::minecraftDir + "/saves/World1"));
}

TEST(ProgressPercent, IsTheExactWholePercentageTruncated) {
    EXPECT_EQ(installer::wholePercent(29, 50), 58);  // 0.58 * 100 is 57.99... in floating point
    EXPECT_EQ(installer::wholePercent(1, 3), 33);
    EXPECT_EQ(installer::wholePercent(2, 3), 66);
    for (int m = 1; m <= 100; ++m) {
        for (int n = 0; n <= m; ++n) {
            int p = installer::wholePercent(n, m);
            // p is the largest whole number with p * m <= 100 * n.
            ASSERT_TRUE(p * m <= 100 * n && 100 * n < (p + 1) * m) << n << "/" << m << " gave " << p;
        }
    }
}

TEST_F(Screens, ProgressScreenShowsTheExactPercentage) {
    json items = json::array();
    for (int k = 0; k < 50; ++k) items.push_back(item("m" + std::to_string(k) + ".jar", "x", ""));
    servePack(items);
    server.hold("/m29.jar");
    open();
    press("Continue");
    press("Install");
    ASSERT_TRUE(waitFor([&] { return server.waiting("/m29.jar"); }));
    ASSERT_TRUE(showsLabel("Downloading m29.jar..."));
    auto* p = screen()->findChildren<QProgressBar*>().value(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(labelTexts(screen()).contains("29/50"));
    EXPECT_EQ(p->text(), "58%");
    server.release("/m29.jar");
    EXPECT_TRUE(showsLabel("Done"));
}

// The window's teardown may cancel work that still runs; the report sent by the button is never
// part of that work. Repeated, so that the teardown meets the report at every point of its way.
TEST_F(Screens, ReportButtonSendsEveryFailure) {
    LoopbackServer receiver;
    receiver.serve("/api/7/envelope/", "");
    ASSERT_FALSE(platform::sentry::init(receiver.url("/7", "0123456789abcdef0123456789abcdef")));
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        open(true);
        const std::string message = "failure " + std::to_string(run);
        installer::withErrorCapture([&] { throw platform::Error(message); });
        ASSERT_TRUE(showsLabel(QString::fromStdString("An error occurred: " + message)));
        QTimer::singleShot(0, [this] { press("Report error and exit"); });
        ASSERT_EQ(execWithin(), 0);
        installer::destroyWindow();
        ASSERT_TRUE(platform::sentry::flush(std::chrono::seconds(5)));
        std::vector<LoggedRequest> got = receiver.log();
        ASSERT_EQ(got.size(), static_cast<size_t>(run + 1));
        EXPECT_NE(got.back().body.find("\"" + message + "\""), std::string::npos) << got.back().body;
    }
    platform::sentry::init("");
}

}  // namespace

// A server that breaks every third connection once, halfway through the body: the installation
// still ends on the completion screen, and the broken items were continued with ranges.
TEST_F(Screens, AFlakyServerStillEndsOnTheCompletionScreen) {
    std::map<std::string, std::string> files;
    for (std::string name : {"a.jar", "b.jar", "c.jar", "d.jar"}) {
        std::string body;
        for (int i = 0; i < 16384; ++i) body += static_cast<char>('A' + (i * 31 + name[0]) % 26);
        files["/" + name] = body;
    }
    std::mutex mutex;
    int count = 0;
    std::set<std::string> cut;
    std::string doc;
    LoopbackServer flaky(LoopbackServer::RawRequestScript([&](const LoggedRequest& r) {
        std::lock_guard lock(mutex);
        ++count;
        if (r.path == "/installer.json") return LoopbackServer::RawReply{LoopbackServer::rawResponse(doc)};
        auto file = files.find(r.path);
        if (file == files.end())
            return LoopbackServer::RawReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        LoopbackServer::Fault fault;
        if (count % 3 == 0 && cut.insert(r.path).second)
            fault = {LoopbackServer::Fault::Kind::CutAfter, 8000};
        return LoopbackServer::rangedReply(
            r, file->second, "\"" + platform::sha256Hex(file->second).substr(0, 16) + "\"", fault);
    }));
    doc = modsDescription(flaky, files, "");
    platform::fs::mkdirAll(installer::minecraftDir + "/versions/1.20-forge", 0755);
    sources.descriptionUrl = flaky.url("/installer.json");
    open();

    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    press("Install");
    ASSERT_TRUE(showsLabel("Done"));
    for (const auto& [path, body] : files)
        EXPECT_EQ(readFile(installer::minecraftDir + "/mods" + path), body);

    // Every third request broke after 8000 bytes (once per file); each broken file was continued
    // from there, with one request more. The items download side by side, so which requests
    // broke depends on the order they arrived in.
    std::vector<std::string> seen, want = {"/installer.json "};
    for (const LoggedRequest& r : flaky.log()) seen.push_back(r.path + " " + r.header("Range"));
    for (const auto& [path, body] : files) {
        want.push_back(path + " ");
        if (cut.count(path)) want.push_back(path + " bytes=8000-");
    }
    EXPECT_FALSE(cut.empty());
    EXPECT_EQ(seen.front(), "/installer.json ");
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen, want);
    QTimer::singleShot(0, [this] { press("Exit"); });
    EXPECT_EQ(execWithin(), 0);
}

// Try again leads from the error screen back to a confirmation screen that works: it keeps the
// player's box, reads the description again and installs once the cause is gone. Here the
// description's server had none, then Java was missing for Forge's installer.
TEST_F(Screens, TryAgainLeadsBackToAWorkingConfirmationScreen) {
    // No Java but the stand-in the test writes: only its folder on the search path.
    sources.jvmDir = home / "jvm";
    ScopedEnv onlyBin("PATH", bin.c_str());
    ScopedEnv noJavaHome("JAVA_HOME", nullptr);
    servePack({item("a.jar", "AAA")}, /*forgeInstalled=*/false);
    server.serve("/installer.json", "<html>Not here</html>", 404, "text/html");
    open();
    clickBackupBox();  // off
    ASSERT_TRUE(waitFor([] { return !installer::backup; }));

    press("Continue");
    ASSERT_TRUE(showsLabel("An error occurred: invalid character '<' looking for beginning of value"));
    EXPECT_EQ(buttonTexts(), (QStringList{"Try again", "Exit"}));
    servePack({item("a.jar", "AAA")}, /*forgeInstalled=*/false);  // the description is back
    press("Try again");
    ASSERT_TRUE(waitFor([&] { return screen()->findChild<QCheckBox*>() != nullptr; }));
    EXPECT_FALSE(screen()->findChild<QCheckBox*>()->isChecked());  // the player's choice stays

    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    press("Install");
    ASSERT_TRUE(
        showsLabel("Nothing was changed: Forge's installer was not run and your game folder is as it was."))
        << labelTexts(screen()).join("|").toStdString();
    EXPECT_TRUE(labelTexts(screen()).contains(
        "An error occurred: exec: \"java\": executable file not found in $PATH"));
    EXPECT_FALSE(exists(installer::minecraftDir + "/mods/a.jar"));

    // The player installs Java and tries again.
    writeScript(bin + "/java", "/bin/mkdir -p '" + installer::minecraftDir + "/versions/1.20-forge'\n");
    press("Try again");
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    press("Install");
    ASSERT_TRUE(showsLabel("Done")) << labelTexts(screen()).join("|").toStdString();
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/a.jar"), "AAA");
    EXPECT_TRUE(exists(installer::minecraftDir + "/versions/1.20-forge"));
    EXPECT_FALSE(installer::backup);
    EXPECT_FALSE(exists(installer::backupParentDir));  // the box stayed off: no backup was made
}

// A download begun on the credits screen that fails is told there at once, below the list, with
// the lines the error screen would give; Install tries it again, and a second failure ends before
// Forge's installer ran (the stand-in records whether it started), and the screen says so.
// Neither the item's address nor a website's shows its secrets there; a website link still opens
// the whole address.
TEST_F(Screens, ACreditsTimeFailureIsShownThereAndInstallEndsBeforeForge) {
    const std::string website = "https://ann:S3CRET@example.org/mod?ref=S3CRET";
    json b = item("b.jar", "BBB", "Bar", website);
    b["url"] = server.url("/b.jar") + "?access_token=S3CRET";
    servePack({item("a.jar", "AAA"), b}, /*forgeInstalled=*/false);
    server.serve("/b.jar", "<html>Not here</html>", 404, "text/html");
    writeScript(bin + "/java", "echo started >> '" + home.path() + "/java-started'\nmkdir -p '" +
                                   installer::minecraftDir + "/versions/1.20-forge'\n");
    const std::string address = server.url("/b.jar") + "?access_token=***";
    open();

    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    auto links = screen()->findChildren<QLabel*>("website");
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[1]->toolTip().toStdString(), "https://***@example.org/mod?ref=***");
    EXPECT_EQ(links[1]->accessibleDescription().toStdString(), "https://***@example.org/mod?ref=***");
    EXPECT_EQ(links[1]->property("address").toString().toStdString(), website);
    QLabel* failure = nullptr;
    // The layout shows a widget put into it at the event loop's next turn: waited for too.
    ASSERT_TRUE(waitFor([&] {
        failure = screen()->findChild<QLabel*>("downloadFailure");
        return failure && failure->isVisible();
    }));
    EXPECT_EQ(failure->text().toStdString(),
              "An error occurred: invalid checksum for: b.jar\n"
              "The server answered 404 Not Found for " +
                  address +
                  "\n"
                  "The pack's server does not give out this file. Tell the pack's author.\n"
                  "Install will try again.");
    // Right below the list, above the button.
    auto* box = qobject_cast<QVBoxLayout*>(screen()->layout());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->indexOf(failure), box->indexOf(screen()->findChild<QScrollArea*>("credits")) + 1);
    EXPECT_LE(installer::w->width(), 700);
    const int asked = server.requests("/b.jar");

    press("Install");
    ASSERT_TRUE(showsLabel("An error occurred: invalid checksum for: b.jar"));
    EXPECT_EQ(server.requests("/b.jar"), asked + 1);  // Install tried it again
    QStringList labels = labelTexts(screen());
    EXPECT_TRUE(labels.contains(
        "Nothing was changed: Forge's installer was not run and your game folder is as it was."))
        << labels.join("|").toStdString();
    EXPECT_FALSE(labels.join("|").contains("S3CRET")) << labels.join("|").toStdString();
    EXPECT_FALSE(exists(home / "java-started"));
    EXPECT_FALSE(exists(installer::minecraftDir + "/versions/1.20-forge"));
    EXPECT_FALSE(exists(installer::minecraftDir + "/mods"));

    server.serve("/b.jar", "BBB");
    press("Try again");
    press("Continue");
    ASSERT_TRUE(showsLabel("The following mods will be installed:"));
    press("Install");
    ASSERT_TRUE(showsLabel("Done")) << labelTexts(screen()).join("|").toStdString();
    EXPECT_EQ(readFile(home / "java-started"), "started\n");
    EXPECT_EQ(readFile(installer::minecraftDir + "/mods/b.jar"), "BBB");
}
