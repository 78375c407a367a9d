/*
 * Builds a small game installation and a matching pack on disk, and turns folder trees into maps
 * of text that can be compared. The constructor writes the cache and the pack's description but
 * not the game folder, so reset must run before a first installation. reset leaves the cache and
 * the description alone, so what corruptArchive changes in both lasts through later resets. A
 * snapshot taken before and one taken after an installation show what it changed.
 */
#include "support/game_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "engine/clean.h"
#include "engine/folders.h"
#include "engine/resources.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/scratch.h"

namespace testsupport {

namespace {

// Calls itself for each name in a folder, with rel growing from "mods" to "mods/sub". lstat
// reports a link as itself, so a linked folder becomes one entry and is not walked.
void snapshotInto(const std::string& root, const std::string& rel, Tree& tree) {
    std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    // An entry that cannot be examined is left out; for a missing root that leaves the tree empty.
    if (::lstat(path.c_str(), &st) != 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
        tree[rel.empty() ? "." : rel] = std::string("dir ") + mode;
        for (const std::string& name : platform::fs::readDirNames(path))
            snapshotInto(root, rel.empty() ? name : rel + "/" + name, tree);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink writes no terminating null, so the text is cut by the returned length. A failed
        // call gives an empty target.
        tree[rel] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (!S_ISREG(st.st_mode)) {
        tree[rel] = std::string("special ") + mode;  // a pipe would block a read
    } else {
        std::string content = readFile(path);
        // Long contents by length and hash, so that a failing comparison stays readable.
        if (content.size() > 80)
            content = std::to_string(content.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(content));
        tree[rel] = std::string("file ") + mode + " " + content;
    }
}

void put(const std::string& path, const std::string& content, mode_t mode = 0644) {
    writeFile(path, content);
    // Sets the mode exactly, whatever the umask took away when the file was created.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

void dir(const std::string& path, mode_t mode = 0755) {
    // Parents made on the way are asked for with 0755; only the last folder gets mode.
    platform::fs::mkdirAll(path, 0755);
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

const char* const spoilMark = "LAST-ENTRY-OF-THE-ROOT-ARCHIVE";

}  // namespace

Tree snapshotTree(const std::string& root) {
    Tree tree;
    snapshotInto(root, "", tree);
    return tree;
}

std::string writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                     bool stored) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : files) {
        // The source only points at content, which is read as late as zip_close, so files must
        // stay unchanged until then.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        // A fixed time stamp: the same files give the same archive in every process and second
        // (the kill driver writes its own fixture after the test computed the checksums).
        if (index < 0 || zip_set_file_compression(z, index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(z, index, 1700000000, 0) != 0) {
            // A source that was added belongs to the archive, and zip_discard frees it; one that
            // was not added has to be freed here.
            if (index < 0) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return readFile(path);
}

GameFixture::GameFixture(const std::string& h, const std::string& other)
    : home(h),
      game(h + "/.minecraft"),
      cache(h + "/.cache/pemberoak-modpack-installer"),
      state(h + "/.local-state/pemberoak-modpack-installer"),
      backupParent(other.empty() ? h + "/.local/share" : other + "/share"),
      otherBackupRoot(other) {
    platform::fs::mkdirAll(cache, 0755);
    platform::fs::mkdirAll(state, 0700);

    writeFile(cache + "/a.jar", "new mod a");
    writeFile(cache + "/b.jar", std::string(3000, 'b'));
    writeFile(cache + "/c.cfg", "c setting");
    // Stored, so that corruptArchive finds the last entry's bytes.
    writeZip(cache + "/root.zip",
             {{"options.txt", "new options"},
              {"config/keep.cfg", "the pack's keep.cfg"},
              {"config/new/deep.cfg", "deep"},
              {"resourcepacks/pack/pack.png", std::string(70000, 'p')},
              {"resourcepacks/pack/readme.txt", std::string(spoilMark) + " readme"}},
             true);

    installer::description d;
    d.Version = 1;
    d.Forge = {"http://127.0.0.1:1/forge.jar", "forge.jar", std::string(64, '0'), "1.20.1-forge", false, {}};
    d.Remove = {"mods", "config/*", "shaderpacks", "logs/*"};
    d.Ignore = {"config/keep.cfg", "logs/keep.log"};
    auto item = [](const std::string& name, const std::string& target, bool unzip) {
        installer::resource r;
        r.Name = name;
        r.Target = target;
        r.UnZip = unzip;
        return r;
    };
    d.Resources = {item("a.jar", "mods", false), item("b.jar", "mods", false), item("root.zip", ".", true),
                   item("c.cfg", "config", false)};
    // The checksums come from the cached files themselves, so those must be written before this
    // loop.
    for (installer::resource& r : d.Resources)
        r.Checksum = platform::sha256Hex(readFile(cache + "/" + r.Name));
    desc = d;
}

void GameFixture::reset() {
    // backupParent is listed on its own because it lies under the other backup root when one was
    // given, not under .local.
    for (const std::string& p : {game, home + "/.local", home + "/elsewhere", backupParent}) {
        // Modes below may forbid writing; give the tree back before removing it.
        if (platform::fs::lstatErrno(p) == 0) std::system(("chmod -R u+rwx '" + p + "' 2>/dev/null").c_str());
        platform::fs::removeAll(p);
    }
    platform::fs::removeAll(state);
    platform::fs::mkdirAll(state, 0700);

    dir(game);
    dir(game + "/versions/1.20.1-forge");
    dir(game + "/mods");
    put(game + "/mods/old.jar", "old mod");
    dir(game + "/mods/sub", 0700);
    put(game + "/mods/sub/lib.jar", "lib", 0600);
    dir(game + "/config");
    put(game + "/config/keep.cfg", "my keep.cfg", 0640);
    put(game + "/config/old.cfg", "old setting");
    dir(game + "/config/stale");
    put(game + "/config/stale/x.cfg", "x");
    put(game + "/options.txt", "my options", 0600);
    dir(game + "/saves/world");
    put(game + "/saves/world/level.dat", "world");
    dir(game + "/logs");
    put(game + "/logs/keep.log", "kept log");
    put(game + "/logs/latest.log", "a log");
    dir(home + "/elsewhere/shaders");
    put(home + "/elsewhere/shaders/s.txt", "shader");
    // A relative link is resolved from the folder that holds it, so this one leads from the game
    // folder to home/elsewhere/shaders, made just above.
    if (::symlink("../elsewhere/shaders", (game + "/shaderpacks").c_str()) != 0)
        throw std::runtime_error("symlink shaderpacks");
    // Nothing has this name in the game folder; a snapshot shows the entry as "link nowhere".
    if (::symlink("nowhere", (game + "/dangling").c_str()) != 0) throw std::runtime_error("symlink dangling");
}

void GameFixture::corruptArchive() {
    std::string path = cache + "/root.zip";
    std::string bytes = readFile(path);
    size_t at = bytes.find(std::string(spoilMark) + " readme");
    if (at == std::string::npos) throw std::runtime_error("no last entry to spoil");
    // Flips one bit, turning 'L' (0x4C) into 'l' (0x6C). The size and layout of the archive stay
    // as they were, and only this entry's data disagrees with its stored CRC. The mark is then
    // gone, so a second call throws above.
    bytes[at] ^= 0x20;
    writeFile(path, bytes);
    // The pack's own archive is broken: its checksum is that of the broken bytes.
    for (installer::resource& r : desc.Resources)
        if (r.Name == "root.zip") r.Checksum = platform::sha256Hex(bytes);
}

Tree GameFixture::snapshot() const {
    Tree tree;
    for (const auto& [rel, what] : snapshotTree(home)) {
        // The prefix is compared with its slash, so a neighbour such as ".cached" would stay in
        // the result.
        bool own = rel == ".cache" || rel.rfind(".cache/", 0) == 0 || rel == ".local-state" ||
                   rel.rfind(".local-state/", 0) == 0;
        if (!own) tree["~/" + rel] = what;
    }
    if (!otherBackupRoot.empty()) {
        for (const auto& [rel, what] : snapshotTree(otherBackupRoot)) tree["other/" + rel] = what;
    }
    return tree;
}

std::string otherFileSystem(const std::string& path) {
    struct stat here {};
    if (::stat(path.c_str(), &here) != 0) return "";
    for (const char* candidate : {"/dev/shm", "/run/shm", "/run/user", "/var/tmp", "/tmp"}) {
        struct stat st {};
        // A differing device number marks another file system. The first candidate that is also a
        // writable folder wins, so the order of the list is the order of preference.
        if (::stat(candidate, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != here.st_dev &&
            ::access(candidate, W_OK) == 0)
            return candidate;
    }
    return "";
}

}  // namespace testsupport
