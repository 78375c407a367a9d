#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folders.h"
#include "engine/resources.h"

namespace installer {

// One file an installation placed, and what the file system said of it right after.
struct RecordedFile {
    std::string path;  // below the game folder, "/" between components
    uint64_t size = 0;
    std::string sha256;
    std::string item;          // the Name of the item that placed it
    std::string itemChecksum;  // and that item's checksum: an archive's entries are known by it
    bool written = true;       // that run wrote it (false: it was already there, byte for byte)
    // The file system's facts: unchanged facts mean unchanged bytes (the quick check).
    uint64_t dev = 0, ino = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;
};

// A folder an item places (its target folder, an archive's folder entry).
struct RecordedDir {
    std::string path;  // below the game folder
    std::string item, itemChecksum;
};

// What the last successful installation placed in the game folder. Kept in the state folder,
// written with the journal's commit: a later run compares against it to change only what
// changed, to name the player's own files, and to put that installation back.
struct InstallRecord {
    std::string game;         // the game folder, as a clean path
    std::string description;  // the digest of the description installed (descriptionDigest)
    std::string forgeTarget;  // Forge's version folder name
    std::string backupDir;    // the backup folder of that run; empty when it made none
    int64_t time = 0;         // when it finished, seconds since the epoch
    // A record written by putting an installation back: its backup was emptied into the game folder.
    bool restored = false;
    // The backup folder holds everything that installation replaced or removed: Restore can put
    // the game folder back exactly.
    bool backupComplete = false;
    // It holds something of the player's: the installer never deletes it.
    bool backupHasPlayers = true;
    std::vector<RecordedFile> files;
    std::vector<RecordedDir> dirs;
    // The files items list that a later item writes again (its file is in files): an archive known
    // by its checksum is then still known whole.
    std::vector<RecordedDir> shadowed;
    // The folders that installation made in the game folder, below it, parents first.
    std::vector<std::string> madeDirs;
    // The record before that installation (its files and folders): what Restore makes current.
    std::vector<RecordedFile> beforeFiles;
    std::vector<RecordedDir> beforeDirs;
    bool hadBefore = false;

    const RecordedFile* find(const std::string& path) const;
};

// The installer's own records are kept sealed: header (ending in a space), the SHA-256 of body
// and a line break, then body. unsealRecord gives the body when the bytes are whole, else none.
std::string sealRecord(const std::string& header, const std::string& body);
std::optional<std::string_view> unsealRecord(std::string_view bytes, const std::string& header);

// The record's file: the state folder state joined with "install-record".
std::string installRecordPath(const std::string& state);

// A digest of what an installation of desc places and removes.
std::string descriptionDigest(const description& desc);

// The file's bytes: a header line with the SHA-256 of the body, then the body (JSON).
std::string encodeInstallRecord(const InstallRecord& record);
// The record in bytes, when they are whole (the checksum matches), well formed and of game; never
// raises.
std::optional<InstallRecord> decodeInstallRecord(std::string_view bytes, const std::string& game);
// Reads the record at path without following a link. A record that is missing, not a regular file,
// not the user's or not mode 0600, too large, damaged or of another game folder is none; never raises.
std::optional<InstallRecord> readInstallRecord(const std::string& path, const std::string& game);

// The record of the game folder folders.game in the state folder folders.state, as
// readInstallRecord reads it; none when either is not set. Never raises.
std::optional<InstallRecord> currentInstallRecord(const Folders& folders);

// The recorded facts of st.
void setFacts(RecordedFile& file, const struct stat& st);
// Whether st shows the file as it was placed: same device, inode, size, modification and change time.
bool sameFacts(const RecordedFile& file, const struct stat& st);

// The record written just before a commit waits in the state folder state ("install-record.next")
// for the commit; the journal names its digest. Writes it (0600, made durable) in place of any
// earlier one and returns its digest.
std::string writePendingRecord(const std::string& state, const std::string& bytes);
// Once the commit is recorded: the waiting record, when it has this digest, becomes the record.
// A waiting record that is missing (already moved) or another leaves the record as it is.
void installPendingRecord(const std::string& state, const std::string& digest);

}  // namespace installer
