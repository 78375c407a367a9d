// The error screen says what happened and what to do, below the failure's own message, in
// both languages: the server's answer, Java, and where the run's log is. The failures come
// from the real steps against loopback servers.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/preflight.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/run_log.h"
#include "platform/sentry.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/process_values.h"
#include "support/scratch.h"
#include "support_qt/qt_app.h"
#include "ui/diagnosis.h"
#include "ui/main.h"
#include "ui/window.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// Pauses of a millisecond keep the cases that fail on every attempt from slowing the test down.
const platform::retry::Policy quick{4, std::chrono::milliseconds(1), 0.0};

// Gives each test its own folders, server, log and language. Members are destroyed in reverse
// order, so the environment guards end before the server and the scratch folder go, and saved,
// made first, ends last.
class Diagnosis : public ::testing::Test {
protected:
    SavedProcessValues saved;
    ScratchDir home;
    LoopbackServer server;
    std::string address;  // of the description
    // What the windows made here fetch from (the packs served here are not signed).
    installer::WindowSources sources{"", "", installer::systemJavaDir};
    // SetUp changes PATH with a plain setenv after this guard is made, so the change falls within
    // the guard's life.
    ScopedEnv path{"PATH", nullptr};
    ScopedEnv javaHome{"JAVA_HOME", nullptr};
    std::string logPath;

    // The order matters: the application must exist before any widget, and the state folder before
    // the log is opened in it. The installer's folders are process-wide variables, so they are
    // pointed into the scratch folder before a test runs a step that reads them.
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
        sources.descriptionUrl = address;
        platform::sentry::init("");
        logPath = platform::runlog::open(installer::stateDir, home.path());
    }
    // A test that stops at a failed ASSERT leaves its window open, so the window goes here, while
    // the server and the folders it uses still exist. The language is a global as well and returns
    // to English for the next test.
    void TearDown() override {
        if (installer::w) installer::destroyWindow();
        platform::runlog::close();
        i18n::init();
        i18n::lang = i18n::en;
    }

    // Reads address when called, so a case can point it elsewhere just before. The cases about
    // signed packs call installer::fetch themselves, with packPublicKey as the second argument.
    void fetch() { installer::fetch(address, "", installer::descriptionSizeLimit, {}, quick); }

    // Shows the error screen for what fail raises, in language l; returns its labels, and its
    // buttons into buttons when given.
    QStringList errorScreen(i18n::language l, const std::function<void()>& fail,
                            QStringList* buttons = nullptr) {
        // The language is set before the window is made, so that its texts are worded in l from
        // the start. The window passes through prompt first, as in a real run, and the failure
        // then replaces that screen.
        i18n::init();
        i18n::lang = l;
        installer::createWindow(true, sources);
        installer::prompt();
        installer::w->show();
        installer::withErrorCapture(fail);
        QStringList labels;
        // The error screen is there once its Exit button is; a run without a log shows one line only.
        waitFor([&] {
            // Each poll reads the labels anew, so the list returned is the one from the last poll.
            // The confirmation screen's first label starts with the Intro text; waiting for that
            // to go keeps its labels from being taken for the error screen's. The result of
            // waitFor is not checked: after a timeout the caller compares the labels last seen,
            // and its expectation fails.
            labels = labelTexts(installer::w->content());
            return !labels.isEmpty() &&
                   !labels[0].startsWith(QString::fromStdString(i18n::Localise(i18n::Intro))) &&
                   findButton(installer::w->content(), QString::fromStdString(i18n::Localise(i18n::Exit)));
        });
        // The texts must be read before destroyWindow below, since the buttons belong to the
        // window's content. The order is the one in which findChildren finds them.
        if (buttons)
            for (QPushButton* b : installer::w->content()->findChildren<QPushButton*>())
                *buttons << b->text();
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
// A file system of its own, a small one, mounted at path for the test's life.
struct SmallDisk {
    std::string path;
    // The 128 KiB (131072 bytes) are less than half of the 300000-byte files the cases write, so
    // writing one must end in ENOSPC. Mounting needs the privilege to do so; when it is refused
    // the constructor throws and the test fails. The destructor does not run then, which is right,
    // as nothing was mounted.
    explicit SmallDisk(std::string at) : path(std::move(at)) {
        platform::fs::mkdirAll(path, 0755);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=128k") != 0)
            throw std::runtime_error("mount " + path + ": " + platform::reasonText(errno));
    }
    // MNT_DETACH takes the mount out of the tree at once even when a file on it is still open,
    // where a plain unmount would fail as busy and leave it inside the scratch folder.
    ~SmallDisk() { ::umount2(path.c_str(), MNT_DETACH); }
    // Empties it, keeping the mount.
    void clear() {
        // Removes only what lies in the folder, because the folder itself is the mount point and
        // cannot be removed while mounted.
        for (const std::string& name : platform::fs::readDirNames(path))
            platform::fs::removeAll(path + "/" + name);
    }
};

}  // namespace

// Each kind of failure, from the real step against loopback servers and small disks: the first
// line is the failure's own message, the lines below say what it means and what to do (and, after
// Install, what became of the game folder), and Try again is offered only where it can help.
// "%free" and "%needed" stand for sizes the disk decides, written as sizeText writes them.
TEST_F(Diagnosis, EachCauseIsNamedBelowItsMessageInBothLanguages) {
    LoopbackServer refusing(LoopbackServer::Mode::Refusing);
    // Optional because it has to be built inside the block below, while PATH leads to openssl, yet
    // live until the end of the test. After the block PATH is the empty folder again, which the
    // cases without Java depend on.
    std::optional<LoopbackServer> tls;  // its certificate is trusted by no one here
    {
        ScopedEnv tools("PATH", "/usr/bin:/bin");  // the certificate is made with the openssl command
        tls.emplace(LoopbackServer::Mode::Https);
    }
    SmallDisk smallGame(home / "small-game"), smallCache(home / "small-cache");
    // Cases point the global folders at the small disks; this copy, like cache further down, is
    // what the loop sets them back to before each run.
    const std::string game = installer::minecraftDir;
    const std::string jvmDir = home / "jvm";  // Java only where the test puts it: nowhere
    const std::string description = server.url("/installer.json");
    const std::string item = server.url("/storage-drawers-12.0.3.jar");
    // More than twice what a small disk holds.
    const std::string big(300 * 1000, 'b');
    server.serve("/big.jar", big);
    server.serve("/forge.jar", "forge");
    server.serve("/wrong.jar", "not what the pack lists");
    server.serve("/slow.jar", big);
    auto javaHomeWithoutJava = [&] { platform::fs::mkdirAll(home / "jdk", 0755); };
    // The body starts with '<' on purpose: that is the character which the JSON parser's message
    // quotes when the page is read as a description. The cases call this themselves, because
    // another case serves a proper description at the same path.
    auto unsigned404 = [&] { server.serve("/installer.json", "<html>Not here</html>", 404, "text/html"); };
    // Set by install while a case runs and read by the loop afterwards, when it fills in
    // "%needed".
    uint64_t needed = 0;
    // Install with Forge present (or missing), of items on this test's server.
    auto install = [&](std::vector<installer::resource> items, bool forgeThere = true) {
        // The description is a global, so it is emptied first; otherwise fields not set here would
        // carry over from the case before.
        installer::resourceDescription = {};
        installer::resourceDescription.Version = 1;
        installer::resourceDescription.Resources = std::move(items);
        installer::resourceDescription.Forge = {
            server.url("/forge.jar"), "forge.jar", platform::sha256Hex("forge"), "1.20-forge", false, {}};
        // The folder of the listed version is what makes Forge count as present. With it, Install
        // never gets as far as looking for Java; without it, the missing Java is the failure.
        if (forgeThere) {
            platform::fs::mkdirAll(installer::minecraftDir + "/versions/1.20-forge", 0755);
        } else {
            // The usual game folder is not emptied between cases, so a version folder made by an
            // earlier one must be removed.
            platform::fs::removeAll(installer::minecraftDir + "/versions/1.20-forge");
        }
        // What the room check will ask for, as placement counts it.
        for (const auto& r : installer::resourceDescription.Resources)
            if (r.Name == "big.jar") {
                // Puts the file into the cache with its right content before Install starts, so
                // that placementBytes can count it and the room check, not a download, is what
                // fails. Only the name big.jar does this; filling.jar has the same content but
                // must really be downloaded.
                platform::fs::mkdirAll(installer::cacheDir, 0755);
                writeFile(installer::cacheDir + "/big.jar", big);
                uint64_t block = platform::fs::freeSpace(installer::minecraftDir).block;
                uint64_t placement =
                    installer::placementBytes(installer::cacheDir, installer::resourceDescription, block);
                // Placement plus a fiftieth plus 1 MiB. For a placement of 400000 bytes that is
                // 400000 + 8000 + 1048576 = 1456576, shown as 1.5 MB. The screen shows the room
                // check's own figure, so this sum must change together with that check. The 1 MiB
                // alone is more than a small disk holds, so the check must refuse there.
                needed = placement + placement / 50 + (1 << 20);
            }
        installer::startInstall(installer::processInputs(jvmDir), [](const installer::Progress&) {}, {});
    };
    // The digest is that of body, not of what the server sends: a case gets a wrong checksum by
    // passing a body that differs from the one served under that name.
    auto resource = [&](const std::string& name, const std::string& body) {
        return installer::resource{
            server.url("/" + name), name, platform::sha256Hex(body), "mods", false, {}};
    };
    const std::vector<std::string> unreachableEn = {
        "The pack's server could not be reached. Check the internet connection and try again."};
    const std::vector<std::string> unreachableDe = {
        "Der Server des Pakets war nicht erreichbar. Prüfe die Internetverbindung und versuche es erneut."};
    const std::string lacksEn = "The pack's server does not give out this file. Tell the pack's author.";
    const std::string lacksDe =
        "Der Server des Pakets gibt diese Datei nicht heraus. Sag es dem Autor des Pakets.";
    const std::string unchangedEn = "Nothing was changed: your game folder is as it was.";
    const std::string unchangedDe = "Nichts wurde geändert: dein Minecraft-Ordner ist, wie er war.";
    // One failure and the screen it must give. A message is compared whole; when it is empty the
    // line need only begin with messageStart, and with both empty just the introduction is
    // checked. The fail function runs once for each language, so it must be repeatable and set up
    // what it needs itself. The expected texts are built once, with the table, before the first
    // failure is raised.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string
            message;  // the failure's own line; "" when it is the client's and only its start is known
        std::string messageStart;
        std::vector<std::string> en, de;  // the lines below it, before the log's
        bool tryAgain;
    } cases[] = {
        {"description 404",
         [&] {
             // Without a signature to check, the 404 page is still parsed as a description, so the
             // message is the parser's; the status shows only in the line below it.
             unsigned404();
             fetch();
         },
         "invalid character '<' looking for beginning of value",
         "",
         {"The server answered 404 Not Found for " + description, lacksEn},
         {"Der Server antwortete mit 404 Not Found für " + description, lacksDe},
         true},
        {"signed build, description 404",
         [&] {
             // With a public key the same answer fails by its status already, so the message names
             // the address and 404 instead of a parse error.
             unsigned404();
             installer::fetch(address, installer::packPublicKey, installer::descriptionSizeLimit, {}, quick);
         },
         "Get \"" + description + "\": 404 Not Found",
         "",
         {"The server answered 404 Not Found for " + description, lacksEn},
         {"Der Server antwortete mit 404 Not Found für " + description, lacksDe},
         true},
        {"item 404",
         [&] {
             // Nothing is served at this address, so the server answers 404 by itself. The item's
             // name has blanks where the address has hyphens, which shows that the message takes
             // the name and the line below it the address. Called outside Install, it adds no line
             // about the game folder.
             installer::downloadAll(
                 installer::processFolders(),
                 {{item, "storage drawers 12.0.3.jar", platform::sha256Hex("x"), "mods", false, {}}},
                 [](size_t) {});
         },
         "invalid checksum for: storage drawers 12.0.3.jar",
         "",
         {"The server answered 404 Not Found for " + item, lacksEn},
         {"Der Server antwortete mit 404 Not Found für " + item, lacksDe},
         true},
        {"item 404 during Install",
         [&] { install({resource("gone.jar", "gone")}); },
         "invalid checksum for: gone.jar",
         "",
         {"The server answered 404 Not Found for " + server.url("/gone.jar"), lacksEn, unchangedEn},
         {"Der Server antwortete mit 404 Not Found für " + server.url("/gone.jar"), lacksDe, unchangedDe},
         true},
        {"item 404 from an address with a token",
         [&] {
             // The token stands alone as the user part, without a password, and must be hidden all
             // the same.
             installer::downloadAll(
                 installer::processFolders(),
                 {{withUser(item, "ghp_S3CRETt0ken"), "x.jar", platform::sha256Hex("x"), "mods", false, {}}},
                 [](size_t) {});
         },
         "invalid checksum for: x.jar",
         "",
         {"The server answered 404 Not Found for " + withUser(item, "***"), lacksEn},
         {"Der Server antwortete mit 404 Not Found für " + withUser(item, "***"), lacksDe},
         true},
        {"503 from an address with a password",
         [&] {
             server.route("/busy.json", [](const httplib::Request&, httplib::Response& res) {
                 res.status = 503;
                 // A Retry-After of 0 lets the retries follow at once, so all attempts are used up
                 // quickly.
                 res.set_header("Retry-After", "0");
                 res.set_content("busy", "text/plain");
             });
             // The whole part before the @ becomes "***", the user name as well as the password.
             // Changing address here is enough, since fetch reads it when called and the loop sets
             // it back.
             address = withUser(server.url("/busy.json"), "player:S3CRET");
             fetch();
         },
         "Get \"" + withUser(server.url("/busy.json"), "***") + "\": 503 Service Unavailable",
         "",
         {"The server answered 503 Service Unavailable for " + withUser(server.url("/busy.json"), "***"),
          "The pack's server has a problem right now. Try again in a few minutes."},
         {"Der Server antwortete mit 503 Service Unavailable für " +
              withUser(server.url("/busy.json"), "***"),
          "Der Server des Pakets hat gerade ein Problem. Versuche es in ein paar Minuten erneut."},
         true},
        {"item 404 from an address with a token in its query",
         [&] {
             // Every value of the query is hidden and every name kept, so the harmless v=2 also
             // turns into "v=***".
             installer::downloadAll(installer::processFolders(),
                                    {{item + "?access_token=ghp_S3CRET&v=2",
                                      "x.jar",
                                      platform::sha256Hex("x"),
                                      "mods",
                                      false,
                                      {}}},
                                    [](size_t) {});
         },
         "invalid checksum for: x.jar",
         "",
         {"The server answered 404 Not Found for " + item + "?access_token=***&v=***", lacksEn},
         {"Der Server antwortete mit 404 Not Found für " + item + "?access_token=***&v=***", lacksDe},
         true},
        {"503 on every attempt",
         [&] {
             // Registers the route again, so that this case does not depend on the one with a
             // password having run before.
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
         {"The server answered 503 Service Unavailable for " + server.url("/busy.json"),
          "The pack's server has a problem right now. Try again in a few minutes."},
         {"Der Server antwortete mit 503 Service Unavailable für " + server.url("/busy.json"),
          "Der Server des Pakets hat gerade ein Problem. Versuche es in ein paar Minuten erneut."},
         true},
        {"connection refused",
         [&] {
             // The rest of the message is the HTTP client's own wording, so only its start, with
             // the address, is compared.
             address = refusing.url("/installer.json");
             fetch();
         },
         "", "Get \"" + refusing.url("/installer.json") + "\": ", unreachableEn, unreachableDe, true},
        {"connection refused, a token as the address's user part",
         [&] {
             address = withUser(refusing.url("/installer.json"), "ghp_S3CRETt0ken");
             fetch();
         },
         "", "Get \"" + withUser(refusing.url("/installer.json"), "***") + "\": ", unreachableEn,
         unreachableDe, true},
        {"a failure that quotes an address with its secrets",
         [&] { throw platform::Error("no answer from https://ghp_S3CRET@h/f.jar?sig=S3CRET, then EOF"); },
         "no answer from https://***@h/f.jar?sig=***, then EOF",
         "",
         {},
         {},
         false},
        {"unknown host",
         [&] {
             // The top-level domain .invalid is reserved and never resolves, so the lookup fails
             // on any network.
             address = "http://pack.invalid/installer.json";
             fetch();
         },
         "",
         "Get \"http://pack.invalid/installer.json\": ",
         {"The pack's server could not be found by its name. Check the internet connection and try again."},
         {"Der Server des Pakets wurde unter seinem Namen nicht gefunden. Prüfe die Internetverbindung und "
          "versuche es erneut."},
         true},
        {"TLS failure",
         [&] {
             address = tls->url("/installer.json");
             fetch();
         },
         "",
         "Get \"" + tls->url("/installer.json") + "\": ",
         {"The pack's server could not be reached: the connection was not secure. Check the internet "
          "connection (a network that wants you to sign in first, for example) and try again."},
         {"Der Server des Pakets war nicht erreichbar: die Verbindung war nicht sicher. Prüfe die "
          "Internetverbindung (etwa ein Netz, bei dem du dich erst anmelden musst) und versuche es erneut."},
         true},
        // Fetched anew on Try again: the server may hold the right file by then.
        {"wrong checksum",
         [&] { install({resource("wrong.jar", "what the pack lists")}); },
         "invalid checksum for: wrong.jar",
         "",
         {"The file on the server is not the one the pack lists. Tell the pack's author.", unchangedEn},
         {"Die Datei auf dem Server ist nicht die, die das Paket nennt. Sag es dem Autor des Pakets.",
          unchangedDe},
         true},
        {"signature that does not verify",
         [&] {
             // A description that parses, so that the signature is the only thing wrong with it.
             server.serve("/installer.json", R"({"version": 1, "resources": []})");
             // 88 characters of base64 with two of padding decode to 88 / 4 * 3 - 2 = 64 bytes,
             // the length of an Ed25519 signature; the case therefore fails at the verification
             // and not at the decoding.
             server.serve("/installer.json.sig", std::string(86, 'A') + "==");  // 64 zero bytes
             installer::fetch(address, installer::packPublicKey, installer::descriptionSizeLimit, {}, quick);
         },
         "the pack description's signature does not verify",
         "",
         {"The pack's description does not match its signature. Tell the pack's author; nothing was "
          "changed."},
         {"Die Beschreibung des Pakets passt nicht zu ihrer Signatur. Sag es dem Autor des Pakets; nichts "
          "wurde geändert."},
         true},
        {"stalled transfer",
         [&] {
             // Let go once it failed: each stalled request holds one of the server's threads.
             server.stall("/slow.jar", 10);
             // The download leaves by an exception, so the release is tied to a destructor, which
             // runs on that way out too.
             struct Release {
                 LoopbackServer& server;
                 ~Release() { server.release("/slow.jar"); }
             } release{server};
             // A stall limit of one second keeps the case short: an attempt fails only once the
             // transfer has been silent for that long.
             installer::download(installer::processFolders(), resource("slow.jar", big),
                                 {.stall = std::chrono::seconds(1)}, {quick});
         },
         "invalid checksum for: slow.jar",
         "",
         {"The download stopped before it was complete. Check the internet connection and try again."},
         {"Der Download brach ab, bevor er vollständig war. Prüfe die Internetverbindung und versuche es "
          "erneut."},
         true},
        {"disk full before Install changes anything",
         [&] {
             // Must come before install, which makes Forge's version folder below minecraftDir and
             // takes the block size from the disk it is on.
             installer::minecraftDir = smallGame.path;
             install({resource("big.jar", big)});
         },
         "",
         "not enough free space for " + smallGame.path + ": ",
         {"Not enough free space on the disk of " + smallGame.path +
              ": %needed needed, %free free. Free some space and try again.",
          unchangedEn},
         {"Nicht genug freier Platz auf dem Datenträger von " + smallGame.path +
              ": %needed nötig, %free frei. Schaffe Platz und versuche es erneut.",
          unchangedDe},
         true},
        {"disk full during the downloads",
         [&] {
             // Here only the cache is on a small disk. The file's 300000 bytes do not fit into its
             // 128 KiB, so the write fails while the file is arriving, before the game folder is
             // touched. The message itself is not compared, neither whole nor by its start.
             installer::cacheDir = smallCache.path;
             install({resource("filling.jar", big)});
         },
         "",
         "",
         {"The disk of " + smallCache.path + " is full (%free free). Free some space and try again.",
          unchangedEn},
         {"Der Datenträger von " + smallCache.path +
              " ist voll (%free frei). Schaffe Platz und versuche es erneut.",
          unchangedDe},
         true},
        // The player must first see to the game folder: trying again would start from a folder
        // that is not the one the installer found.
        {"disk full during placement, the undo not finished",
         [&] {
             // This failure is thrown by hand. The ENOSPC inside it brings up the line about the
             // full disk, and the result after it, not restored and with a backup folder, brings
             // up the line about the game folder. The loop has set minecraftDir back to the usual
             // folder, so the disk named on the screen comes from the path in the error and not
             // from that variable.
             const std::string file = smallGame.path + "/big.jar";
             throw installer::UndoneFailure(std::make_exception_ptr(platform::FsError("write", file, ENOSPC)),
                                            "write " + file + ": no space left on device",
                                            {false, {home / "backup"}, {}});
         },
         "write " + smallGame.path + "/big.jar: no space left on device",
         "",
         {"The disk of " + smallGame.path + " is full (%free free). Free some space and try again.",
          "Your game folder could not be restored; what was taken out of it is kept in " + home / "backup"},
         {"Der Datenträger von " + smallGame.path +
              " ist voll (%free frei). Schaffe Platz und versuche es erneut.",
          "Dein Minecraft-Ordner konnte nicht wiederhergestellt werden; was daraus entfernt wurde, liegt "
          "in " +
              home / "backup"},
         false},
        {"no Java, no JAVA_HOME",
         [&] {
             // Java is absent from each place given here: no JAVA_HOME, a game folder without one,
             // an empty jvm folder; and SetUp's PATH leads to an empty folder.
             installer::findJava({"", installer::minecraftDir, home / "jvm"});
         },
         "exec: \"java\": executable file not found in $PATH",
         "",
         {"Forge needs Java. Install it (for example: sudo apt install default-jre) and start the installer "
          "again."},
         {"Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte den "
          "Installer erneut."},
         true},
        {"no Java, JAVA_HOME without it",
         [&] {
             // The folder exists but has no java in it. The search must go on past it and end with
             // the same message and advice as without JAVA_HOME.
             javaHomeWithoutJava();
             installer::findJava({home / "jdk", installer::minecraftDir, home / "jvm"});
         },
         "exec: \"java\": executable file not found in $PATH",
         "",
         {"Forge needs Java. Install it (for example: sudo apt install default-jre) and start the installer "
          "again."},
         {"Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte den "
          "Installer erneut."},
         true},
        {"no Java when Install runs Forge's installer",
         [&] { install({resource("small.jar", "small")}, false); },
         "exec: \"java\": executable file not found in $PATH",
         "",
         {"Forge needs Java. Install it (for example: sudo apt install default-jre) and start the installer "
          "again.",
          "Nothing was changed: Forge's installer was not run and your game folder is as it was."},
         {"Forge braucht Java. Installiere es (zum Beispiel: sudo apt install default-jre) und starte den "
          "Installer erneut.",
          "Nichts wurde geändert: der Installer von Forge lief nicht, und dein Minecraft-Ordner ist, wie er "
          "war."},
         true},
    };
    // Both files match their listed digests, so the cases using them cannot end in a checksum
    // error: filling.jar runs out of room, and small.jar arrives whole and leaves the missing Java
    // to stop Install. Serving them after the table is early enough, as the cases run only in the
    // loop below.
    server.serve("/filling.jar", big);
    server.serve("/small.jar", "small");
    const std::string cache = installer::cacheDir;
    for (const Case& c : cases) {
        for (i18n::language l : {i18n::en, i18n::de}) {
            SCOPED_TRACE(std::string(c.name) + (l == i18n::de ? ", German" : ", English"));
            address = description;
            // Undoes what the run before changed, in the globals as well as on the disks. A file
            // left in the cache could spare the next run its download, and one left on a small
            // disk would change the free space.
            installer::cacheDir = cache;
            installer::minecraftDir = game;
            smallGame.clear();
            smallCache.clear();
            platform::fs::removeAll(cache);
            platform::fs::mkdirAll(cache, 0755);
            QStringList buttons;
            QStringList labels = errorScreen(l, c.fail, &buttons);
            std::string lead = l == i18n::de ? "Es ist ein Fehler aufgetreten: " : "An error occurred: ";
            ASSERT_FALSE(labels.isEmpty());
            if (!c.message.empty()) {
                EXPECT_EQ(labels[0], q(lead + c.message));
            } else {
                // With an empty messageStart this only checks that the line begins with the
                // introduction.
                EXPECT_TRUE(labels[0].startsWith(q(lead + c.messageStart))) << labels[0].toStdString();
            }
            // sizeText words its numbers by this global, so it must hold the screen's language
            // while the placeholders are filled in: "1.7 MB" in English, "1,7 MB" in German.
            i18n::lang = l;
            QStringList want;
            // Taken by value: the placeholders are replaced in the copy and the table keeps them.
            for (std::string line : l == i18n::de ? c.de : c.en) {
                if (size_t at = line.find("%needed"); at != std::string::npos)
                    line.replace(at, 7, installer::sizeText(needed));
                // The line itself tells which disk it speaks of: the cache's when it contains that
                // path, the game's otherwise. Free space is asked for only now, after the failure,
                // so it matches the screen as long as nothing has written to the disk since.
                std::string disk =
                    line.find(smallCache.path) != std::string::npos ? smallCache.path : smallGame.path;
                if (size_t at = line.find("%free"); at != std::string::npos)
                    line.replace(at, 5, installer::sizeText(platform::fs::freeSpace(disk).free));
                want << q(line);
            }
            // The log's heading and path come last, after the lines about the cause, whatever the
            // failure.
            want << q(l == i18n::de ? "Was der Installer getan hat, steht in seinem Protokoll:"
                                    : "What the installer did is written in its log:")
                 << q(logPath);
            // Compares the whole list below the message, so a line too many, one missing or a
            // changed order fails as well.
            EXPECT_EQ(labels.mid(1), want) << labels.join("\n").toStdString();
            EXPECT_FALSE(labels.join("\n").contains("S3CRET")) << "the screen shows no secret of an address";
            // The log is opened once, in SetUp, and collects every case, so this also covers what
            // the earlier runs have written. The secrets in the table all contain this marker,
            // which makes one search enough.
            EXPECT_EQ(readFile(logPath).find("S3CRET"), std::string::npos)
                << "the log shows no secret of an address";
            QStringList wantButtons;
            // The retry button comes first when it is offered, and its absence is checked too,
            // since the lists must be equal.
            if (c.tryAgain) wantButtons << q(l == i18n::de ? "Erneut versuchen" : "Try again");
            wantButtons << q(l == i18n::de ? "Fehler melden und schließen" : "Report error and exit")
                        << q(l == i18n::de ? "Schließen" : "Exit");
            EXPECT_EQ(buttons, wantButtons);
        }
    }
}

// Sizes read as people read them: megabytes or gigabytes, one decimal, the language's own mark.
TEST(SizeText, KilobytesMegabytesOrGigabytes) {
    i18n::init();
    // Units are decimal, and the unit is chosen by the rounded value. 999949999 bytes round to
    // 999.9 MB, while 999950000 would round to 1000.0 MB and so become 1.0 GB. In the same way
    // 9950 would be 10.0 kB and is written whole as 10 kB, and 99500 would be 100 kB and becomes
    // 0.1 MB. A single byte would round to 0.0 kB and is raised to 0.1 kB.
    struct Case {
        uint64_t bytes;
        std::string en, de;
    } cases[] = {
        {1679441, "1.7 MB", "1,7 MB"},
        {380928, "0.4 MB", "0,4 MB"},
        {999949999, "999.9 MB", "999,9 MB"},
        {999950000, "1.0 GB", "1,0 GB"},
        {2300000000, "2.3 GB", "2,3 GB"},
        // Under 0.1 MB: kilobytes, whole from 10 kB, and never zero for something.
        {0, "0 kB", "0 kB"},
        {1, "0.1 kB", "0,1 kB"},
        {349, "0.3 kB", "0,3 kB"},
        {4096, "4.1 kB", "4,1 kB"},
        {9949, "9.9 kB", "9,9 kB"},
        {9950, "10 kB", "10 kB"},
        {45678, "46 kB", "46 kB"},
        {99499, "99 kB", "99 kB"},
        {99500, "0.1 MB", "0,1 MB"},
    };
    for (const Case& c : cases) {
        i18n::lang = i18n::en;
        EXPECT_EQ(installer::sizeText(c.bytes), c.en);
        i18n::lang = i18n::de;
        EXPECT_EQ(installer::sizeText(c.bytes), c.de);
    }
    // The language is shared by the whole process, and this test has no fixture to set it back.
    i18n::lang = i18n::en;
}

// A wrong file's log names what the pack's author needs: the expected and the received SHA-256,
// and the size received.
TEST_F(Diagnosis, AWrongFilesLogGivesBothDigestsAndItsSize) {
    server.serve("/wrong.jar", "not what the pack lists");
    // The digest of another text than the one served, so the download must fail. The served text
    // has 23 characters, the size expected in the log.
    const std::string expected = platform::sha256Hex("what the pack lists");
    EXPECT_THROW(installer::download(installer::processFolders(),
                                     {server.url("/wrong.jar"), "wrong.jar", expected, "mods", false, {}}),
                 installer::ChecksumError);
    // TearDown closes the log once more, so close must bear being called twice.
    platform::runlog::close();
    std::string log = readFile(logPath);
    EXPECT_NE(log.find("checksum of wrong.jar does not match: expected SHA-256 " + expected + ", received " +
                       platform::sha256Hex("not what the pack lists") + ", 23 bytes (status 200)"),
              std::string::npos)
        << log;
}

TEST_F(Diagnosis, TheLogsPathCanBeSelectedAndCopied) {
    // The window is left open at the end, since the label is still being looked at; TearDown
    // destroys it.
    installer::createWindow(false, sources);
    installer::prompt();
    installer::w->show();
    installer::withErrorCapture([] { throw platform::Error("x"); });
    QLabel* pathLabel = nullptr;
    // The label is found by its text, which must be the path and nothing else. ASSERT ends the
    // test when it never appears, so the pointer is not null below.
    ASSERT_TRUE(waitFor([&] {
        for (QLabel* label : installer::w->content()->findChildren<QLabel*>())
            if (label->text() == q(logPath)) pathLabel = label;
        return pathLabel != nullptr;
    }));
    // The flags are a set of bits, so each is tested by itself and others may be set besides.
    EXPECT_TRUE(pathLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(pathLabel->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(Diagnosis, ARunWithoutALogShowsNoLogLines) {
    // Closed before the screen is made, which then leaves out both the heading and the path. A
    // plain Error has no explanation either, so one label remains.
    platform::runlog::close();
    QStringList labels = errorScreen(i18n::en, [] { throw platform::Error("x"); });
    EXPECT_EQ(labels, QStringList{"An error occurred: x"});
}

TEST_F(Diagnosis, TheReportCarriesTheStatusAndTheLogsLastLines) {
    // A server of its own, so that its log holds the report alone and not the request for the
    // description.
    LoopbackServer receiver;
    // Sentry's address ends in the project number, here 7, and events for it are posted to
    // /api/7/envelope/.
    receiver.serve("/api/7/envelope/", "");
    ASSERT_FALSE(platform::sentry::init(receiver.url("/7", "0123456789abcdef0123456789abcdef")));
    // More lines than the 200 the report may carry, so the oldest must be dropped. Of these, 54 to
    // 249 remain, which is 196; the request, the failure and two lines of explanation make up the
    // 200.
    for (int i = 0; i < 250; ++i) platform::runlog::write("line " + std::to_string(i));
    server.serve("/installer.json", "<html>Not here</html>", 404, "text/html");

    installer::createWindow(true, sources);
    installer::prompt();
    installer::w->show();
    installer::withErrorCapture([this] { fetch(); });
    QPushButton* report = nullptr;
    // The condition also stores the button it finds; a null pointer counts as not yet found.
    ASSERT_TRUE(
        waitFor([&] { return (report = findButton(installer::w->content(), "Report error and exit")); }));
    // The click must come while the event loop runs, since it is what ends the loop; a quit before
    // exec has started would have no effect. The timer of 0 ms fires as soon as execWithin starts
    // the loop.
    QTimer::singleShot(0, [report] { QTest::mouseClick(report, Qt::LeftButton); });
    // 0 means that the button ended the loop; 99 would mean that the time limit did.
    EXPECT_EQ(execWithin(), 0);
    installer::destroyWindow();
    // Sending may go on after the window is gone, so this waits for it; otherwise the receiver's
    // log could still be empty below.
    ASSERT_TRUE(platform::sentry::flush(std::chrono::seconds(5)));
    // Goes back to the setting from SetUp before the receiver ends with this test.
    platform::sentry::init("");

    std::vector<LoggedRequest> got = receiver.log();
    // Must stop the test here when it fails, because got[0] is read next.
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
    // The command names python3 by its full path because PATH leads to an empty folder. The quoted
    // 'PY' keeps the shell from expanding anything in the script. A missing sentry_sdk or an
    // envelope that does not parse gives a status other than 0, and the start of the body is then
    // shown.
    ASSERT_EQ(std::system(check.c_str()), 0) << got[0].body.substr(0, 2000);
    // The script drops the first word of each log line, so only the text after it is compared.
    EXPECT_EQ(readFile(home / "parsed"),
              "404\n"
              "invalid character '<' looking for beginning of value\n"
              "1 installer.log text/plain\n"
              "200\n"
              "line 54\n"  // 250 lines, the request, the failure and its explanation: the last 200
              "The server answered 404 Not Found for " +
                  server.url("/installer.json") +
                  "\n"
                  "The pack's server does not give out this file. Tell the pack's author.\n");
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
    // The smallest description needed here: no files to install and none to remove, so the window
    // can go on to the next screen once it has arrived.
    json doc = {{"version", 1}, {"resources", json::array()}, {"remove", json::array()}};
    // Counted on the server's threads and set back on the test's, hence atomic.
    std::atomic<int> asked{0};
    server.route("/installer.json", [&](const httplib::Request&, httplib::Response& res) {
        // The first two requests fail and the third succeeds, so exactly two waits are shown:
        // before attempt 2 and before attempt 3.
        if (++asked <= 2) {
            res.status = 503;
            // One second gives the "in 1 s" of the expected lines. It also keeps each line on the
            // screen far longer than a round of waitFor takes, so that polling cannot miss one.
            res.set_header("Retry-After", "1");
            res.set_content("busy", "text/plain");
        } else {
            res.set_content(doc.dump(), "application/json");
        }
    });
    for (const Case& c : cases) {
        // Without this the second language would get the description at once and show no wait.
        asked = 0;
        i18n::init();
        i18n::lang = c.lang;
        installer::createWindow(false, sources);
        installer::prompt();
        installer::w->show();
        QPushButton* cont = findButton(installer::w->content(), q(i18n::Localise(i18n::Continue)));
        ASSERT_NE(cont, nullptr);
        // Continue fetches from sources.descriptionUrl, which SetUp points at the route above.
        QTest::mouseClick(cont, Qt::LeftButton);
        QStringList seen;
        // Each line in turn, below the button, while the screen is still the confirmation screen.
        ASSERT_TRUE(waitFor([&] {
            QStringList now = labelTexts(installer::w->content());
            // The first 12 characters, "Waiting for " or "Warte auf de", pick out the waiting
            // lines whatever their numbers, so an unexpected retry 4 would be collected as well
            // and fail the comparison. A line seen again in a later poll is added only once.
            for (const QString& line : now)
                if (line.startsWith(c.second.left(12)) && !seen.contains(line)) seen << line;
            return now.first().endsWith(":") && !now.first().contains("(");  // the credits screen
        })) << seen.join("|").toStdString();
        // The order counts too: seen holds the lines as they first appeared.
        EXPECT_EQ(seen, (QStringList{c.second, c.third}));
        installer::destroyWindow();
    }
}
