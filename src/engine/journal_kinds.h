#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/game_changes.h"
#include "platform/fs.h"

// Every kind of record the install journal holds, each defined once: its name on disk, its
// arguments, how its change is made, how it is undone, and which folders its paths may touch.
// The journal writes records through these definitions, recovery confines and undoes them, and
// the tests' checks read journals back with them.
namespace installer::journal {

enum class Kind {
    header,    // the journal's first record: format version, game folder, the folder it resolves to, token
    item,      // an item of the run's plan, for the record
    backup,    // the run's backup folder
    restores,  // the earlier backup folder a restore puts back
    mkdir,     // a folder the run makes
    move,      // an entry of the game folder moved into the backup folder (a rename)
    copy,      // across file systems, a move's first step: the entry copied into the backup folder
    drop,      // and its second: the original removed once the copy is durable
    hold,      // an entry taken out of the game folder and held until the commit deletes it
    place,     // a file written under a temporary name and renamed into place; a file it replaces is held
    moveBack,  // an entry of the earlier backup folder put back into the game folder
    record,    // the digest of the installation record that the commit makes current
    undone,    // the number of a record whose change was undone
    commit,    // the run is complete: what it held may be deleted
    copyBack,  // across file systems: an entry of the earlier backup folder copied into the game folder
};

// What an argument is to its change: a value, a path the change touches, a path whose whole
// contents the change works on, or where an entry is held (a whole tree too) until the commit.
enum class Arg { value, path, tree, held };

// The folders a journal's changes may touch, as its header and its records named them so far.
struct Scope {
    std::string game, root, token;  // the game folder as named and as resolved; the run's token
    std::string backup;             // the run's backup folder; empty until a record names it
    std::string restoring;          // the earlier backup folder a restore puts back; empty if none
    std::string home;               // the folders the run may make for its backup folder lie below it
};

struct Definition {
    Kind kind;
    std::string_view name;  // on disk; fixed for good, as old journals are read by it
    std::vector<Arg> args;
    // Whether the change's paths lie where it may touch; null for a record that changes nothing.
    bool (*confined)(const std::vector<std::string>& args, const Scope& scope);
    // Puts the change back, safe to repeat (an undo may be interrupted and taken up again);
    // tempWasThere: a placement's temporary file was still there when the undo began. Null for a
    // record that changes nothing.
    void (*undo)(const std::vector<std::string>& args, bool tempWasThere);
    // Where the entry of a change that could not be undone is now, in words.
    std::string (*whereIs)(const std::vector<std::string>& args);
};

// Every kind, in the order of Kind.
const std::vector<Definition>& definitions();
const Definition& definition(Kind kind);
// The kind of that name on disk; null when there is none.
const Definition* find(std::string_view name);

// path is base or lies below it (both clean).
bool inside(const std::string& base, const std::string& path);
bool exists(const std::string& path);
// Deletes a file; one that is not there (or a path through a file) is no failure.
void unlinkIfThere(const std::string& path);

// The holding folder of the run with token, inside the game folder root: where held entries wait.
std::string holdingFolder(const std::string& root, const std::string& token);
// The beginning of the names a run gives the files it writes (".pemberoak-TOKEN-"), and the
// entries it holds beside themselves when the holding folder is on another file system.
std::string tempPrefix(const std::string& token);
std::string heldBesidePrefix(const std::string& token);

// How each change is made, called once its record is on disk.
void makeFolder(const std::string& path, mode_t mode);
// false: the entry is on another file system than to (a copy and a drop then move it).
bool move(const std::string& from, const std::string& to);
// The copy is durable when this returns.
void copy(const std::string& from, const std::string& to);
void drop(const std::string& from);
void hold(const std::string& path, const std::string& heldAt);
// A placement's temporary file, made with the owner and mode of the file it replaces.
platform::fs::File createTemp(const PlannedFile& p);
// The temporary file renamed into place (a file that was there is held first).
void place(const std::string& temp, const std::string& final);
// false: the entry is on another file system than to (a copyBack then brings it).
bool moveBack(const std::string& from, const std::string& to);
// The copy is durable when this returns; the original goes with the earlier backup folder at the commit.
void copyBack(const std::string& from, const std::string& to);

}  // namespace installer::journal
