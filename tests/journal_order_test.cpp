// The journal's promise seen in the order of system calls: every change to the game folder or the
// backup folder comes after the journal's file was synced (fdatasync or fsync) with a record naming
// that path in it. A SIGKILL keeps the page cache, so no killed run can tell a synced record from
// one that was only written; strace can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/journal_format.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/scratch.h"
#include "ui/process_values.h"

extern char** environ;

using testsupport::GameFixture;
using testsupport::ScratchDir;

namespace {

// The calls that change a folder, those that write the journal and those that make it durable.
// "?" lets strace pass over calls that this architecture does not have (rename, mkdir, ...).
const char* const tracedCalls =
    "?rename,renameat,renameat2,?mkdir,mkdirat,?unlink,unlinkat,?rmdir,?open,openat,?creat,?link,linkat,"
    "?symlink,symlinkat,?mknod,mknodat,write,pwrite64,writev,pwritev,pwritev2,fdatasync,fsync";

// One system call of an strace log (-f -y -xx): its name, its arguments as strace printed them
// (every string in \xHH form, so none holds a comma or a parenthesis) and its result.
struct Call {
    size_t begin = 0, end = 0;  // lines (from 1) where it started and where its result came
    std::string name;
    std::vector<std::string> args;
    std::string result;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strace's \xHH escapes undone; anything else is kept as it is.
std::string unhex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hexDigit(s[i + 2]) >= 0 &&
            hexDigit(s[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 2]) * 16 + hexDigit(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A quoted string argument; false when it is none or strace cut it short (-s too small).
bool stringArg(const std::string& token, std::string& out) {
    if (token.size() < 2 || token[0] != '"') return false;
    size_t close = token.find('"', 1);
    if (close == std::string::npos || close + 1 != token.size()) return false;
    out = unhex(token.substr(1, close - 1));
    return true;
}

// The path strace -y shows for a descriptor ("4</a/b>", "AT_FDCWD</a>"); empty when none.
std::string fdPath(const std::string& token) {
    size_t open = token.find('<');
    if (open == std::string::npos || token.back() != '>') return "";
    return unhex(token.substr(open + 1, token.size() - open - 2));
}

// The log's calls in the order they started; a call another thread interrupted ("<unfinished ...>",
// then "<... name resumed>") is put together again.
std::vector<Call> parseLog(const std::string& log, std::string& error) {
    std::vector<Call> calls;
    std::map<std::string, std::pair<size_t, std::string>> unfinished;  // pid -> line, text so far
    size_t lineNo = 0;
    for (size_t at = 0; at < log.size();) {
        size_t nl = log.find('\n', at);
        std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? log.size() : nl + 1;
        ++lineNo;
        size_t space = line.find(' ');
        if (line.empty() || space == std::string::npos) continue;
        // strace pads short process ids to a column ("123  call(...)"): the call starts after the run of
        // blanks.
        size_t callAt = line.find_first_not_of(' ', space);
        if (callAt == std::string::npos) continue;
        std::string pid = line.substr(0, space), rest = line.substr(callAt);
        if (rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0) continue;
        size_t begin = lineNo;
        const std::string cut = " <unfinished ...>";
        if (rest.size() >= cut.size() && rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[pid] = {lineNo, rest.substr(0, rest.size() - cut.size())};
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            size_t resumed = rest.find(" resumed>");
            auto it = unfinished.find(pid);
            if (resumed == std::string::npos || it == unfinished.end()) {
                error = "line " + std::to_string(lineNo) + ": a resumed call that never started";
                return {};
            }
            begin = it->second.first;
            rest = it->second.second + rest.substr(resumed + 9);
            unfinished.erase(it);
        }
        size_t paren = rest.find('(');
        size_t result = rest.rfind(") = ");
        if (paren == std::string::npos || result == std::string::npos || result < paren) {
            error = "line " + std::to_string(lineNo) + ": not a call: " + rest.substr(0, 200);
            return {};
        }
        Call c;
        c.begin = begin;
        c.end = lineNo;
        c.name = rest.substr(0, paren);
        c.result = rest.substr(result + 4);
        std::string args = rest.substr(paren + 1, result - paren - 1);
        for (size_t from = 0; !args.empty();) {
            size_t comma = args.find(", ", from);
            c.args.push_back(
                args.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

// The result as a number; -1 for a failure or a result strace could not see ("?").
long long resultValue(const std::string& result) {
    if (result.empty() || !(result[0] == '-' || (result[0] >= '0' && result[0] <= '9'))) return -1;
    return std::strtoll(result.c_str(), nullptr, 10);
}

std::string joined(const std::string& dir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return !dir.empty() && dir.back() == '/' ? dir + path : dir + "/" + path;
}

bool within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The paths a journal line names, read as recovery reads it. trees gets those whose whole
// contents the change works on (a copy's destination, the original a drop removes) and where
// entries are held until the commit deletes them.
void namedPaths(const std::string& line, std::vector<std::string>& exact, std::vector<std::string>& trees) {
    using installer::journal::Arg;
    for (const installer::journal::Record& r : installer::journal::parse(line + "\n").records) {
        const std::vector<Arg>& roles = installer::journal::definition(r.kind).args;
        for (size_t i = 0; i < roles.size(); ++i) {
            if (roles[i] == Arg::value || r.args[i].empty()) continue;
            exact.push_back(r.args[i]);
            if (roles[i] != Arg::path) trees.push_back(r.args[i]);
        }
    }
}

struct Counts {
    size_t renames = 0, mkdirs = 0, removals = 0, creations = 0, syncs = 0;
};

// Checks the calls against the rule; returns the first offence, or empty. inScope tells the paths
// the rule is about; journal is the journal file's path.
std::string checkOrder(const std::vector<Call>& calls, const std::function<bool(const std::string&)>& inScope,
                       const std::string& journal, Counts& counts) {
    // Each call happens between its start and its result: a change counts from its start, a
    // write and a sync from their results, and a sync makes durable only what was written before
    // it started.
    struct Event {
        size_t line;
        int order;  // a sync's start before its end on one line
        const Call* call;
        bool syncEnd;
    };
    std::vector<Event> events;
    for (const Call& c : calls) {
        if (c.name == "fdatasync" || c.name == "fsync") {
            events.push_back({c.begin, 0, &c, false});
            events.push_back({c.end, 1, &c, true});
        } else if (c.name.find("write") != std::string::npos || c.name.rfind("open", 0) == 0) {
            events.push_back({c.end, 0, &c, false});
        } else {
            events.push_back({c.begin, 0, &c, false});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.line != b.line ? a.line < b.line : a.order < b.order;
    });

    std::string text;                        // what was written to the journal, in order
    size_t durable = 0;                      // the bytes of whole lines that a finished sync covers
    size_t scanned = 0;                      // the bytes of whole lines looked at for messages
    std::map<const Call*, size_t> syncFrom;  // a sync in progress: the bytes written when it started
    bool journalMade = false;
    // The journal's own name is durable: its folder was synced after the journal was created.
    const std::string stateFolder = journal.substr(0, journal.rfind('/'));
    bool nameDurable = false;
    std::map<const Call*, bool> folderSyncAfterMade;  // a sync of that folder in progress
    std::set<std::string> named, trees;
    std::map<std::string, size_t> writtenAt;  // path -> the log line that wrote a record naming it

    auto call = [](const Call& c) {
        std::string out = c.name + "(";
        for (size_t i = 0; i < c.args.size(); ++i) {
            std::string s;
            out += (i ? ", " : "") + (stringArg(c.args[i], s) ? "\"" + s + "\"" : unhex(c.args[i]));
        }
        return out + ") = " + unhex(c.result);
    };
    auto covered = [&](const std::string& p) {
        if (named.count(p)) return true;
        for (const std::string& t : trees)
            if (within(p, t)) return true;
        return false;
    };
    auto change = [&](const Call& c, std::vector<std::string> paths, size_t& count) -> std::string {
        paths.erase(
            std::remove_if(paths.begin(), paths.end(), [&](const std::string& p) { return !inScope(p); }),
            paths.end());
        if (paths.empty()) return "";
        // The preflight's writability probe is made and removed before there is a journal: it
        // touches no entry of the player's.
        if (!journalMade && paths.size() == 1 &&
            paths[0].substr(paths[0].rfind('/') + 1).rfind(".pemberoak-probe-", 0) == 0)
            return "";
        ++count;
        if (journalMade && !nameDurable)
            return "log line " + std::to_string(c.begin) + ": " + call(c) +
                   "\nis made before the journal's folder " + stateFolder +
                   " was synced (fsync) after the journal was created: a power cut could lose the journal's "
                   "name";
        for (const std::string& p : paths)
            if (covered(p)) return "";
        std::string why = "log line " + std::to_string(c.begin) + ": " + call(c) +
                          "\nis made before a synced journal record names ";
        for (size_t i = 0; i < paths.size(); ++i) why += (i ? " or " : "") + paths[i];
        for (const std::string& p : paths) {
            auto it = writtenAt.find(p);
            if (it != writtenAt.end())
                return why + ": a record naming " + p + " was written at log line " +
                       std::to_string(it->second) +
                       ", but no fdatasync or fsync of the journal that started after it had ended";
        }
        return why + ": no record written so far names it";
    };

    for (const Event& e : events) {
        const Call& c = *e.call;
        const std::string& n = c.name;
        auto path = [&](size_t dirArg, size_t pathArg) {
            std::string p;
            if (pathArg >= c.args.size() || !stringArg(c.args[pathArg], p)) return std::string();
            if (dirArg == size_t(-1)) return p;
            return joined(dirArg < c.args.size() ? fdPath(c.args[dirArg]) : "", p);
        };
        const size_t none = size_t(-1);
        std::string offence;
        if (n == "write" || n == "pwrite64") {
            if (c.args.size() < 2 || fdPath(c.args[0]) != journal) continue;
            std::string data;
            if (!stringArg(c.args[1], data))
                return "log line " + std::to_string(c.end) + ": a journal write strace cut short";
            long long wrote = resultValue(c.result);
            if (wrote > 0) text.append(data, 0, static_cast<size_t>(wrote));
            for (size_t nl; (nl = text.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
                std::vector<std::string> exact, unused;
                namedPaths(text.substr(scanned, nl - scanned), exact, unused);
                for (const std::string& p : exact) writtenAt.emplace(p, c.end);
            }
        } else if (n == "writev" || n == "pwritev" || n == "pwritev2") {
            if (!c.args.empty() && fdPath(c.args[0]) == journal)
                return "log line " + std::to_string(c.end) + ": " + n +
                       " of the journal, which this test cannot read";
        } else if (n == "fdatasync" || n == "fsync") {
            if (!c.args.empty() && fdPath(c.args[0]) == stateFolder) {
                if (!e.syncEnd) {
                    folderSyncAfterMade[&c] = journalMade;
                } else if (folderSyncAfterMade[&c] && resultValue(c.result) == 0) {
                    nameDurable = true;
                }
                continue;
            }
            if (c.args.empty() || fdPath(c.args[0]) != journal) continue;
            if (!e.syncEnd) {
                syncFrom[&c] = text.size();
                continue;
            }
            size_t upTo = syncFrom[&c];
            syncFrom.erase(&c);
            if (resultValue(c.result) != 0) continue;
            ++counts.syncs;
            size_t last = upTo == 0 ? std::string::npos : text.rfind('\n', upTo - 1);
            if (last == std::string::npos || last < durable) continue;
            for (size_t from = durable; from <= last;) {
                size_t nl = text.find('\n', from);
                std::vector<std::string> exact, whole;
                namedPaths(text.substr(from, nl - from), exact, whole);
                named.insert(exact.begin(), exact.end());
                trees.insert(whole.begin(), whole.end());
                from = nl + 1;
            }
            durable = last + 1;
        } else if (n == "open" || n == "openat" || n == "creat") {
            std::string p = n == "openat" ? path(0, 1) : path(none, 0);
            std::string flags = n == "creat"                                ? "O_CREAT|O_TRUNC"
                                : c.args.size() > (n == "openat" ? 2u : 1u) ? c.args[n == "openat" ? 2 : 1]
                                                                            : "";
            if (p == journal && flags.find("O_CREAT") != std::string::npos) {
                if (flags.find("O_EXCL") != std::string::npos || flags.find("O_TRUNC") != std::string::npos) {
                    text.clear();
                    durable = scanned = 0;
                }
                if (resultValue(c.result) >= 0) {
                    journalMade = true;
                    nameDurable = false;  // a new name, not yet durable
                }
                continue;
            }
            bool changes =
                flags.find("O_CREAT") != std::string::npos || flags.find("O_TRUNC") != std::string::npos ||
                flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
            if (changes) offence = change(c, {p}, counts.creations);
        } else if (n == "rename" || n == "link") {
            offence =
                change(c, {path(none, 0), path(none, 1)}, n == "rename" ? counts.renames : counts.creations);
        } else if (n == "renameat" || n == "renameat2" || n == "linkat") {
            offence = change(c, {path(0, 1), path(2, 3)}, n == "linkat" ? counts.creations : counts.renames);
        } else if (n == "mkdir" || n == "mkdirat") {
            offence = change(c, {n == "mkdir" ? path(none, 0) : path(0, 1)}, counts.mkdirs);
        } else if (n == "unlink" || n == "rmdir" || n == "unlinkat") {
            std::string p = n == "unlinkat" ? path(0, 1) : path(none, 0);
            if (p == journal) {
                // Its records go with it.
                named.clear();
                trees.clear();
                writtenAt.clear();
                continue;
            }
            offence = change(c, {p}, counts.removals);
        } else if (n == "symlink" || n == "symlinkat") {
            offence = change(c, {n == "symlink" ? path(none, 1) : path(1, 2)}, counts.creations);
        } else if (n == "mknod" || n == "mknodat") {
            offence = change(c, {n == "mknod" ? path(none, 0) : path(0, 1)}, counts.creations);
        }
        if (!offence.empty()) return offence;
    }
    return "";
}

std::string findStrace() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0;;) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string candidate = (dir.empty() ? "." : dir) + "/strace";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

// Runs the driver under strace with HOME in the scratch folder; returns what both printed.
std::string traced(const std::string& strace, const std::string& log, const std::string& home,
                   const std::vector<std::string>& driverArgs, int* status) {
    std::vector<std::string> args = {strace,
                                     "-f",
                                     "-qq",
                                     "-y",
                                     "-xx",
                                     "-s",
                                     "65536",
                                     "-e",
                                     "signal=none",
                                     "-e",
                                     std::string("trace=") + tracedCalls,
                                     "-o",
                                     log,
                                     INSTALL_DRIVER};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    std::vector<std::string> env;
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(v);
    }
    env.push_back("HOME=" + home);
    // LeakSanitizer cannot work under ptrace; a sanitized driver checks for leaks elsewhere.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    return testsupport::runToEnd(args, status, env, true);
}

struct Row {
    const char* name;
    bool backup;
    bool otherFs;  // backups on another file system: copied, then removed
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class JournalOrder : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(JournalOrder, EveryChangeComesAfterTheSyncOfARecordNamingIt) {
    const Row& row = GetParam();
    const std::string strace = findStrace();
    ASSERT_FALSE(strace.empty())
        << "strace is not installed (scripts/setup installs it): this test reads the "
           "order of the installation's system calls from an strace log";
    ScratchDir s;
    std::optional<ScratchDir> other;
    if (row.otherFs) {
        std::string elsewhere = testsupport::otherFileSystem(s.path());
        if (elsewhere.empty()) GTEST_SKIP() << "no writable folder on another file system than " << s.path();
        testsupport::ScopedEnv tmp("TMPDIR", elsewhere.c_str());
        other.emplace();
    }
    GameFixture f(s / "home", other ? other->path() : "");
    f.reset();
    const std::string journal = installer::Journal::path(f.folders());
    const std::string log = s / "strace.log";

    int status = 0;
    std::string out = traced(strace, log, f.home,
                             {f.home, other ? other->path() : "-", row.backup ? "1" : "0", "-1"}, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_EQ(out, "installed\n");

    std::string error;
    std::vector<Call> calls = parseLog(testsupport::readFile(log), error);
    ASSERT_EQ(error, "");
    // What an installation may change: the home folder but the installer's cache and state, and
    // the other file system's backup root.
    auto inScope = [&](const std::string& p) {
        if (other && within(p, other->path())) return true;
        return within(p, f.home) && !within(p, f.cache) && !within(p, f.state);
    };
    Counts counts;
    std::string offence = checkOrder(calls, inScope, journal, counts);
    ASSERT_EQ(offence, "");
    // The log showed the run: the journal synced, and changes of every kind checked.
    SCOPED_TRACE("the log holds " + std::to_string(calls.size()) +
                 " calls; its start: " + testsupport::readFile(log).substr(0, 600));
    EXPECT_GE(counts.syncs, 3u);
    // And it is synced once a phase, not once a change: its header, the backup folder, the
    // cleaning's plan, the placement's plan, the commit. (Across file systems each entry is
    // copied, made durable and only then removed, each step recorded on its own.)
    if (!row.otherFs) EXPECT_LE(counts.syncs, 5u);
    EXPECT_GT(counts.renames, 3u);
    EXPECT_GT(counts.mkdirs, 1u);
    // With the box ticked on one file system nothing is deleted: what placement replaces goes
    // into the backup with what cleaning takes.
    if (row.backup && !row.otherFs) {
        EXPECT_EQ(counts.removals, 0u);
    } else {
        EXPECT_GT(counts.removals, 0u);
    }
    EXPECT_GT(counts.creations, 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalOrder,
                         ::testing::Values(Row{"BoxTicked", true, false}, Row{"BoxCleared", false, false},
                                           Row{"BoxTickedBackupsOnAnotherFileSystem", true, true}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A log as strace -xx prints it: every byte of a string as \xHH.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out += "\\x";
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

std::string checkLog(const std::vector<std::string>& lines) {
    std::string log;
    for (const std::string& l : lines) log += l + "\n";
    std::string error;
    std::vector<Call> calls = parseLog(log, error);
    if (!error.empty()) return "parse: " + error;
    Counts counts;
    return checkOrder(
        calls, [](const std::string& p) { return within(p, "/g"); }, "/s/install-journal", counts);
}

const std::string journalFd = "4<" + hex("/s/install-journal") + ">";
const std::string cwd = "AT_FDCWD<" + hex("/") + ">";
const std::string made = "1 openat(" + cwd + ", \"" + hex("/s/install-journal") +
                         "\", O_WRONLY|O_CREAT|O_EXCL|O_APPEND, 0600) = " + journalFd;
// The state folder synced once the journal is in it: the journal's name is durable.
const std::string folderSynced = "1 fsync(3<" + hex("/s") + ">) = 0";
const std::string mkdirRecord =
    installer::journal::encodeRecord({installer::journal::Kind::mkdir, {"/g/we\tird%"}});
const std::string moveRecord =
    installer::journal::encodeRecord({installer::journal::Kind::move, {"/g/a", "/b/a"}});

std::string journalWrite(const std::string& pid, const std::string& data) {
    return pid + " write(" + journalFd + ", \"" + hex(data) + "\", " + std::to_string(data.size()) +
           ") = " + std::to_string(data.size());
}

}  // namespace

// The checker itself, on logs made by hand.
TEST(JournalOrderLog, AChangeAfterTheSyncOfItsRecordPasses) {
    EXPECT_EQ(checkLog({made, folderSynced, journalWrite("1", mkdirRecord.substr(0, 9)),
                        journalWrite("1", mkdirRecord.substr(9)), "1 fdatasync(" + journalFd + ") = 0",
                        "1 mkdir(\"" + hex("/g/we\tird%") + "\", 0775) = 0",
                        // A rename whose record names its source; another thread's sync interrupted.
                        journalWrite("1", moveRecord), "2 fsync(" + journalFd + " <unfinished ...>",
                        "1 write(5<" + hex("/elsewhere") + ">, \"" + hex("x") + "\", 1) = 1",
                        "2 <... fsync resumed>) = 0",
                        "1 renameat2(" + cwd + ", \"" + hex("/g/a") + "\", " + cwd + ", \"" + hex("/b/a") +
                            "\", RENAME_NOREPLACE) = 0"}),
              "");
}

TEST(JournalOrderLog, TheFirstChangeAheadOfItsSyncIsReported) {
    // Only half the record was written when the sync started.
    std::string got =
        checkLog({made, folderSynced, journalWrite("1", mkdirRecord.substr(0, 9)),
                  "1 fdatasync(" + journalFd + ") = 0", journalWrite("1", mkdirRecord.substr(9)),
                  "1 mkdir(\"" + hex("/g/we\tird%") + "\", 0775) = 0"});
    EXPECT_NE(got.find("log line 6: mkdir(\"/g/we\tird%\", 0775) = 0"), std::string::npos) << got;
    EXPECT_NE(got.find("was written at log line 5"), std::string::npos) << got;
    // A change that starts while the sync is still running is ahead of it too.
    got = checkLog({made, folderSynced, journalWrite("1", moveRecord),
                    "1 fdatasync(" + journalFd + " <unfinished ...>",
                    "2 rename(\"" + hex("/g/a") + "\", \"" + hex("/b/a") + "\" <unfinished ...>",
                    "1 <... fdatasync resumed>) = 0", "2 <... rename resumed>) = 0"});
    EXPECT_NE(got.find("log line 5: rename(\"/g/a\", \"/b/a\") = 0"), std::string::npos) << got;
    // And one no record names at all.
    got = checkLog({made, folderSynced, journalWrite("1", moveRecord), "1 fdatasync(" + journalFd + ") = 0",
                    "1 unlinkat(" + cwd + ", \"" + hex("g/other") + "\", 0) = 0"});
    EXPECT_NE(got.find("/g/other: no record written so far names it"), std::string::npos) << got;
    // strace pads a short process id with blanks up to a column: the calls are read all the same.
    got =
        checkLog({made, folderSynced, journalWrite("1", moveRecord), "1    fdatasync(" + journalFd + ") = 0",
                  "1    unlinkat(" + cwd + ", \"" + hex("g/other") + "\", 0) = 0"});
    EXPECT_NE(got.find("/g/other: no record written so far names it"), std::string::npos) << got;
}

// The journal's own name must outlast a power cut: no change before its folder is synced, by a
// sync that began once the journal was there and succeeded.
TEST(JournalOrderLog, AChangeBeforeTheJournalsFolderIsSyncedIsReported) {
    const std::string sync = "1 fdatasync(" + journalFd + ") = 0";
    const std::string change = "1 mkdir(\"" + hex("/g/we\tird%") + "\", 0775) = 0";
    const std::string early =
        "log line 4: mkdir(\"/g/we\tird%\", 0775) = 0\nis made before the journal's folder /s";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string offence;  // the start of the report; empty: passes
    } cases[] = {
        {"never synced", {made, journalWrite("1", mkdirRecord), sync, change}, early},
        {"synced before the journal was made",
         {folderSynced, made, journalWrite("1", mkdirRecord), change},
         early},
        {"a sync that failed",
         {made, "1 fsync(3<" + hex("/s") + ">) = -1 EIO (Input/output error)", journalWrite("1", mkdirRecord),
          sync, change},
         "log line 5: mkdir"},
        {"a sync that began before the journal was made and ended after",
         {"2 fsync(3<" + hex("/s") + "> <unfinished ...>", made, "2 <... fsync resumed>) = 0",
          journalWrite("1", mkdirRecord), sync, change},
         "log line 6: mkdir"},
        {"synced after the journal was made",
         {made, journalWrite("1", mkdirRecord), sync, folderSynced, change},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = checkLog(c.lines);
        if (c.offence.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_EQ(got.rfind(c.offence, 0), 0u) << got;
            EXPECT_NE(got.find("is made before the journal's folder /s was synced"), std::string::npos)
                << got;
        }
    }
}
