// Fuzzes the reading and carrying out of the install journal left by an interrupted run. Each
// input becomes the journal in a scratch home (a game folder, backup folders, a state folder and
// folders of the player's that no journal may touch), and recovery runs on it.
//
// The first byte chooses how the rest becomes the journal (its value modulo 3):
//   1 ('R')  raw: the rest is the journal as it is; the checksums have to be right by chance,
//            so this mostly reaches the damage checks.
//   2 ('S')  sealed: the rest is split into lines and each line into fields at its tabs (the op,
//            then the arguments); placeholders in the arguments are replaced (see below) and the
//            line is written with its checksum, so the fuzzer reaches the undo and clean-up.
//   0 ('H')  sealed, after a correct header for the scratch game folder (journal 2 @G @G @T).
// In the sealed modes a line beginning with "!" is written as it is (placeholders replaced,
// no checksum added), and without its line feed when it is the input's last line and has none:
// damaged lines and torn tails among good records. Empty lines are skipped.
//
// Placeholders: @H home, @G game folder, @B the backup folder, @A an older backup folder,
// @N a backup folder name that does not exist, @P the folder the backups are in, @O and @D
// folders outside everything a journal may touch, @M a sibling of the game folder whose name
// begins like it, @S the state folder, @R the scratch root, @T the header's token, @K the
// holding folder, @p ".pemberoak-TOKEN-", @h ".pemberoak-TOKEN-held-", @V the format version,
// @n a line feed, @t a tab, @@ an "@".
//
// Oracles: outside the game folder, the state folder and the backup folders the journal names
// in its backup and restores records, nothing is created, changed (type, mode, contents) or removed; recovery
// never raises; and afterwards no journal is left at its place.
//
// With FUZZ_JOURNAL_TRACE set in the environment, each journal and what recovery found are printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folders.h"
#include "engine/journal.h"
#include "engine/journal_format.h"
#include "engine/recovery.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/path.h"

namespace fs = platform::fs;

namespace {

constexpr const char* token = "5eed0fa11c0ffee5";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_journal: %s\n", what.c_str());
    std::abort();
}

bool inside(const std::string& base, const std::string& path) {
    return path == base ||
           (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// "minecraft-backup-" and a date and time: the shape of a backup folder's name.
bool isBackupName(std::string_view name) {
    const std::string_view prefix = "minecraft-backup-", shape = "0000-00-00-00-00-00";
    if (name.size() != prefix.size() + shape.size() || name.substr(0, prefix.size()) != prefix) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = name[prefix.size() + i];
        if (shape[i] == '-' ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

void writeFile(const std::string& path, std::string_view contents, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("open " + path + ": " + platform::reasonText(errno));
    for (size_t done = 0; done < contents.size();) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write " + path + ": " + platform::reasonText(errno));
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) fail("chmod " + path + ": " + platform::reasonText(errno));
    ::close(fd);
}

void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) fail("mkdir " + path + ": " + platform::reasonText(errno));
}

// Modes are set once a folder is filled: some of them deny writing.
void setMode(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) fail("chmod " + path + ": " + platform::reasonText(errno));
}

// What one entry is: its type and mode, and a file's contents.
struct Entry {
    mode_t mode = 0;
    std::string contents;
    bool operator==(const Entry& o) const { return mode == o.mode && contents == o.contents; }
};

using Snapshot = std::map<std::string, Entry>;

std::string readContents(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return "<unreadable: " + platform::reasonText(errno) + ">";
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string describe(const Entry& e) {
    char mode[32];
    std::snprintf(mode, sizeof mode, "type %o mode %04o", static_cast<unsigned>(e.mode & S_IFMT),
                  static_cast<unsigned>(e.mode & 07777));
    std::string out = mode;
    if (S_ISREG(e.mode)) out += " contents \"" + e.contents + "\"";
    return out;
}

struct Scratch {
    std::string root, home, game, backupParent, backup, olderBackup, state, cache;
    installer::Folders folders;  // what the recovery under test is handed
    std::optional<platform::FileLock> lock;
    Snapshot before;  // the starting tree, without the game and state folders
    bool trace = std::getenv("FUZZ_JOURNAL_TRACE") != nullptr;  // print each journal and its outcome

    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-journal-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) fail(std::string("mkdtemp: ") + platform::reasonText(errno));
        // Named without links, as the game folder's resolved path would be.
        char* real = ::realpath(buf.data(), nullptr);
        if (!real) fail(std::string("realpath: ") + platform::reasonText(errno));
        root = real;
        std::free(real);
        home = root + "/home";
        game = home + "/.minecraft";
        backupParent = home + "/.local/share";
        backup = backupParent + "/minecraft-backup-2026-01-02-03-04-05";
        olderBackup = backupParent + "/minecraft-backup-2025-12-31-23-59-59";
        state = home + "/.local/state/pemberoak-modpack-installer";
        cache = home + "/.cache/pemberoak-modpack-installer";

        // The player's own files beside the folders a journal may touch.
        makeDir(home);
        makeDir(home + "/.local");
        makeDir(backupParent);
        writeFile(backupParent + "/recently-used.xbel", "<xbel/>", 0600);
        // Not a backup folder: its name only begins like one.
        makeDir(backup + "x");
        writeFile(backup + "x/keep.txt", "not a backup", 0644);
        makeDir(home + "/.local/state");
        makeDir(home + "/.cache");
        makeDir(cache);
        writeFile(cache + "/pack.zip", "cached pack", 0644);
        makeDir(home + "/.minecraft2");
        writeFile(home + "/.minecraft2/options.txt", "the other game folder", 0644);
        makeDir(home + "/Documents");
        writeFile(home + "/Documents/notes.txt", "notes", 0600);
        makeDir(home + "/Documents/deep");
        writeFile(home + "/Documents/deep/letter.odt", "letter", 0640);
        setMode(home + "/Documents/deep", 0750);
        writeFile(home + "/.bashrc", "PS1='$ '", 0644);
        makeDir(root + "/elsewhere");
        writeFile(root + "/elsewhere/file", "elsewhere", 0644);
        makeDir(root + "/elsewhere/sub");
        writeFile(root + "/elsewhere/sub/inner", "inner", 0444);
        setMode(root + "/elsewhere/sub", 0555);

        folders = {cache, game, backupParent, state};
        lock = installer::lockInstaller(folders);
        if (!lock) fail("the installer lock is taken");
        reset();
        before = snapshot({});
    }

    ~Scratch() {
        // The read-only folders open up as they go.
        try {
            fs::removeAllOwned(root);
        } catch (const std::exception&) {
        }
    }

    // Back to the starting state: the game folder, the backup folders and the state folder are
    // the only places recovery may change.
    void reset() {
        fs::removeAllOwned(game);
        for (const std::string& name : fs::readDirNames(backupParent)) {
            if (isBackupName(name)) fs::removeAllOwned(backupParent + "/" + name);
        }
        if (fs::lstatErrno(state) == 0) {
            for (const std::string& name : fs::readDirNames(state)) {
                if (name != "lock") fs::removeAllOwned(state + "/" + name);
            }
        } else {
            makeDir(state);
        }
        setMode(state, 0700);

        const std::string t = token;
        // A game folder in the middle of a run: a holding folder with what was held, a file
        // held beside itself, the temporary file of an unfinished placement.
        makeDir(game);
        writeFile(game + "/options.txt", "fov:70", 0644);
        writeFile(game + "/servers.dat", std::string("\0\x01servers", 9), 0600);
        makeDir(game + "/mods");
        writeFile(game + "/mods/a.jar", "PK a", 0644);
        writeFile(game + "/mods/b.jar", "PK b", 0444);
        writeFile(game + "/mods/.pemberoak-" + t + "-7", "PK new", 0644);
        makeDir(game + "/config");
        writeFile(game + "/config/x.cfg", "x=1", 0640);
        writeFile(game + "/config/.pemberoak-" + t + "-held-3", "x=0", 0600);
        makeDir(game + "/saves");
        makeDir(game + "/saves/world");
        writeFile(game + "/saves/world/level.dat", "level", 0644);
        makeDir(game + "/resourcepacks");
        writeFile(game + "/resourcepacks/pack.zip", "PK pack", 0644);
        const std::string holdingFolder = installer::journal::holdingFolder(game, t);
        makeDir(holdingFolder);
        writeFile(holdingFolder + "/0", "held options", 0644);
        makeDir(holdingFolder + "/1");
        writeFile(holdingFolder + "/1/inner.txt", "held inner", 0600);
        setMode(game + "/mods", 0755);
        setMode(game + "/config", 0700);
        setMode(game + "/saves", 0755);
        setMode(game + "/saves/world", 0755);
        setMode(game + "/resourcepacks", 0555);
        setMode(holdingFolder + "/1", 0755);
        setMode(game, 0755);

        // What cleaning moved into the backup folder so far.
        makeDir(backup);
        makeDir(backup + "/mods");
        writeFile(backup + "/mods/old.jar", "PK old", 0644);
        writeFile(backup + "/options-old.txt", "fov:90", 0600);
        makeDir(backup + "/shaderpacks");
        writeFile(backup + "/shaderpacks/pack.zip", "PK shader", 0644);
        setMode(backup + "/mods", 0755);
        setMode(backup + "/shaderpacks", 0750);
        setMode(backup, 0755);
        // An earlier installation's backup, which this run has nothing to do with.
        makeDir(olderBackup);
        writeFile(olderBackup + "/options.txt", "fov:60", 0644);
        setMode(olderBackup, 0700);

        setMode(backupParent, 0755);
        setMode(home + "/.local", 0700);
        setMode(home + "/.local/state", 0700);
        setMode(home + "/.cache", 0700);
        setMode(cache, 0775);
        setMode(home + "/.minecraft2", 0755);
        setMode(home + "/Documents", 0755);
        setMode(backup + "x", 0755);
        setMode(root + "/elsewhere", 0711);
        setMode(home, 0750);
    }

    // Everything below the root but the game folder, the state folder and the given backups.
    Snapshot snapshot(const std::set<std::string>& skip) const {
        Snapshot out;
        add(root, skip, out);
        return out;
    }

    void add(const std::string& path, const std::set<std::string>& skip, Snapshot& out) const {
        if (inside(game, path) || inside(state, path) || skip.count(path)) return;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) fail("lstat " + path + ": " + platform::reasonText(errno));
        Entry& e = out[path.substr(root.size())];
        e.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) e.contents = readContents(path);
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            try {
                names = fs::readDirNames(path);
            } catch (const std::exception& x) {
                e.contents = std::string("<unlistable: ") + x.what() + ">";
            }
            for (const std::string& name : names) add(path + "/" + name, skip, out);
        }
    }

    std::string substitute(std::string_view s) const {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '@' || i + 1 == s.size()) {
                out += s[i];
                continue;
            }
            char c = s[++i];
            switch (c) {
                case 'H':
                    out += home;
                    break;
                case 'G':
                    out += game;
                    break;
                case 'B':
                    out += backup;
                    break;
                case 'A':
                    out += olderBackup;
                    break;
                case 'N':
                    out += backupParent + "/minecraft-backup-2026-02-03-04-05-06";
                    break;
                case 'P':
                    out += backupParent;
                    break;
                case 'O':
                    out += root + "/elsewhere";
                    break;
                case 'D':
                    out += home + "/Documents";
                    break;
                case 'M':
                    out += home + "/.minecraft2";
                    break;
                case 'S':
                    out += state;
                    break;
                case 'R':
                    out += root;
                    break;
                case 'T':
                    out += token;
                    break;
                case 'K':
                    out += installer::journal::holdingFolder(game, token);
                    break;
                case 'p':
                    out += std::string(".pemberoak-") + token + "-";
                    break;
                case 'h':
                    out += std::string(".pemberoak-") + token + "-held-";
                    break;
                case 'V':
                    out += std::to_string(installer::journal::formatVersion);
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '@':
                    out += '@';
                    break;
                default:
                    out += '@';
                    out += c;
            }
        }
        return out;
    }

    std::string seal(std::string_view text, bool header) const {
        std::string out;
        if (header) {
            out += installer::journal::encodeRecord(
                {installer::journal::Kind::header,
                 {std::to_string(installer::journal::formatVersion), game, game, token}});
        }
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            bool whole = end != std::string_view::npos;
            std::string_view line = text.substr(start, whole ? end - start : std::string_view::npos);
            start = whole ? end + 1 : text.size();
            if (line.empty()) continue;
            if (line[0] == '!') {
                out += substitute(line.substr(1));
                if (whole) out += '\n';
                continue;
            }
            std::string op;
            std::vector<std::string> args;
            size_t from = 0;
            for (bool first = true;; first = false) {
                size_t tab = line.find('\t', from);
                std::string_view field =
                    line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
                if (first) {
                    op = std::string(field);
                } else {
                    args.push_back(substitute(field));
                }
                if (tab == std::string_view::npos) break;
                from = tab + 1;
            }
            // Any name: the fuzzer's own kinds are refused as an unknown record.
            out += installer::journal::encodeLine(op, args);
        }
        return out;
    }

    // The backup folders the journal names: the only ones recovery may touch.
    std::set<std::string> namedBackups(const std::string& text) const {
        std::set<std::string> out;
        for (const installer::journal::Record& r : installer::journal::parse(text).records) {
            if ((r.kind == installer::journal::Kind::backup ||
                 r.kind == installer::journal::Kind::restores) &&
                r.args.size() == 1 && platform::parentPath(r.args[0]) == backupParent &&
                isBackupName(r.args[0].substr(backupParent.size() + 1)))
                out.insert(r.args[0]);
        }
        return out;
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void compare(const Snapshot& before, const Snapshot& after, const std::string& journal) {
    std::string diff;
    for (const auto& [path, entry] : before) {
        auto it = after.find(path);
        if (it == after.end()) {
            diff += "  removed " + path + " (" + describe(entry) + ")\n";
        } else if (!(it->second == entry)) {
            diff += "  changed " + path + ": " + describe(entry) + " -> " + describe(it->second) + "\n";
        }
    }
    for (const auto& [path, entry] : after) {
        if (!before.count(path)) diff += "  created " + path + " (" + describe(entry) + ")\n";
    }
    if (!diff.empty()) {
        fail("recovery changed what the journal may not touch (paths below " + scratch().root + "):\n" +
             diff + "journal:\n" + journal);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    s.reset();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string journal;
    int mode = size == 0 ? 1 : data[0] % 3;
    std::string_view rest = size == 0 ? input : input.substr(1);
    if (mode == 1) {
        journal = std::string(rest);
    } else {
        journal = s.seal(rest, mode == 0);
    }
    const std::string path = installer::Journal::path(s.folders);
    writeFile(path, journal, 0600);

    std::set<std::string> skip = s.namedBackups(journal);
    Snapshot before;
    for (const auto& [p, e] : s.before) {
        bool skipped = false;
        for (const std::string& b : skip) skipped = skipped || inside(b.substr(s.root.size()), p);
        if (!skipped) before[p] = e;
    }

    installer::Recovery recovery;
    try {
        recovery = installer::recoverJournal(s.folders, *s.lock);
    } catch (const std::exception& e) {
        fail(std::string("recovery raised: ") + e.what() + "\njournal:\n" + journal);
    } catch (...) {
        fail("recovery raised something that is not an exception\njournal:\n" + journal);
    }

    if (s.trace) {
        static const char* const names[] = {"nothing",   "restored",  "completed",
                                            "untrusted", "notUndone", "notCompleted"};
        std::fprintf(stderr, "--- journal:\n");
        std::fwrite(journal.data(), 1, journal.size(), stderr);
        std::fprintf(stderr, "%s--- found %s%s%s\n", journal.empty() || journal.back() == '\n' ? "" : "\n",
                     names[static_cast<int>(recovery.found)], recovery.reason.empty() ? "" : ": ",
                     recovery.reason.c_str());
    }
    compare(before, s.snapshot(skip), journal);
    if (fs::lstatErrno(path) == 0) {
        fail("the journal is still in the way after recovery (found " +
             std::to_string(static_cast<int>(recovery.found)) + ", " + recovery.reason + ")\njournal:\n" +
             journal);
    }
    return 0;
}
