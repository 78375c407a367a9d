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

// No user part of an address reaches the log: a token without a password, nor a password in
// the "user:***@" form that a failure's first line keeps.
TEST(RunLog, HidesTheUserPartOfEveryAddress) {
    LoopbackServer server;
    ScratchDir state;
    std::string path = runlog::open(state.path(), "/home/p");
    std::string url = server.url("/missing.jar");
    std::string withToken = "http://ghp_S3CRETt0ken@" + url.substr(7);
    platform::http::getBody(withToken);
    runlog::write("failed: Get \"http://player:***@h/x.jar\": EOF", true);
    runlog::close();
    std::string text = readFile(path);
    EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("player"), std::string::npos) << text;
    EXPECT_NE(text.find("GET http://***@" + url.substr(7) + ": 404 Not Found, "), std::string::npos) << text;
    EXPECT_NE(text.find("failed: Get \"http://***@h/x.jar\": EOF"), std::string::npos) << text;
}
