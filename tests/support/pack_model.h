// What an installation, and putting it back, should make of a game folder: worked out in memory
// from the rules alone, so that tests can hold the installer's real folders against it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace packmodel {

// One entry of a folder tree.
struct Node {
    enum class Kind { dir, file, link };
    Kind kind = Kind::dir;
    std::string data;   // a file's bytes, a link's target
    unsigned mode = 0;  // a file's permission bits; 0: not known (not compared)

    static Node dir() { return {}; }
    static Node file(std::string bytes, unsigned mode) { return {Kind::file, std::move(bytes), mode}; }
    static Node link(std::string target) { return {Kind::link, std::move(target), 0}; }
};

// The entries below a folder by their path below it, "/" between components.
using Entries = std::map<std::string, Node>;

// A folder that may be missing, with what it holds.
struct Folder {
    bool exists = false;
    Entries entries;
    bool operator==(const Folder&) const = default;
};

bool operator==(const Node& a, const Node& b);

// One item of a pack: a file copied into target under its name, or an archive unpacked there
// (entries in the archive's order; a name ending in "/" is a folder entry).
struct Item {
    std::string name, target;
    bool unzip = false;
    std::string data;
    std::vector<std::pair<std::string, std::string>> entries;
};

struct Pack {
    std::vector<Item> items;
    std::vector<std::string> remove, ignore;
};

// A glob pattern against a whole relative path: "*" and "?" stop at "/", sets and "\" escapes.
bool globMatch(const std::string& pattern, const std::string& path);
// A Remove pattern names rel and no Ignore pattern spares it.
bool cleans(const Pack& pack, const std::string& rel);

// What one installation of a pack over a game folder does.
struct InstallResult {
    bool fails = false;    // placement meets a folder where a file goes, or a file where a folder goes
    std::string obstacle;  // then: the entry in the way
    Folder after;          // the game folder afterwards (as before when it fails)
    Entries backup;        // what the run's backup folder holds (empty: none is needed)
    // The entries taken out as a whole (into the backup or gone), and the files written.
    std::vector<std::string> moved;
    std::map<std::string, std::string> written;
    std::set<std::string> madeDirs;  // folders placement made (also in place of a link)
    bool changes = false;            // anything moved, written or made
};

// Cleaning (Remove and Ignore, a matched folder going whole, links never followed), then every
// item placed in order, the last writer of a path winning. A file already what is placed there
// is left alone, also where cleaning would take it (a folder around it is then taken entry by
// entry, as is one that placement needs). Whatever goes or is replaced, a link in placement's
// way included, is in the backup when backup is set. umask reduces the modes of new files.
InstallResult install(const Folder& before, const Pack& pack, bool backup, unsigned umask);

// Putting an installation back, now being the game folder since: the files it wrote are taken
// away (into a new backup when their bytes changed since), the folders it made go, and every
// entry it moved out comes back (what stands in its place goes into the new backup).
struct RestoreResult {
    Folder after;
    Entries backup;  // the new backup folder (empty: none)
};
RestoreResult restore(const Folder& now, const Folder& before, const InstallResult& run);

// The direct entries of rel ("" is the folder itself) in entries, in byte order.
std::vector<std::string> childrenOf(const Entries& entries, const std::string& rel);
// rel's parent ("" for a top-level entry).
std::string parentOf(const std::string& rel);
// a joined with b, where "" and "." stand for the folder itself.
std::string joinRel(const std::string& a, const std::string& b);

}  // namespace packmodel
