#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/inputs.h"
#include "engine/install_record.h"

namespace installer {

// A file that placing the description writes.
struct PlacedFile {
    std::string rel;   // below the game folder
    std::string path;  // as placement forms it
    size_t item = 0;   // index in the description's Resources
    std::optional<uint64_t> size;
    std::string sha256;  // empty for an archive's entry until its bytes were read
    int64_t entry = -1;  // the archive entry, or -1 for a copied item
    // The file system's facts when sha256 was found to be the file's bytes (the file kept as it is).
    std::optional<struct stat> checked;
};

// What an installation changes, worked out before anything changes: cleaning and placement
// carry it out, and the screens and the log count from it.
struct UpdatePlan {
    // The files placement leaves in the game folder: where items write the same path, the last one.
    std::vector<PlacedFile> placed;
    // By item (index in Resources): the placement paths that a later item writes again, which
    // this one therefore does not write.
    std::map<size_t, std::set<std::string>> overridden;
    // The same, as the record keeps them: path below the game folder and the item.
    std::vector<RecordedDir> shadowed;
    // The folders the items place (their target folders and archives' folder entries), below
    // the game folder, with the item that places each.
    std::vector<RecordedDir> dirs;
    // The entries cleaning moves or deletes (below cleaningRoot), parents before their contents;
    // then what placement would otherwise write over or through: a file of other bytes where a
    // file is placed, a link where a placed path or a folder on its way is.
    std::vector<std::string> going;
    // Something of the player's goes (a file, a link, a folder the installer did not make): the
    // backup is theirs too, and the installer never deletes it.
    bool playersGo = false;
    // The files cleaning takes out of a placed file's way, by the placement path, as they were.
    std::map<std::string, struct stat> replaced;
    // The placement paths of files already there byte for byte: neither moved nor written.
    std::set<std::string> keep;
    size_t updated = 0;    // files placed where another file was
    size_t added = 0;      // files placed where none was
    size_t removed = 0;    // files the last installation placed that go and are not placed again
    size_t unchanged = 0;  // files kept as they are
    // The player's own files that go (added, or placed by the installer and changed since),
    // below the game folder, in walk order.
    std::vector<std::string> own;
    // Archives not yet in the cache and unknown to the record: their files are not counted.
    size_t unknownItems = 0;
    bool hadRecord = false;

    // Nothing to move, nothing to write.
    bool upToDate() const { return going.empty() && updated == 0 && added == 0 && unknownItems == 0; }
};

// The plan for in: the description's files (archives from the cache, or, when not there yet,
// from record), compared with the game folder (the quick check against record where the file
// system's facts are unchanged, else by their bytes), and the entries cleaning takes, a folder
// that holds files to keep being taken entry by entry. Reads only. Raises the walk's failures.
UpdatePlan planUpdate(const InstallInputs& in, const std::optional<InstallRecord>& record,
                      const std::stop_token& stop = {});

// The record of an installation of in that has just carried out plan (its files in place),
// backupDir being its backup folder (empty: none). verified holds the facts of the files placement
// wrote and read back, by path: a file whose facts changed since is read again.
InstallRecord recordAfter(const InstallInputs& in, const UpdatePlan& plan, const std::string& backupDir,
                          const std::map<std::string, struct stat>& verified = {},
                          const std::stop_token& stop = {});
// Whether st shows the same file, size and modification time as checked: the bytes read then are
// the bytes now (a rename changes only the change time).
bool sameContentFacts(const struct stat& checked, const struct stat& st);

// The SHA-256 of the file at path.
std::string fileDigest(const std::string& path, const std::stop_token& stop = {});

}  // namespace installer
