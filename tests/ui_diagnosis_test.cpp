// The error screen says what happened and what to do, below the failure's own message, in
// both languages: the server's answer, Java, and where the run's log is. The failures come
// from the real steps against loopback servers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"
#include "engine/java.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "i18n/main.h"
#include "platform/fs.h"
#include "platform/run_log.h"
#include "platform/sentry.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support_qt/qt_app.h"
#include "ui/main.h"
#include "ui/window.h"

using namespace testsupport;
using nlohmann::json;

namespace {

const platform::retry::Policy quick{4, std::chrono::milliseconds(1), 0.0};

class Diagnosis : public ::testing::Test {
protected:
    SavedProcessValues saved;
    ScratchDir home;
    LoopbackServer server;
    std::string address;  // of the description
    ScopedEnv path{"PATH", nullptr};
    ScopedEnv javaHome{"JAVA_HOME", nullptr};
    std::string logPath;

    void SetUp() override {
        qtApp();
        i18n::init();
        i18n::lang = i18n::en;
        platform::fs::mkdirAll(home / "empty", 0755);
        platform::fs::mkdirAll(home / "jvm", 0755);
        setenv("PATH", (home / "empty").c_str(), 1);  // no java on the search path
        installer::cacheDir = home / "cache";
        installer::minecraftDir = home / ".minecraft";
        installer::stateDir = home / "state";
        platform::fs::mkdirAll(installer::cacheDir, 0755);
        platform::fs::mkdirAll(installer::stateDir, 0700);
        address = server.url("/installer.json");
        // Continue on the window fetches from this test's server.
        installer::descriptionSource = installer::DescriptionSource{address, ""};
        platform::sentry::init("");
        logPath = platform::runlog::open(installer::stateDir, home.path());
    }
    void TearDown() override {
        if (installer::w) installer::destroyWindow();
        installer::descriptionSource.reset();
        platform::runlog::close();
        i18n::init();
        i18n::lang = i18n::en;
    }

    void fetch() { installer::fetch(address, "", installer::descriptionSizeLimit, {}, quick); }

    // Shows the error screen for what fail raises, in language l; returns its labels.
    QStringList errorScreen(i18n::language l, const std::function<void()>& fail) {
        i18n::init();
        i18n::lang = l;
        installer::createWindow(true);
        installer::prompt();
        installer::w->show();
        installer::withErrorCapture(fail);
        QStringList labels;
        waitFor([&] {
            labels = labelTexts(installer::w->content());
            return labels.size() > 1 &&
                   !labels[0].startsWith(QString::fromStdString(i18n::Localise(i18n::Intro)));
        });
        installer::destroyWindow();
        return labels;
    }
};

QString q(const std::string& s) { return QString::fromStdString(s); }

// The address with user (and a password, "user:password") before its host.
std::string withUser(const std::string& url, const std::string& user) {
    size_t at = url.find("://") + 3;
    return url.substr(0, at) + user + "@" + url.substr(at);
}

}  // namespace

TEST_F(Diagnosis, EachCauseIsNamedBelowItsMessageInBothLanguages) {
    LoopbackServer refusing(LoopbackServer::Mode::Refusing);
    const std::string description = server.url("/installer.json");
    const std::string item = server.url("/storage-drawers-12.0.3.jar");
    auto javaHomeWithoutJava = [&] { platform::fs::mkdirAll(home / "jdk", 0755); };
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string
            message;  // the failure's own line; "" when it is the client's and only its start is known
        std::string messageStart;
        std::vector<std::string> en, de;  // the lines below it, before the log's
    } cases[] = {
        {"description 404",
         [&] {
             server.serve("/installer.json", "<html>Not here</html>", 404, "text/html");
             fetch();
         },
         "invalid character '<' looking for beginning of value",
         "",
         {"The server answered 404 Not Found for " + description},
         {"Der Server antwortete mit 404 Not Found für " + description}},
        {"item 404",
         [&] {
             installer::downloadAll(
                 installer::processFolders(),
                 {{item, "storage drawers 12.0.3.jar", platform::sha256Hex("x"), "mods", false, {}}},
                 [](size_t) {});
         },
         "invalid checksum for: storage drawers 12.0.3.jar",
         "",
         {"The server answered 404 Not Found for " + item},
         {"Der Server antwortete mit 404 Not Found für " + item}},
        {"item 404 from an address with a token",
         [&] {
             installer::downloadAll(
                 installer::processFolders(),
                 {{withUser(item, "ghp_S3CRETt0ken"), "x.jar", platform::sha256Hex("x"), "mods", false, {}}},
                 [](size_t) {});
         },
         "invalid checksum for: x.jar",
         "",
         {"The server answered 404 Not Found for " + withUser(item, "***")},
         {"Der Server antwortete mit 404 Not Found für " + withUser(item, "***")}},
        {"503 from an address with a password",
         [&] {
             server.route("/busy.json", [](const httplib::Request&, httplib::Response& res) {
                 res.status = 503;
                 res.set_header("Retry-After", "0");
                 res.set_content("busy", "text/plain");
             });
             address = withUser(server.url("/busy.json"), "player:S3CRET");
             fetch();
         },
         "Get \"" + withUser(server.url("/busy.json"), "player:***") + "\": 503 Service Unavailable",
         "",
         {"The server answered 503 Service Unavailable for " + withUser(server.url("/busy.json"), "***")},
         {"Der Server antwortete mit 503 Service Unavailable für " +
          withUser(server.url("/busy.json"), "***")}},
        {"503 on every attempt",
         [&] {
             server.route("/busy.json", [](const httplib::Request&, httplib::Response& res) {
                 res.status = 503;
                 res.set_header("Retry-After", "0");
                 res.set_content("busy", "text/plain");
             });
             address = server.url("/busy.json");
             fetch();
         },
         "Get \"" + server.url("/busy.json") + "\": 503 Service Unavailable",
         "",
         {"The server answered 503 Service Unavailable for " + server.url("/busy.json")},
         {"Der Server antwortete mit 503 Service Unavailable für " + server.url("/busy.json")}},
        {"connection refused",
         [&] {
             address = refusing.url("/installer.json");
             fetch();
         },
         "",
         "Get \"" + refusing.url("/installer.json") + "\": ",
         {},
         {}},
        {"no Java, no JAVA_HOME",
         [&] {
             installer::findJava({"", installer::minecraftDir, home / "jvm"});
         },
         "exec: \"java\": executable file not found in $PATH",
         "",
         {"Forge needs Java. Install it (for example: sudo apt install default-jre) and start the installer "
          "again."},
         {"Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte den "
          "Installer erneut."}},
        {"no Java, JAVA_HOME without it",
         [&] {
             javaHomeWithoutJava();
             installer::findJava({home / "jdk", installer::minecraftDir, home / "jvm"});
         },
         "exec: \"java\": executable file not found in $PATH",
         "",
         {"Forge needs Java. Install it (for example: sudo apt install default-jre) and start the installer "
          "again."},
         {"Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte den "
          "Installer erneut."}},
    };
    for (const Case& c : cases) {
        for (i18n::language l : {i18n::en, i18n::de}) {
            SCOPED_TRACE(std::string(c.name) + (l == i18n::de ? ", German" : ", English"));
            address = description;
            QStringList labels = errorScreen(l, c.fail);
            std::string lead = l == i18n::de ? "Es ist ein Fehler aufgetreten: " : "An error occurred: ";
            ASSERT_FALSE(labels.isEmpty());
            if (!c.message.empty()) {
                EXPECT_EQ(labels[0], q(lead + c.message));
            } else {
                EXPECT_TRUE(labels[0].startsWith(q(lead + c.messageStart))) << labels[0].toStdString();
            }
            QStringList want;
            for (const std::string& line : l == i18n::de ? c.de : c.en) want << q(line);
            want << q(l == i18n::de ? "Was der Installer getan hat, steht in seinem Protokoll:"
                                    : "What the installer did is written in its log:")
                 << q(logPath);
            EXPECT_EQ(labels.mid(1), want) << labels.join("\n").toStdString();
            EXPECT_EQ(readFile(logPath).find("S3CRET"), std::string::npos) << "the log shows no user part";
        }
    }
}

TEST_F(Diagnosis, TheLogsPathCanBeSelectedAndCopied) {
    installer::createWindow(false);
    installer::prompt();
    installer::w->show();
    installer::withErrorCapture([] { throw platform::Error("x"); });
    QLabel* pathLabel = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QLabel* label : installer::w->content()->findChildren<QLabel*>())
            if (label->text() == q(logPath)) pathLabel = label;
        return pathLabel != nullptr;
    }));
    EXPECT_TRUE(pathLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(pathLabel->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(Diagnosis, ARunWithoutALogShowsNoLogLines) {
    platform::runlog::close();
    QStringList labels = errorScreen(i18n::en, [] { throw platform::Error("x"); });
    EXPECT_EQ(labels, QStringList{"An error occurred: x"});
}

TEST_F(Diagnosis, TheReportCarriesTheStatusAndTheLogsLastLines) {
    LoopbackServer receiver;
    receiver.serve("/api/7/envelope/", "");
    ASSERT_FALSE(platform::sentry::init(receiver.url("/7", "0123456789abcdef0123456789abcdef")));
    for (int i = 0; i < 250; ++i) platform::runlog::write("line " + std::to_string(i));
    server.serve("/installer.json", "<html>Not here</html>", 404, "text/html");

    installer::createWindow(true);
    installer::prompt();
    installer::w->show();
    installer::withErrorCapture([this] { fetch(); });
    QPushButton* report = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (report = findButton(installer::w->content(), "Report error and exit")); }));
    QTimer::singleShot(0, [report] { QTest::mouseClick(report, Qt::LeftButton); });
    EXPECT_EQ(execWithin(), 0);
    installer::destroyWindow();
    ASSERT_TRUE(platform::sentry::flush(std::chrono::seconds(5)));
    platform::sentry::init("");

    std::vector<LoggedRequest> got = receiver.log();
    ASSERT_EQ(got.size(), 1u);
    writeFile(home / "envelope", got[0].body);
    // Read with Sentry's own envelope parser: the event's tag and the attachment's lines.
    std::string check = "/usr/bin/python3 - '" + home / "envelope" + "' > '" + home / "parsed" +
                        "' <<'PY'\n" +
                        "import json, sys\n"
                        "from sentry_sdk.envelope import Envelope\n"
                        "env = Envelope.deserialize(open(sys.argv[1], 'rb').read())\n"
                        "event = env.get_event()\n"
                        "print(event['tags']['http_status'])\n"
                        "print(event['exception']['values'][0]['value'])\n"
                        "att = [i for i in env.items if i.headers.get('type') == 'attachment']\n"
                        "print(len(att), att[0].headers['filename'], att[0].headers['content_type'])\n"
                        "lines = att[0].payload.bytes.decode().splitlines()\n"
                        "print(len(lines))\n"
                        "for line in (lines[0], lines[-2], lines[-1]): print(line.split(' ', 1)[1].strip())\n"
                        "PY";
    ASSERT_EQ(std::system(check.c_str()), 0) << got[0].body.substr(0, 2000);
    EXPECT_EQ(readFile(home / "parsed"),
              "404\n"
              "invalid character '<' looking for beginning of value\n"
              "1 installer.log text/plain\n"
              "200\n"
              "line 53\n"  // 250 lines, the request, the failure and its explanation: the last 200
              "failed: invalid character '<' looking for beginning of value\n"
              "The server answered 404 Not Found for " +
                  server.url("/installer.json") + "\n");
}

TEST_F(Diagnosis, TheConfirmationScreenShowsEachWaitForTheServer) {
    struct Case {
        i18n::language lang;
        QString second, third;
    } cases[] = {
        {i18n::en, "Waiting for the server: retry 2 of 4 in 1 s",
         "Waiting for the server: retry 3 of 4 in 1 s"},
        {i18n::de, "Warte auf den Server: erneuter Versuch 2 von 4 in 1 s",
         "Warte auf den Server: erneuter Versuch 3 von 4 in 1 s"},
    };
    json doc = {{"version", 1}, {"resources", json::array()}, {"remove", json::array()}};
    std::atomic<int> asked{0};
    server.route("/installer.json", [&](const httplib::Request&, httplib::Response& res) {
        if (++asked <= 2) {
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_content("busy", "text/plain");
        } else {
            res.set_content(doc.dump(), "application/json");
        }
    });
    for (const Case& c : cases) {
        asked = 0;
        i18n::init();
        i18n::lang = c.lang;
        installer::createWindow(false);
        installer::prompt();
        installer::w->show();
        QPushButton* cont = findButton(installer::w->content(), q(i18n::Localise(i18n::Continue)));
        ASSERT_NE(cont, nullptr);
        QTest::mouseClick(cont, Qt::LeftButton);
        QStringList seen;
        // Each line in turn, below the button, while the screen is still the confirmation screen.
        ASSERT_TRUE(waitFor([&] {
            QStringList now = labelTexts(installer::w->content());
            for (const QString& line : now)
                if (line.startsWith(c.second.left(12)) && !seen.contains(line)) seen << line;
            return now.first().endsWith(":") && !now.first().contains("(");  // the credits screen
        })) << seen.join("|").toStdString();
        EXPECT_EQ(seen, (QStringList{c.second, c.third}));
        installer::destroyWindow();
    }
}
