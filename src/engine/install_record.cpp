/*
 * Turns the record of an installation into sealed bytes and back, and brings a new record into the
 * state folder in two steps. encodeInstallRecord writes JSON behind a header line;
 * decodeInstallRecord checks the seal, then the game folder, then the fields, and one bad entry
 * refuses the whole record. writePendingRecord puts the new bytes under a waiting name and returns
 * their digest; installPendingRecord, given that digest, renames them over the current record.
 * setFacts and sameFacts form a pair: one stores what stat said of a file, the other compares a
 * later stat with it.
 */
#include "engine/install_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "engine/folders.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"

namespace installer {

namespace fs = platform::fs;
using json = nlohmann::json;

namespace {

// unsealRecord compares this text byte for byte, so a changed header makes records already on disk
// read as none.
const std::string header = "pemberoak-install-record 1 ";
// A record of 100,000 files takes about 30 MiB.
constexpr size_t recordSizeLimit = size_t{128} << 20;

// In the same folder as the record itself, so installPendingRecord can put it in place with a
// plain rename.
std::string pendingPath(const std::string& state) { return statePath(state, "install-record.next"); }

// Exactly 64 hex digits in lower case; upper case is refused, because digests are compared as
// text.
bool isDigest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A path below the game folder as placement forms it: relative, clean, never climbing out.
bool isPlainRelative(const std::string& p) {
    // A NUL inside the path would cut it short in system calls that take C strings, so the file
    // checked and the file touched would differ.
    if (p.empty() || p[0] == '/' || p == "." || p.find('\0') != std::string::npos) return false;
    // InstallRecord::find compares paths as text, so only the spelling cleanPath leaves unchanged
    // is accepted.
    if (platform::cleanPath(p) != p) return false;
    size_t from = 0;
    for (;;) {
        size_t slash = p.find('/', from);
        // Compares one whole component: "../mods" is refused at its first, while "..mods/a"
        // passes, its first component being "..mods".
        if (p.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0)
            return false;
        if (slash == std::string::npos) return true;
        from = slash + 1;
    }
}

// Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

}  // namespace

// A linear search, null when the path is not recorded. The pointer goes into files and is valid
// only until that vector changes.
const RecordedFile* InstallRecord::find(const std::string& path) const {
    for (const RecordedFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

std::string sealRecord(const std::string& header, const std::string& body) {
    return header + platform::sha256Hex(body) + "\n" + body;
}

std::optional<std::string_view> unsealRecord(std::string_view bytes, const std::string& header) {
    size_t eol = bytes.find('\n');
    // The line break must sit right after the digest: with the 27 characters of this file's
    // header, at index 91. Passing this also keeps the substr calls below in range.
    if (eol == std::string_view::npos || eol != header.size() + 64) return std::nullopt;
    if (bytes.substr(0, header.size()) != header) return std::nullopt;
    std::string_view body = bytes.substr(eol + 1);
    if (bytes.substr(header.size(), 64) != platform::sha256Hex(body)) return std::nullopt;
    // A view into bytes, not a copy: the caller keeps bytes alive while using it.
    return body;
}

std::string installRecordPath(const std::string& state) { return statePath(state, "install-record"); }

// Items are listed in their order, so reordering them gives another digest: a later item may write
// over an earlier one's file. The keys' order does not matter, since json sorts them.
std::string descriptionDigest(const description& desc) {
    json j;
    j["forge"] = {desc.Forge.Name, desc.Forge.Checksum, desc.Forge.Target};
    for (const resource& r : desc.Resources) j["items"].push_back({r.Name, r.Checksum, r.Target, r.UnZip});
    j["remove"] = desc.Remove;
    j["ignore"] = desc.Ignore;
    return platform::sha256Hex(j.dump());
}

namespace {

json encodeFiles(const std::vector<RecordedFile>& files) {
    // Starts as an array, so an empty list is written as [] and not as null.
    json out = json::array();
    for (const RecordedFile& f : files) {
        out.push_back({{"path", f.path},
                       {"size", f.size},
                       {"sha256", f.sha256},
                       {"item", f.item},
                       {"itemChecksum", f.itemChecksum},
                       {"written", f.written},
                       {"dev", f.dev},
                       {"ino", f.ino},
                       {"mtime", f.mtimeNs},
                       {"ctime", f.ctimeNs}});
    }
    return out;
}

json encodeDirs(const std::vector<RecordedDir>& dirs) {
    json out = json::array();
    for (const RecordedDir& d : dirs)
        out.push_back({{"path", d.path}, {"item", d.item}, {"itemChecksum", d.itemChecksum}});
    return out;
}

// Raises on a malformed entry (decodeInstallRecord turns that into no record).
std::vector<RecordedFile> decodeFiles(const json& list) {
    std::vector<RecordedFile> files;
    for (const json& e : list) {
        RecordedFile f;
        f.path = e.at("path").get<std::string>();
        f.size = e.at("size").get<uint64_t>();
        f.sha256 = e.at("sha256").get<std::string>();
        f.item = e.at("item").get<std::string>();
        f.itemChecksum = e.at("itemChecksum").get<std::string>();
        f.written = e.at("written").get<bool>();
        f.dev = e.at("dev").get<uint64_t>();
        f.ino = e.at("ino").get<uint64_t>();
        f.mtimeNs = e.at("mtime").get<int64_t>();
        f.ctimeNs = e.at("ctime").get<int64_t>();
        // Raises rather than skipping the entry, so a record never comes back with some of its
        // files silently absent.
        if (!isPlainRelative(f.path) || !isDigest(f.sha256)) throw platform::Error("malformed file");
        files.push_back(std::move(f));
    }
    return files;
}

std::vector<RecordedDir> decodeDirs(const json& list) {
    std::vector<RecordedDir> dirs;
    for (const json& e : list) {
        RecordedDir d{e.at("path").get<std::string>(), e.at("item").get<std::string>(),
                      e.at("itemChecksum").get<std::string>()};
        if (!isPlainRelative(d.path)) throw platform::Error("malformed folder");
        dirs.push_back(std::move(d));
    }
    return dirs;
}

}  // namespace

std::string encodeInstallRecord(const InstallRecord& record) {
    json j;
    j["game"] = record.game;
    j["description"] = record.description;
    j["forge"] = record.forgeTarget;
    j["backup"] = record.backupDir;
    j["time"] = record.time;
    j["restored"] = record.restored;
    j["backupComplete"] = record.backupComplete;
    j["backupHasPlayers"] = record.backupHasPlayers;
    j["files"] = encodeFiles(record.files);
    j["dirs"] = encodeDirs(record.dirs);
    j["shadowed"] = encodeDirs(record.shadowed);
    j["madeDirs"] = record.madeDirs;
    // The flag itself is not written: the presence of beforeFiles stands for it, so an earlier
    // record with no files still counts as one.
    if (record.hadBefore) {
        j["beforeFiles"] = encodeFiles(record.beforeFiles);
        j["beforeDirs"] = encodeDirs(record.beforeDirs);
    }
    // Names come from outside: invalid UTF-8 is kept as it is, byte for byte.
    std::string body = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return sealRecord(header, body);
}

std::optional<InstallRecord> decodeInstallRecord(std::string_view bytes, const std::string& game) {
    std::optional<std::string_view> body = unsealRecord(bytes, header);
    if (!body) return std::nullopt;
    try {
        json j = json::parse(*body);
        InstallRecord r;
        r.game = j.at("game").get<std::string>();
        // The stored path is compared with the cleaned form of game, so another spelling of the
        // same folder still matches.
        if (r.game != platform::cleanPath(game)) return std::nullopt;
        r.description = j.at("description").get<std::string>();
        r.forgeTarget = j.at("forge").get<std::string>();
        r.backupDir = j.at("backup").get<std::string>();
        if (!r.backupDir.empty() && platform::cleanPath(r.backupDir) != r.backupDir) return std::nullopt;
        r.time = j.at("time").get<int64_t>();
        r.restored = j.at("restored").get<bool>();
        // A record of an earlier version of the installer: its backup did not keep the files it
        // replaced, and is the player's.
        r.backupComplete = j.value("backupComplete", false);
        r.backupHasPlayers = j.value("backupHasPlayers", true);
        r.files = decodeFiles(j.at("files"));
        // These lists may be absent and then stay empty, whereas a missing "files" raises through
        // at and refuses the record.
        if (j.contains("dirs")) r.dirs = decodeDirs(j.at("dirs"));
        if (j.contains("shadowed")) r.shadowed = decodeDirs(j.at("shadowed"));
        if (j.contains("madeDirs")) {
            for (const json& d : j.at("madeDirs")) {
                std::string path = d.get<std::string>();
                if (path != "." && !isPlainRelative(path)) return std::nullopt;  // ".": the game folder
                r.madeDirs.push_back(std::move(path));
            }
        }
        if (j.contains("beforeFiles")) {
            r.hadBefore = true;
            r.beforeFiles = decodeFiles(j.at("beforeFiles"));
            // Must accompany beforeFiles: without it, at raises and the record is none.
            r.beforeDirs = decodeDirs(j.at("beforeDirs"));
        }
        return r;
    } catch (const std::exception&) {
        // Bad JSON, a missing key, a wrong type and the malformed entries raised above all end
        // here.
        return std::nullopt;
    }
}

std::optional<InstallRecord> readInstallRecord(const std::string& path, const std::string& game) {
    std::optional<std::string> bytes = fs::readPrivateFile(path, recordSizeLimit);
    if (!bytes) return std::nullopt;
    return decodeInstallRecord(*bytes, game);
}

std::optional<InstallRecord> currentInstallRecord(const Folders& folders) {
    if (folders.state.empty() || folders.game.empty()) return std::nullopt;
    return readInstallRecord(installRecordPath(folders.state), folders.game);
}

void setFacts(RecordedFile& file, const struct stat& st) {
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    file.size = static_cast<uint64_t>(st.st_size);
    file.mtimeNs = nanoseconds(st.st_mtim);
    file.ctimeNs = nanoseconds(st.st_ctim);
}

// Reads no file contents. The change time is compared too, because a program can set the
// modification time back after rewriting a file.
bool sameFacts(const RecordedFile& file, const struct stat& st) {
    // setFacts stores no file type, so it is checked here.
    return S_ISREG(st.st_mode) && file.dev == st.st_dev && file.ino == st.st_ino &&
           file.size == static_cast<uint64_t>(st.st_size) && file.mtimeNs == nanoseconds(st.st_mtim) &&
           file.ctimeNs == nanoseconds(st.st_ctim);
}

std::string writePendingRecord(const std::string& state, const std::string& bytes) {
    const std::string path = pendingPath(state);
    makeStateDir(state);
    // The name must be free for O_EXCL below; finding nothing to delete is the usual case.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw platform::FsError("unlinkat", path, errno);
    fs::File file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Exactly the owner's, whatever the umask: a later run trusts no other record.
    if (::fchmod(file.fd(), 0600) != 0) throw platform::FsError("chmod", path, errno);
    file.writeAll(bytes.data(), bytes.size());
    // Made durable before the digest is returned, so a caller never holds a digest of bytes that
    // are not yet on disk.
    file.sync();
    file.close();
    // Taken over all the bytes, header line included, unlike the digest inside the seal, which
    // covers the body alone.
    return platform::sha256Hex(bytes);
}

// Can be repeated: after a successful rename the waiting name is gone, and a second call returns
// at the lstat check.
void installPendingRecord(const std::string& state, const std::string& digest) {
    const std::string pending = pendingPath(state);
    std::optional<std::string> bytes;
    try {
        struct stat st;
        // lstat does not follow a link, so a link at this name fails the regular-file test.
        if (fs::lstatErrno(pending, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
        bytes = fs::readFileUpTo(pending, recordSizeLimit);
    } catch (const std::exception&) {
        return;
    }
    if (!bytes || platform::sha256Hex(*bytes) != digest) return;
    // rename replaces the old record in one step, so a reader finds either the old or the new one.
    // Unlike the checks above, a failure here is raised.
    if (::rename(pending.c_str(), installRecordPath(state).c_str()) != 0)
        throw platform::FsError("rename", pending, installRecordPath(state), errno);
    // Syncing the folder makes the rename itself survive a crash.
    fs::syncDir(platform::parentPath(pending));
}

}  // namespace installer
