// The run's log: where it goes, how many are kept, how large it grows, what it hides.

#include "platform/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

using namespace testsupport;
namespace runlog = platform::runlog;

namespace {

std::set<std::string> runLogs(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(RunLog, KeepsTheFiveNewestRunsAndNothingElseIsTouched) {
    ScratchDir state;
    writeFile(state / "install-journal", "not a log");
    for (const char* old :
         {"run-2020-01-01-00-00-01-1.log", "run-2020-01-01-00-00-02-1.log", "run-2020-01-01-00-00-03-1.log",
          "run-2020-01-01-00-00-04-1.log", "run-2020-01-01-00-00-05-1.log", "run-2020-01-01-00-00-06-1.log"})
        writeFile(state / old, "old run\n");
    std::string path = runlog::open(state.path(), "/home/p");
    runlog::close();
    std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(runLogs(state.path()),
              (std::set<std::string>{"install-journal", "run-2020-01-01-00-00-03-1.log",
                                     "run-2020-01-01-00-00-04-1.log", "run-2020-01-01-00-00-05-1.log",
                                     "run-2020-01-01-00-00-06-1.log", name}));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the player's alone
}

TEST(RunLog, WritesTheHomeFolderAsTilde) {
    struct Case {
        const char* home;
        const char* line;
        const char* want;
    } cases[] = {
        {"/home/p", "cache hit: /home/p/.cache/x.jar", "cache hit: ~/.cache/x.jar"},
        {"/home/p/", "java: /home/p/.minecraft/runtime/bin/java", "java: ~/.minecraft/runtime/bin/java"},
        {"/home/p", "\"/home/p\": gone", "\"~\": gone"},
        {"/home/p", "/home/pat/x stays", "/home/pat/x stays"},  // another folder that begins alike
        {"/", "/etc/x", "/etc/x"},
        {"", "/home/p/x", "/home/p/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(runlog::hideHome(c.line, c.home), c.want) << c.line;
}

TEST(RunLog, StaysWithinItsLimitAndStillEndsWithTheOutcome) {
    ScratchDir state;
    const size_t limit = 64 * 1024;
    std::string path = runlog::open(state.path(), "/home/p", limit);
    for (int i = 0; i < 10000; ++i)
        runlog::write("GET http://127.0.0.1/item-" + std::to_string(i) + ".jar: 200 OK");
    runlog::write("failed: invalid checksum for: a.jar", true);
    std::vector<std::string> last = runlog::tail(2);
    runlog::close();
    std::string text = readFile(path);
    EXPECT_LE(text.size(), limit);
    EXPECT_NE(text.find("(the log reached its size limit; later lines are left out)"), std::string::npos);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_TRUE(last[1].ends_with(" failed: invalid checksum for: a.jar")) << last[1];
    EXPECT_TRUE(last[0].ends_with("later lines are left out)")) << last[0];
}

TEST(RunLog, NamesEachRequestWithItsStatusBytesAndTime) {
    LoopbackServer server;
    server.serve("/a.jar", "12345");
    ScratchDir state;
    std::string path = runlog::open(state.path(), "/home/p");
    platform::http::getBody(server.url("/a.jar"));
    platform::http::getBody(server.url("/missing.jar"));
    runlog::close();
    std::string text = readFile(path);
    EXPECT_NE(text.find("GET " + server.url("/a.jar") + ": 200 OK, 5 bytes in "), std::string::npos) << text;
    EXPECT_NE(text.find("GET " + server.url("/missing.jar") + ": 404 Not Found, "), std::string::npos)
        << text;
}

// No secret of an address reaches the log: a user part (a token alone, or a name and a password),
// the values of its query; neither on a request's own line nor in a line that quotes one.
TEST(RunLog, ShowsNoSecretOfAnyAddress) {
    LoopbackServer server;
    LoopbackServer closed(LoopbackServer::Mode::Refusing);
    ScratchDir state;
    std::string path = runlog::open(state.path(), "/home/p");
    struct Case {
        std::string userinfo, query;
        std::string shown;  // of the line: the address, then the outcome
    } cases[] = {
        {"ghp_S3CRETt0ken", "", server.url("/missing.jar", "***") + ": 404 Not Found, "},
        {"player:S3CRET", "", server.url("/missing.jar", "***") + ": 404 Not Found, "},
        {"", "?access_token=S3CRET&v=", server.url("/missing.jar") + "?access_token=***&v=: 404 Not Found, "},
        {"", "", server.url("/missing.jar") + ": 404 Not Found, "},
    };
    for (const Case& c : cases) platform::http::getBody(server.url("/missing.jar", c.userinfo) + c.query);
    // A request that fails: its line quotes the failure, which names the address too.
    try {
        platform::http::getBody(closed.url("/x", "ghp_S3CRETt0ken") + "?sig=S3CRET");
    } catch (const std::exception&) {
    }
    runlog::write("failed: Get \"http://player:S3CRET@h/x.jar?token=S3CRET\": EOF", true);
    runlog::close();
    std::string text = readFile(path);
    EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("player"), std::string::npos) << text;
    for (const Case& c : cases)
        EXPECT_NE(text.find("GET " + c.shown), std::string::npos) << c.shown << "\n" << text;
    const std::string refused = closed.url("/x", "***") + "?sig=***";
    EXPECT_NE(text.find("GET " + refused + ": 0 bytes in "), std::string::npos) << text;
    EXPECT_NE(text.find(", failed: Get \"" + refused + "\": "), std::string::npos) << text;
    EXPECT_NE(text.find("failed: Get \"http://***@h/x.jar?token=***\": EOF"), std::string::npos) << text;
}
