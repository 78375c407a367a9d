/*
 * Checks how a program is found on PATH, started, waited for and cancelled, using small shell
 * scripts written into a scratch folder. What a child saw is learned from files it writes, since
 * its standard streams lead to /dev/null. Failures are compared by text and, where callers may
 * tell them apart, by exception type. PATH, the working folder and open descriptors belong to the
 * whole test process, so scoped holders or explicit closes put them back before the next test.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/fs.h"
#include "support/failure.h"
#include "support/scratch.h"
#include "support/wait.h"

using testsupport::failureOf;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// The explicit chmod makes the mode exact, since the umask does not apply to it. A failed
// assertion here returns from this helper only, and the calling test runs on.
void writeScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
    writeFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Changes the working folder for the holder's life.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buffer[4096];
        // getcwd fails when the path does not fit the buffer or the folder is gone; the holder
        // then returns to the root.
        old_ = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        // When this throws, the destructor does not run, which is right because the folder has not
        // changed.
        if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
    }
    ~ScopedCwd() { (void)::chdir(old_.c_str()); }

private:
    std::string old_;
};

}  // namespace

TEST(LookPath, TakesTheFirstExecutableNonFolderCandidate) {
    ScratchDir s;
    for (const char* d : {"folder", "plain", "exec", "exec2", "cwd", "linked"})
        platform::fs::mkdirAll(s / d, 0755);
    platform::fs::mkdirAll(s / "folder/java", 0755);  // a folder named java, even with x bits
    writeScript(s / "plain/java", "exit 0\n", 0644);  // no execute bit anywhere
    writeScript(s / "exec/java", "exit 0\n", 0700);   // one execute bit is enough
    writeScript(s / "exec2/java", "exit 0\n");
    writeScript(s / "cwd/java", "exit 0\n");
    ASSERT_EQ(::symlink((s / "exec2/java").c_str(), (s / "linked/java").c_str()), 0);
    // Declared after the scratch folder, so it is destroyed first and the process has left the
    // folder before that is cleaned up.
    ScopedCwd cwd(s / "cwd");

    struct Case {
        std::optional<std::string> path;  // nullopt: PATH unset
        std::string want;                 // empty: not found
    } cases[] = {
        {s / "folder:" + s / "plain:" + s / "exec:" + s / "exec2", s / "exec/java"},
        {s / "exec2:" + s / "exec", s / "exec2/java"},
        {s / "linked", s / "linked/java"},
        {":" + s / "exec", "./java"},  // empty element: the current folder
        {s / "folder::" + s / "exec", "./java"},
        {s / "exec:", s / "exec/java"},
        {s / "plain:" + s / "folder:" + s / "missing", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // A null pointer stands for an unset PATH, which differs from an empty one, though both
        // find nothing. An empty element counts as the current folder only beside a colon, and
        // only in its turn: "exec:" still finds exec/java first.
        ScopedEnv path("PATH", c.path ? c.path->c_str() : nullptr);
        SCOPED_TRACE(c.path.value_or("(unset)"));
        if (c.want.empty()) {
            // The text and the type are checked by separate calls, as failureOf yields only the
            // text.
            EXPECT_EQ(failureOf([] { platform::lookPath("java"); }),
                      "exec: \"java\": executable file not found in $PATH");
            EXPECT_THROW(platform::lookPath("java"), platform::ExecError);
        } else {
            EXPECT_EQ(platform::lookPath("java"), c.want);
        }
    }
}

TEST(RunAndWait, PassesArgumentsLiterallyWithNullStreamsEnvironmentAndFolder) {
    ScratchDir s;
    platform::fs::mkdirAll(s / "work", 0755);
    std::string out = s / "out";
    // A descriptor this process leaks without close-on-exec must not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 gives the copy a fixed number the script can look for, and the copy never inherits
    // close-on-exec, so it would cross an exec unless the runner prevents it.
    ASSERT_EQ(::dup2(leaked, 100), 100);
    ::close(leaked);
    // Reads its own descriptors before any redirection of the script's changes them.
    writeScript(s / "prog",
                "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                "if [ -e /proc/$$/fd/100 ]; then fds=\"$fds leaked\"; fi\n"
                "printf '%s\\n' \"$fds\" > " +
                    out +
                    ".fds\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                    out +
                    "\n"
                    "printf '%s\\n' \"$PEMBEROAK_MARK\" \"$(pwd)\" > " +
                    out +
                    ".env\n"
                    "echo to-stdout; echo to-stderr >&2\n");
    ScopedEnv mark("PEMBEROAK_MARK", "inherited value");
    {
        // The inner scope ends the stay in the work folder as soon as the child is done.
        ScopedCwd cwd(s / "work");
        // A shell in between would split the spaces, run the substitution, expand the star and
        // lose the empty argument.
        platform::runAndWait(s / "prog", {"-jar", "with space", "$(touch pwned)", "*", ""});
    }
    ::close(100);
    // Five arguments give five lines; the blank last one is the empty argument.
    EXPECT_EQ(readFile(out), "-jar\nwith space\n$(touch pwned)\n*\n\n");
    // The exact match also rules out the word "leaked", which the script appends when it finds
    // descriptor 100 open.
    EXPECT_EQ(readFile(out + ".fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(readFile(out + ".env"), "inherited value\n" + s / "work" + "\n");
    // An error from stat means that the file is absent, so the substitution was not run in the
    // child's folder either.
    EXPECT_NE(platform::fs::statErrno(s / "work/pwned"), 0);
}

TEST(RunAndWait, ReportsHowTheProgramEnded) {
    ScratchDir s;
    struct Case {
        std::string body, want;
    } cases[] = {
        {"exit 0\n", ""},
        {"exit 1\n", "exit status 1"},
        {"exit 42\n", "exit status 42"},
        {"kill -KILL $$\n", "signal: killed"},
        {"kill -TERM $$\n", "signal: terminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        writeScript(s / "prog", c.body);
        // A clean exit with status 0 throws nothing and gives an empty text. A death by signal is
        // reported by the signal's name, not as an exit status.
        std::string got = failureOf([&] { platform::runAndWait(s / "prog", {}); });
        EXPECT_EQ(got, c.want);
        if (!c.want.empty()) {
            EXPECT_THROW(platform::runAndWait(s / "prog", {}), platform::ExitError);
        }
    }
}

TEST(RunAndWait, StartFailureNamesProgramAndReason) {
    ScratchDir s;
    writeScript(s / "noexec", "exit 0\n", 0644);  // even root may not run a file without x bits
    writeFile(s / "garbage", "this is no program\n");
    // The file must be executable, or the case would end in "permission denied" before the system
    // looks at its format.
    ASSERT_EQ(::chmod((s / "garbage").c_str(), 0755), 0);
    platform::fs::mkdirAll(s / "folder", 0755);
    struct Case {
        std::string program, reason;
    } cases[] = {
        {s / "missing", "no such file or directory"},
        {s / "noexec", "permission denied"},
        {s / "folder", "permission denied"},
        {s / "garbage", "exec format error"},  // no shell falls in to interpret it
    };
    for (const Case& c : cases) {
        // The message names the program but not its arguments.
        EXPECT_EQ(failureOf([&] {
                      platform::runAndWait(c.program, {"-jar", "x"});
                  }),
                  "fork/exec " + c.program + ": " + c.reason);
    }
    EXPECT_THROW(platform::runAndWait(s / "missing", {}), platform::ExecError);
}

namespace {

// Runs a child that sleeps for 60 s and cancels the wait once the child has started; the
// failure it ended on, how long the wait took, and the child's pid.
struct CancelledRun {
    std::string failure;
    std::chrono::steady_clock::duration waited;
    // Read from the child's own file, as runAndWait throws and returns no pid.
    pid_t pid;
};
CancelledRun cancelSleepingChild(bool killOnStop) {
    ScratchDir s;
    std::string pidFile = s / "pid";
    // The rename makes the pid file appear complete, so a reader never meets an empty one. The
    // exec keeps the shell's pid for the sleep, so a signal to that pid reaches the sleeping
    // program itself.
    writeScript(s / "prog",
                "echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile + "; exec sleep 60\n");
    std::stop_source stop;
    std::thread canceller([&] {
        // Waiting for the pid file puts the stop after the child's start; an earlier stop would
        // test the case where nothing is started.
        testsupport::waitUntil([&] { return platform::fs::statErrno(pidFile) == 0; });
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    CancelledRun run;
    run.failure = failureOf([&] { platform::runAndWait(s / "prog", {}, stop.get_token(), killOnStop); });
    run.waited = std::chrono::steady_clock::now() - start;
    // The thread uses locals of this function and must be joined before they go; destroying a
    // joinable std::thread ends the process.
    canceller.join();
    run.pid = std::stoi(readFile(pidFile));
    return run;
}

}  // namespace

TEST(RunAndWait, CancelEndsTheWaitAndLeavesTheChildRunning) {
    CancelledRun run = cancelSleepingChild(false);
    EXPECT_EQ(run.failure, "cancelled");
    EXPECT_LT(run.waited, std::chrono::seconds(10));  // far below the child's 60 s
    pid_t pid = run.pid;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program name, which stands in parentheses and may contain some
    // itself. Searching for the last ")" and skipping it and the space finds the letter in any
    // case.
    char state = stat.at(stat.rfind(')') + 2);
    // A zombie still has its entry in /proc, so the entry alone would not prove that the child
    // runs.
    EXPECT_NE(state, 'Z') << stat;
    // Tidy up the child this test left behind.
    ::kill(pid, SIGKILL);
    int status = 0;
    // The cancelled wait did not reap the child, so this process, its parent, has to.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by signal shows that the child was still running when the kill came; an earlier exit
    // would show as a normal one.
    EXPECT_TRUE(WIFSIGNALED(status));
}

// A probe that hangs (java -version that never ends) is killed at its limit and reaped: nothing
// of it is left running, nor a zombie.
TEST(RunAndWait, CancelWithKillEndsAndReapsTheChild) {
    CancelledRun run = cancelSleepingChild(true);
    EXPECT_EQ(run.failure, "cancelled");
    pid_t pid = run.pid;
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the pid exists. It succeeds for a zombie
    // too, so ESRCH proves that the child was also reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child (or its zombie) is still there";
    EXPECT_EQ(errno, ESRCH);
    // A result of 0 would mean a child that still runs; -1 means that there is no such child left
    // to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
}

TEST(RunAndWait, PendingCancelStartsNothing) {
    ScratchDir s;
    std::string marker = s / "ran";
    writeScript(s / "prog", "touch " + marker + "\n");
    std::stop_source stop;
    // Requested before the call, so the token is already stopped when runAndWait first sees it.
    stop.request_stop();
    std::string got = failureOf([&] { platform::runAndWait(s / "prog", {}, stop.get_token()); });
    EXPECT_EQ(got, "cancelled");
    // The same "cancelled" text also ends a wait on a running child, so the missing marker is what
    // tells the two apart.
    EXPECT_EQ(platform::fs::statErrno(marker), ENOENT);
}
