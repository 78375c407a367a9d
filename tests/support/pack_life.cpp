// Random lives of a pack: the lived-in folder, the packs, the player's edits, the real folders read back.
#include "support/pack_life.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

namespace packlife {

using packmodel::childrenOf;
using packmodel::joinRel;
using packmodel::parentOf;
using Kind = Node::Kind;

namespace {

// 0644 is listed three times so that rng.pick lands on it more often than on the other modes.
const std::vector<unsigned> fileModes = {0644, 0644, 0644, 0600, 0640, 0664, 0444};

// Turns a failed system call or a broken precondition into an exception, so a test stops where its
// setup went wrong. The message is only what the caller passes; errno is not added.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Adds rel and, for a folder, everything below it to out, keyed by path relative to root. lstat
// keeps a link a link: its target is never followed, so a folder linked from elsewhere shows as
// one entry. An entry that cannot be stat'ed is left out. Folder modes are not recorded.
void readInto(const std::string& root, const std::string& rel, Entries& out) {
    std::string path = root + "/" + rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        out[rel] = Node::dir();
        for (const std::string& name : platform::fs::readDirNames(path))
            readInto(root, rel + "/" + name, out);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink writes no terminating zero, so the string is built from the returned length. A
        // failure (-1) gives an empty target, and a target longer than the buffer is cut at 4096
        // bytes.
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        out[rel] = Node::link(std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISREG(st.st_mode)) {
        // The mask keeps the nine permission bits, so set-uid, set-gid and sticky bits never show
        // as a difference.
        out[rel] = Node::file(testsupport::readFile(path), static_cast<unsigned>(st.st_mode & 0777));
    } else {
        // A FIFO, socket or device is not opened, since reading one could block. The fixed text
        // stands in for its bytes, so it differs from any model file holding other data.
        out[rel] = Node::file("(not a regular file)", static_cast<unsigned>(st.st_mode & 0777));
    }
}

// Up to 40 bytes are shown whole. Longer data shows its first 24 bytes, its size and 8 hex digits
// of its hash, so two 3000-byte files that differ in one late byte still print differently.
std::string shortBytes(const std::string& bytes) {
    if (bytes.size() <= 40) return "\"" + bytes + "\"";
    return "\"" + bytes.substr(0, 24) + "...\" (" + std::to_string(bytes.size()) + " bytes, sha256 " +
           platform::sha256Hex(bytes).substr(0, 8) + ")";
}

// Pads to four digits: 0600 prints as "0600". An unsigned of 32 bits needs at most 11 octal
// digits, so the buffer has room to spare.
std::string octal(unsigned mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    return buf;
}

// Makes bytes that tell where they came from, such as "v2 a.jar #4711" for the tag "v2". They are
// never empty. In 15 of 100 cases at least 3000 bytes of numbered lines follow, so that both short
// and longer files occur.
std::string bytesFor(Rng& rng, const std::string& tag, const std::string& name) {
    std::string s = tag + " " + name + " #" + std::to_string(rng.below(100000));
    if (rng.chance(15)) {
        std::string more;
        while (more.size() < 3000) more += " line " + std::to_string(rng.below(1000));
        s += more;
    }
    return s;
}

// Picks the target folder by extension: jars go to mods (two picks in three) or mods/sub, cfg
// files to config or config/sub, anything else to the game folder itself. The size test comes
// first because size() - 4 would wrap around for a shorter name.
std::string extensionTarget(Rng& rng, const std::string& name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0)
        return rng.pick<std::string>({"mods", "mods", "mods/sub"});
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0)
        return rng.pick<std::string>({"config", "config/sub"});
    return ".";
}

// The names a copied item can have. Many are also in entryPool and in the folder livedIn makes, so
// that copies, archive entries and the player's own files meet at the same path.
const std::vector<std::string> copyNames = {"a.jar", "b.jar",    "c.jar",       "d.jar",      "lib.jar",
                                            "a.cfg", "keep.cfg", "options.txt", "servers.dat"};

// Entry names an archive for target can hold, relative to that target; a trailing "/" marks a
// folder. The pools overlap once joined: "config/a.cfg" for "." and "a.cfg" for "config" both end
// up at config/a.cfg.
std::vector<std::string> entryPool(const std::string& target) {
    if (target == "config")
        return {"a.cfg", "keep.cfg", "sub/x.cfg", "new/deep.cfg", "old.cfg", "sub/", "empty/"};
    if (target == "mods") return {"a.jar", "b.jar", "c.jar", "sub/lib.jar", "old.jar", "sub/"};
    return {
        "options.txt", "config/a.cfg",     "config/keep.cfg", "config/sub/x.cfg",         "mods/a.jar",
        "mods/b.jar",  "mods/sub/lib.jar", "servers.dat",     "resourcepacks/p/pack.png", "scripts/run.txt",
        "config/new/", "resourcepacks/",   "scripts/"};
}

// Makes an archive with one to five different entries: the pool is shuffled and its first n names
// are taken, so none repeats. The entry's bytes name both the archive and the entry, which tells
// apart two archives that write the same path.
packmodel::Item randomZip(Rng& rng, const std::string& name, const std::string& tag) {
    packmodel::Item item;
    item.name = name;
    item.unzip = true;
    item.target = rng.pick<std::string>({".", ".", "config", "mods"});
    std::vector<std::string> pool = entryPool(item.target);
    rng.shuffle(pool);
    size_t n = 1 + rng.below(5);
    for (size_t i = 0; i < n && i < pool.size(); ++i) {
        const std::string& e = pool[i];
        // A folder entry gets empty data; the code that reads entries tells folders by the
        // trailing "/", not by the empty data.
        item.entries.emplace_back(e, e.back() == '/' ? "" : bytesFor(rng, tag, name + ":" + e));
    }
    return item;
}

// The Remove patterns cover whole folders, their contents, nested folders, the links livedIn may
// make (shaderpacks, dangling) and wildcards. Read as shell globs, "[ms]*s/?.jar" matches
// mods/a.jar but not mods/minimap.jar, and "config/[a-k]*.cfg" matches keep.cfg but not old.cfg.
const std::vector<std::string> removePool = {"mods",
                                             "mods/*",
                                             "mods/*.jar",
                                             "config/*",
                                             "config",
                                             "config/*.cfg",
                                             "logs",
                                             "logs/*",
                                             "*.log",
                                             "options.txt",
                                             "resourcepacks/*",
                                             "scripts",
                                             "config/sub",
                                             "config/sub/*",
                                             "shaderpacks",
                                             "dangling",
                                             "emptydir",
                                             "mods/sub",
                                             "[ms]*s/?.jar",
                                             "config/[a-k]*.cfg",
                                             "servers.dat"};
// Several of these name the same paths as removePool ("mods", "options.txt", "config/sub",
// "mods/sub"), and others pick single files inside folders it names, so a pack can ask to remove
// and to ignore the same thing.
const std::vector<std::string> ignorePool = {"config/keep.cfg", "config/keep*", "mods/keep.jar",
                                             "logs/keep.log",   "config/sub",   "mods/sub",
                                             "mods/*.txt",      "options.txt",  "mods"};

// Draws n times and skips a pattern that to already has, without drawing again, so fewer than n
// may be added. The lists therefore never hold a pattern twice.
void addPatterns(Rng& rng, std::vector<std::string>& to, const std::vector<std::string>& pool, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const std::string& p = rng.pick(pool);
        if (std::find(to.begin(), to.end(), p) == to.end()) to.push_back(p);
    }
}

// The bytes the pack leaves at each path (the last writer's).
std::map<std::string, std::string> placedBy(const Pack& pack) {
    // Items are walked in pack order and each assignment replaces the one before, which is why
    // swapping two items in nextPack can change the outcome.
    std::map<std::string, std::string> out;
    for (const packmodel::Item& item : pack.items) {
        if (!item.unzip) {
            out[joinRel(item.target, item.name)] = item.data;
            continue;
        }
        // Folder entries leave no bytes and are left out, so a caller that finds a path here knows
        // that the pack writes a file there.
        for (const auto& [name, data] : item.entries)
            if (name.back() != '/') out[joinRel(item.target, name)] = data;
    }
    return out;
}

}  // namespace

// Makes the folders around the game folder but not the game folder itself: a home without one is a
// case the tests use, and writeFolder makes it when the model says it exists.
Home::Home(const std::string& r)
    : root(r),
      game(r + "/.minecraft"),
      cache(r + "/.cache/pemberoak-modpack-installer"),
      backupParent(r + "/.local/share"),
      state(r + "/.local/state/pemberoak-modpack-installer") {
    platform::fs::mkdirAll(cache, 0755);
    platform::fs::mkdirAll(state, 0700);
    platform::fs::mkdirAll(backupParent, 0755);
}

// Returns full paths. They are sorted because a directory listing has no promised order; as all
// share one parent, this is the order of their names.
std::vector<std::string> Home::backups() const {
    std::vector<std::string> out;
    for (const std::string& name : platform::fs::readDirNames(backupParent))
        if (name.rfind("minecraft-backup-", 0) == 0) out.push_back(backupParent + "/" + name);
    std::sort(out.begin(), out.end());
    return out;
}

// Everything in the home except the game folder, the cache, the state folder and .local/share with
// the backups in it. Comparing two of these readings shows whether something was changed behind a
// link or next to the game folder. What moveOutAndLink moves out turns up here too.
Entries Home::outside() const {
    Entries all = readFolder(root).entries, out;
    for (const auto& [rel, node] : all) {
        bool own = false;
        for (const char* p : {".minecraft", ".cache/pemberoak-modpack-installer", ".local/share",
                              ".local/state/pemberoak-modpack-installer"}) {
            std::string prefix = p;
            // The path itself or anything below it counts; the added "/" keeps a sibling such as
            // ".minecraft-old" from matching. The parents .cache, .local and .local/state are not
            // matched, so they stay in the result.
            own = own || rel == prefix || rel.rfind(prefix + "/", 0) == 0;
        }
        if (!own) out[rel] = node;
    }
    return out;
}

// A path with nothing there gives a Folder whose exists is false and whose entries are empty,
// which differs from an empty folder. A file or a link at path itself throws. Keys have no leading
// "/", as in "mods/a.jar".
Folder readFolder(const std::string& path) {
    Folder f;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    check(S_ISDIR(st.st_mode), path + " is not a folder");
    for (const std::string& name : platform::fs::readDirNames(path)) readInto(path, name, f.entries);
    return f;
}

// Puts a model on disk, into a folder that must not hold its folders and links yet: mkdir and
// symlink fail on an existing path and check throws.
void writeFolder(const std::string& path, const Folder& folder) {
    if (!folder.exists) return;
    platform::fs::mkdirAll(path, 0755);
    // Relies on the entries coming in path order, so that "mods" is made before "mods/a.jar"; a
    // folder missing from the model makes the mkdir or symlink of what lies below it fail.
    for (const auto& [rel, node] : folder.entries) {
        std::string p = path + "/" + rel;
        switch (node.kind) {
            case Kind::dir:
                check(::mkdir(p.c_str(), 0755) == 0, "mkdir " + p);
                break;
            case Kind::file:
                testsupport::writeFile(p, node.data);
                // chmod sets the exact mode whatever the umask took away when the file was
                // created.
                check(::chmod(p.c_str(), node.mode) == 0, "chmod " + p);
                break;
            case Kind::link:
                check(::symlink(node.data.c_str(), p.c_str()) == 0, "symlink " + p);
                break;
        }
    }
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Kind::dir:
            return "folder";
        case Kind::link:
            return "link -> " + node.data;
        case Kind::file:
            // Mode 0 in a model means that the mode is not predicted, and differences accepts any
            // real mode for it.
            return "file " + (node.mode ? octal(node.mode) : std::string("(any mode)")) + " " +
                   shortBytes(node.data);
    }
    // Reached only by a value outside the enum; the switch returns for each kind.
    return "";
}

// Goes through the union of both sets of paths, so an entry missing on either side is reported. An
// empty result means that both agree; otherwise there is one line for each path, such as
// "mods/a.jar: model nothing | real file 0644 ...".
std::vector<std::string> differences(const Entries& model, const Entries& real) {
    std::vector<std::string> out;
    std::set<std::string> paths;
    for (const auto& [rel, node] : model) paths.insert(rel);
    for (const auto& [rel, node] : real) paths.insert(rel);
    for (const std::string& rel : paths) {
        auto m = model.find(rel), r = real.find(rel);
        // Folders agree by kind alone, links by their target text, files by bytes and mode. Only
        // the model's mode 0 matches any mode, so the two arguments cannot be swapped. The find
        // results are tested first because the rest of the expression dereferences them.
        bool same =
            m != model.end() && r != real.end() && m->second.kind == r->second.kind &&
            (m->second.kind == Kind::dir ||
             (m->second.data == r->second.data &&
              (m->second.kind == Kind::link || m->second.mode == 0 || m->second.mode == r->second.mode)));
        if (same) continue;
        out.push_back(rel + ": model " + (m == model.end() ? "nothing" : describe(m->second)) + " | real " +
                      (r == real.end() ? "nothing" : describe(r->second)));
    }
    return out;
}

// Adds the existence of the folder itself, reported as ".", to the comparison of the entries: a
// missing folder and an empty one have the same entries but are not equal.
std::vector<std::string> differences(const Folder& model, const Folder& real) {
    std::vector<std::string> out;
    if (model.exists != real.exists)
        out.push_back(std::string(".: model ") + (model.exists ? "folder" : "nothing") + " | real " +
                      (real.exists ? "folder" : "nothing"));
    std::vector<std::string> more = differences(model.entries, real.entries);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Lists items and entries in pack order, since the order decides which writer wins. An entry
// without bytes, such as a folder, prints as its name alone.
std::string describe(const Pack& pack) {
    std::string s = "Remove [";
    for (size_t i = 0; i < pack.remove.size(); ++i) s += (i ? ", " : "") + pack.remove[i];
    s += "] Ignore [";
    for (size_t i = 0; i < pack.ignore.size(); ++i) s += (i ? ", " : "") + pack.ignore[i];
    s += "] items:";
    for (const packmodel::Item& item : pack.items) {
        s += " " + item.name + "->" + item.target;
        if (!item.unzip) {
            s += " " + shortBytes(item.data) + ";";
            continue;
        }
        s += " {";
        for (size_t i = 0; i < item.entries.size(); ++i)
            s += (i ? ", " : "") + item.entries[i].first +
                 (item.entries[i].second.empty() ? "" : " " + shortBytes(item.entries[i].second));
        s += "};";
    }
    return s;
}

// A pack has one to four copied items, up to two archives, one to four draws of Remove patterns
// and up to two of Ignore patterns. Item names are unique: copies take the first names of a
// shuffled list and archives count up from pack0.zip. inputsFor needs this, because it stores each
// item in the cache under its name.
Pack randomPack(Rng& rng, const std::string& tag) {
    Pack pack;
    std::vector<std::string> names = copyNames;
    rng.shuffle(names);
    size_t copies = 1 + rng.below(4), zips = rng.below(3);
    for (size_t i = 0; i < copies; ++i) {
        packmodel::Item item;
        item.name = names[i];
        item.target = extensionTarget(rng, item.name);
        item.data = bytesFor(rng, tag, item.name);
        pack.items.push_back(item);
    }
    for (size_t i = 0; i < zips; ++i)
        pack.items.push_back(randomZip(rng, "pack" + std::to_string(i) + ".zip", tag));
    // Mixes copies and archives, so that either kind can be the last to write a shared path.
    rng.shuffle(pack.items);
    addPatterns(rng, pack.remove, removePool, 1 + rng.below(4));
    addPatterns(rng, pack.ignore, ignorePool, rng.below(3));
    return pack;
}

// Derives the next version from old, which stays as it is. It keeps item names unique and never
// drops the last item.
Pack nextPack(Rng& rng, const Pack& old, const std::string& tag) {
    Pack pack = old;
    // One to four rounds, but a round may leave the pack as it was (a folder entry picked, a
    // pattern already there), so the result can equal old.
    size_t changes = 1 + rng.below(4);
    for (size_t c = 0; c < changes; ++c) {
        // Eight equally weighted cases, of which 0 and 1 share one body: new bytes come up twice
        // as often as any other change.
        switch (rng.below(8)) {
            case 0:  // new bytes of an item (an archive's entry)
            case 1: {
                if (pack.items.empty()) break;
                packmodel::Item& item = pack.items[rng.below(pack.items.size())];
                if (!item.unzip) {
                    item.data = bytesFor(rng, tag, item.name);
                } else if (!item.entries.empty()) {
                    auto& e = item.entries[rng.below(item.entries.size())];
                    // A folder entry has no bytes to renew, so picking one changes nothing.
                    if (e.first.back() != '/') e.second = bytesFor(rng, tag, item.name + ":" + e.first);
                }
                break;
            }
            case 2:  // an item dropped
                if (pack.items.size() > 1)
                    pack.items.erase(pack.items.begin() + static_cast<long>(rng.below(pack.items.size())));
                break;
            case 3: {  // an item added
                // Names in use are collected first, so that the new item cannot overwrite another
                // one's file in the cache.
                std::set<std::string> used;
                for (const packmodel::Item& item : pack.items) used.insert(item.name);
                if (rng.chance(60)) {
                    std::vector<std::string> free;
                    for (const std::string& n : copyNames)
                        if (!used.count(n)) free.push_back(n);
                    if (free.empty()) break;
                    packmodel::Item item;
                    item.name = rng.pick(free);
                    item.target = extensionTarget(rng, item.name);
                    item.data = bytesFor(rng, tag, item.name);
                    // The position is drawn from size() + 1 places, so the item can also go to the
                    // end, where it wins over every earlier writer.
                    pack.items.insert(
                        pack.items.begin() + static_cast<long>(rng.below(pack.items.size() + 1)), item);
                } else {
                    std::string name;
                    // Takes the lowest free number: with pack0.zip and pack1.zip in use the name
                    // becomes pack2.zip. The empty name makes the loop run at least once.
                    for (int i = 0; name.empty() || used.count(name); ++i)
                        name = "pack" + std::to_string(i) + ".zip";
                    pack.items.insert(
                        pack.items.begin() + static_cast<long>(rng.below(pack.items.size() + 1)),
                        randomZip(rng, name, tag));
                }
                break;
            }
            case 4:  // a copied item moved to another folder
                // The new target is drawn afresh and may be the old one; options.txt and
                // servers.dat can only get "." again.
                for (packmodel::Item& item : pack.items)
                    if (!item.unzip && rng.chance(50)) item.target = extensionTarget(rng, item.name);
                break;
            case 5:  // two items swapped: another one wins where both write
                // Both indexes are drawn independently, so they can be the same, and then nothing
                // moves.
                if (pack.items.size() > 1)
                    std::swap(pack.items[rng.below(pack.items.size())],
                              pack.items[rng.below(pack.items.size())]);
                break;
            case 6:  // Remove changed
                // Half the time a pattern goes before one is drawn, so the list can grow, stay as
                // long or, when the draw repeats a pattern, shrink.
                if (!pack.remove.empty() && rng.chance(50))
                    pack.remove.erase(pack.remove.begin() + static_cast<long>(rng.below(pack.remove.size())));
                addPatterns(rng, pack.remove, removePool, 1);
                break;
            case 7:  // Ignore changed
                if (!pack.ignore.empty() && rng.chance(50))
                    pack.ignore.erase(pack.ignore.begin() + static_cast<long>(rng.below(pack.ignore.size())));
                if (rng.chance(60)) addPatterns(rng, pack.ignore, ignorePool, 1);
                break;
        }
    }
    return pack;
}

void writeOutside(const Home& home) {
    Folder outside;
    outside.exists = true;
    outside.entries = {{"my-mods", Node::dir()},
                       {"my-mods/x.jar", Node::file("the player's x.jar", 0644)},
                       {"my-mods/a.jar", Node::file("the player's own a.jar", 0644)},
                       {"my-options.txt", Node::file("the player's options, kept outside", 0600)},
                       {"my-shaders", Node::dir()},
                       {"my-shaders/s.txt", Node::file("shader", 0644)},
                       {"my-packs", Node::dir()},
                       {"my-packs/p", Node::dir()},
                       {"my-packs/p/pack.png", Node::file("the player's pack.png", 0644)},
                       {"Documents", Node::dir()},
                       {"Documents/letter.txt", Node::file("a letter", 0644)}};
    for (const auto& [rel, node] : outside.entries) {
        std::string p = home.root + "/" + rel;
        if (node.kind == Kind::dir) {
            platform::fs::mkdirAll(p, 0755);
        } else {
            testsupport::writeFile(p, node.data);
            check(::chmod(p.c_str(), node.mode) == 0, "chmod " + p);
        }
    }
}

// Builds only the model of a game folder that has been used for a while; writeFolder puts it on
// disk. In 5 of 100 cases there is no game folder at all. Whoever adds a path here must add its
// parent folders too, or writeFolder fails.
Folder livedIn(Rng& rng, const Pack& pack, const Home& home) {
    Folder f;
    f.exists = !rng.chance(5);
    if (!f.exists) return f;
    std::map<std::string, std::string> placed = placedBy(pack);
    Entries& e = f.entries;
    // Where the pack places a file, the player's file has the pack's very bytes in 35 of 100
    // cases, as if it were installed already; otherwise its text names the player and the path.
    // The mode is random either way.
    auto file = [&](const std::string& rel) {
        auto it = placed.find(rel);
        std::string bytes = it != placed.end() && rng.chance(35)
                                ? it->second
                                : "player's " + rel + " #" + std::to_string(rng.below(1000));
        e[rel] = Node::file(bytes, rng.pick(fileModes));
    };
    // Each name is drawn on its own, so the folder can end up with all of them or none.
    auto some = [&](const std::string& dir, const std::vector<std::string>& names, unsigned percent) {
        for (const std::string& n : names)
            if (rng.chance(percent)) file(dir + "/" + n);
    };
    // One draw decides between exclusive cases: below 75 mods is a real folder, from 75 to 89 a
    // link to the player's folder outside, and from 90 on it is missing.
    size_t mods = rng.below(100);
    if (mods < 75) {
        e["mods"] = Node::dir();
        some("mods", {"old.jar", "minimap.jar", "keep.jar", "a.jar", "b.jar", "notes.txt"}, 40);
        if (rng.chance(30)) {
            e["mods/sub"] = Node::dir();
            some("mods/sub", {"lib.jar"}, 50);
        }
        if (rng.chance(15)) e["mods/linked.jar"] = Node::link(home.root + "/my-mods/x.jar");
    } else if (mods < 90) {
        e["mods"] = Node::link(home.root + "/my-mods");
    }
    if (rng.chance(80)) {
        e["config"] = Node::dir();
        some("config", {"keep.cfg", "old.cfg", "a.cfg", "user.cfg"}, 50);
        if (rng.chance(40)) {
            e["config/sub"] = Node::dir();
            some("config/sub", {"x.cfg"}, 60);
        }
        if (rng.chance(20)) e["config/empty"] = Node::dir();
        if (rng.chance(15)) e["config/link.cfg"] = Node::link(home.root + "/my-options.txt");
    }
    // Again one draw: 60 in 100 a file, 15 a link to the file outside, 25 nothing.
    size_t options = rng.below(100);
    if (options < 60) {
        file("options.txt");
    } else if (options < 75) {
        e["options.txt"] = Node::link(home.root + "/my-options.txt");
    }
    if (rng.chance(30)) file("servers.dat");
    // No entry or pattern in the pools above reaches the files in saves, so any change to them by
    // an installation stands out.
    if (rng.chance(70)) {
        e["saves"] = Node::dir();
        e["saves/world1"] = Node::dir();
        file("saves/world1/level.dat");
        e["saves/world1/region"] = Node::dir();
        file("saves/world1/region/r.0.0.mca");
    }
    if (rng.chance(50)) {
        e["logs"] = Node::dir();
        some("logs", {"latest.log", "keep.log"}, 70);
    }
    if (rng.chance(30)) file("x.log");
    size_t packs = rng.below(100);
    if (packs < 30) {
        e["resourcepacks"] = Node::dir();
        e["resourcepacks/p"] = Node::dir();
        file("resourcepacks/p/pack.png");
    } else if (packs < 45) {
        e["resourcepacks"] = Node::link(home.root + "/my-packs");
    }
    if (rng.chance(30)) e["shaderpacks"] = Node::link(home.root + "/my-shaders");
    if (rng.chance(10)) {
        e["scripts"] = Node::dir();
        file("scripts/run.txt");
    }
    if (rng.chance(30)) e["emptydir"] = Node::dir();
    // The link's target does not exist. lstat and readlink still see the link, so it is compared
    // like any other entry.
    if (rng.chance(20)) e["dangling"] = Node::link("nowhere");
    if (rng.chance(50)) {
        e["versions"] = Node::dir();
        // The same folder name as the one inputsFor puts in d.Forge, so an installation can meet a
        // folder that is already there.
        e["versions/1.20.1-forge"] = Node::dir();
        file("versions/1.20.1-forge/forge.json");
    }
    return f;
}

// Fills the cache and describes the pack to the installer. Each item is written to the cache under
// its name and its checksum is taken from the same bytes, so a later pack's item of the same name
// replaces the earlier file. Call it just before the run of that pack.
installer::InstallInputs inputsFor(const Home& home, const Pack& pack, bool backup) {
    installer::InstallInputs in;
    in.folders = home.folders();
    in.backup = backup;
    in.jvmDir = home.root + "/no-jvm";
    installer::description& d = in.desc;
    d.Version = 1;
    d.Forge = {"http://127.0.0.1:1/forge.jar", "forge.jar", std::string(64, '0'), "1.20.1-forge", false, {}};
    d.Remove = pack.remove;
    d.Ignore = pack.ignore;
    // Resources keep the order of the items, which the model relies on to tell who writes a path
    // last.
    for (const packmodel::Item& item : pack.items) {
        std::string path = home.cache + "/" + item.name, bytes;
        if (item.unzip) {
            std::vector<testsupport::ZipEntry> entries;
            for (const auto& [name, data] : item.entries)
                entries.push_back(name.back() == '/' ? testsupport::zipFolder(name)
                                                     : testsupport::zipFile(name, data));
            bytes = testsupport::makeZip(path, entries);
        } else {
            bytes = item.data;
            testsupport::writeFile(path, bytes);
        }
        installer::resource res;
        res.Name = item.name;
        res.Target = item.target;
        res.UnZip = item.unzip;
        // For an archive this is the hash of the zip as a whole, not of its entries.
        res.Checksum = platform::sha256Hex(bytes);
        d.Resources.push_back(res);
    }
    return in;
}

std::string Player::real(const std::string& rel) const { return home_.game + "/" + rel; }

// Only regular files as the model has them, without links and folders. It is a copy, so a caller
// may change the model while using it.
std::vector<std::string> Player::files() const {
    std::vector<std::string> out;
    for (const auto& [rel, node] : model_.entries)
        if (node.kind == Kind::file) out.push_back(rel);
    return out;
}

// Like the other edits of Player, this changes the disk and the model together, so that the model
// keeps telling what the folder should hold. Only rel itself is added: its parent folder must be
// in the model already.
void Player::writeFile(const std::string& rel, const std::string& bytes, unsigned mode) {
    testsupport::writeFile(real(rel), bytes);
    check(::chmod(real(rel).c_str(), mode) == 0, "chmod " + rel);
    model_.entries[rel] = Node::file(bytes, mode);
}

void Player::editFile(const std::string& rel, const std::string& bytes) {
    // A player's edit comes later than the installer's write: it must show in the file's
    // times, even when the clock has not moved on since.
    struct stat before {
    }, after{};
    check(::lstat(real(rel).c_str(), &before) == 0, "lstat " + rel);
    testsupport::writeFile(real(rel), bytes);
    check(::lstat(real(rel).c_str(), &after) == 0, "lstat " + rel);
    // Steps in only when the write left the modification time exactly as it was. The time then
    // becomes one second later, say 101.5 s after 100.5 s, and UTIME_OMIT leaves the access time
    // alone.
    if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
        check(::utimensat(AT_FDCWD, real(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + rel);
    }
    // Changes the bytes and keeps kind and mode, so rel must already be a file in the model.
    model_.entries[rel].data = bytes;
}

// Removes rel with everything below it, from the disk and from the model.
void Player::remove(const std::string& rel) {
    platform::fs::removeAll(real(rel));
    auto it = model_.entries.find(rel);
    // Erases the run of keys that starts at rel. This needs sorted keys and no sibling between a
    // folder and its contents: "mods-old" or "mods.old" would sort before "mods/" and end the loop
    // too soon.
    while (it != model_.entries.end() && (it->first == rel || it->first.rfind(rel + "/", 0) == 0))
        it = model_.entries.erase(it);
}

void Player::makeDir(const std::string& rel) {
    check(::mkdir(real(rel).c_str(), 0755) == 0, "mkdir " + rel);
    model_.entries[rel] = Node::dir();
}

// symlink does not replace an existing entry, so callers remove or move away what stands at rel
// first. The model keeps the target text unchanged, as readlink gives it back.
void Player::makeLink(const std::string& rel, const std::string& target) {
    check(::symlink(target.c_str(), real(rel).c_str()) == 0, "symlink " + rel);
    model_.entries[rel] = Node::link(target);
}

// chmod follows links, so rel must be a regular file; otherwise the mode of the link's target
// would change.
void Player::chmodFile(const std::string& rel, unsigned mode) {
    check(::chmod(real(rel).c_str(), mode) == 0, "chmod " + rel);
    model_.entries[rel].mode = mode;
}

// outside must be an unused path, since rename would replace a file there; liveWith numbers its
// names for this. The contents leave the model and are from then on seen by Home::outside, while
// the game folder keeps one link.
void Player::moveOutAndLink(const std::string& rel, const std::string& outside) {
    check(::rename(real(rel).c_str(), outside.c_str()) == 0, "rename " + rel);
    auto it = model_.entries.find(rel);
    while (it != model_.entries.end() && (it->first == rel || it->first.rfind(rel + "/", 0) == 0))
        it = model_.entries.erase(it);
    makeLink(rel, outside);
}

// Makes up to four random edits and returns a description of each one done. An edit that does not
// fit the current folder is skipped, so the list can be shorter than the number drawn, or empty.
std::vector<std::string> Player::liveWith(const std::vector<std::string>& prefer) {
    std::vector<std::string> done;
    size_t edits = 1 + rng_.below(4);
    for (size_t i = 0; i < edits; ++i) {
        if (!model_.exists) break;
        // Collected again for every edit, because the one before may have removed or replaced
        // files.
        std::vector<std::string> all = files(), preferred;
        for (const std::string& p : prefer)
            if (model_.entries.count(p) && model_.entries[p].kind == Kind::file) preferred.push_back(p);
        // Paths from prefer that are still files are used 70 times in 100, the rest of the time
        // any file.
        std::vector<std::string>& from = !preferred.empty() && rng_.chance(70) ? preferred : all;
        // The limits below are running totals: 20 in 100 for a same-size edit, 12 for an added
        // line, 18 for a new file, and so on. Without any file, a draw falls through to the next
        // case that needs none: 10 makes a new file, 70 tries a file named like a folder.
        size_t what = rng_.below(100);
        if (what < 20 && !from.empty()) {
            std::string p = rng_.pick(from), bytes = model_.entries[p].data;
            if (bytes.empty()) continue;
            size_t at = rng_.below(bytes.size());
            // Writes X, or Y where X already stands, so the byte surely changes while the size
            // does not: only the contents and the times give the edit away.
            bytes[at] = bytes[at] == 'X' ? 'Y' : 'X';
            editFile(p, bytes);
            done.push_back("edited " + p + " (same size)");
        } else if (what < 32 && !from.empty()) {
            std::string p = rng_.pick(from);
            editFile(p, model_.entries[p].data + " and the player's line");
            done.push_back("edited " + p);
        } else if (what < 50) {
            // The empty string stands for the game folder itself. Links are left out, so the new
            // file lands inside the game folder and not behind a link.
            std::vector<std::string> dirs = {""};
            for (const auto& [rel, node] : model_.entries)
                if (node.kind == Kind::dir) dirs.push_back(rel);
            std::string p =
                joinRel(rng_.pick(dirs), rng_.pick<std::string>({"notes.txt", "mine.jar", "a.jar", "keep.cfg",
                                                                 "new.cfg", "x.log", "pic.png"}));
            if (model_.entries.count(p)) continue;
            writeFile(p, "the player's new " + p, rng_.pick(fileModes));
            done.push_back("made " + p);
        } else if (what < 58 && !from.empty()) {
            std::string p = rng_.pick(from);
            // The file has to go first, as mkdir fails on an existing path.
            remove(p);
            makeDir(p);
            writeFile(p + "/inside.txt", "the player's file in a folder", 0644);
            done.push_back("turned " + p + " into a folder");
        } else if (what < 66) {
            std::string p =
                rng_.pick<std::string>({"mods", "config", "resourcepacks", "options.txt", "config/sub"});
            // What is already a link stays, so a link is never moved out and linked to again.
            if (!model_.entries.count(p) || model_.entries[p].kind == Kind::link) continue;
            moveOutAndLink(p, home_.root + "/moved-" + std::to_string(moved_++));
            done.push_back("moved " + p + " out of the game folder and linked to it");
        } else if (what < 74 && !from.empty()) {
            std::string p = rng_.pick(from);
            remove(p);
            makeLink(p, rng_.chance(50) ? home_.root + "/my-options.txt" : home_.root + "/my-mods");
            done.push_back("replaced " + p + " by a link");
        } else if (what < 84 && !from.empty()) {
            std::string p = rng_.pick(from);
            remove(p);
            done.push_back("deleted " + p);
        } else if (what < 92 && !from.empty()) {
            std::string p = rng_.pick(from);
            chmodFile(p, rng_.chance(50) ? 0600u : 0640u);
            done.push_back("chmod " + p);
        } else if (what < 96) {
            std::string p = rng_.pick<std::string>({"scripts", "resourcepacks", "mods", "config/new"});
            // The path must be free, and a parent, which only config/new has, must be a real
            // folder. Looking the parent up with count first keeps operator[] from adding it to
            // the model.
            if (model_.entries.count(p) || (parentOf(p) != "" && !model_.entries.count(parentOf(p))) ||
                (parentOf(p) != "" && model_.entries[parentOf(p)].kind != Kind::dir))
                continue;
            writeFile(p, "a file named like a folder", 0644);
            done.push_back("made a file " + p);
        } else {
            platform::fs::removeAll(home_.game);
            // An empty Folder says that the folder does not exist, so the check at the top of the
            // loop ends the edits.
            model_ = Folder{};
            done.push_back("deleted the game folder");
        }
    }
    return done;
}

// Makes up to three edits after an installation. before is the folder as it was ahead of the run,
// and run tells what the installation wrote and moved out; the edits are chosen around these
// paths.
std::vector<std::string> Player::liveAfter(const Folder& before, const packmodel::InstallResult& run) {
    std::vector<std::string> done;
    size_t edits = rng_.below(4);
    for (size_t i = 0; i < edits; ++i) {
        size_t what = rng_.below(4);
        if (what <= 1) {
            std::vector<std::string> written;
            // A written path counts only while the model still has a file there, as an earlier
            // edit may have deleted it.
            for (const auto& [rel, bytes] : run.written)
                if (model_.entries.count(rel) && model_.entries[rel].kind == Kind::file)
                    written.push_back(rel);
            if (written.empty()) continue;
            std::string p = rng_.pick(written);
            if (what == 0) {
                std::string bytes = model_.entries[p].data;
                if (bytes.empty()) continue;
                size_t at = rng_.below(bytes.size());
                // Flipping the lowest bit always gives another byte, for example 'b' becomes 'c',
                // and keeps the size.
                bytes[at] = static_cast<char>(bytes[at] ^ 1);
                editFile(p, bytes);
                done.push_back("edited " + p + " (same size)");
            } else if (rng_.chance(50)) {
                editFile(p, model_.entries[p].data + " and the player's line");
                done.push_back("edited " + p);
            } else {
                remove(p);
                done.push_back("deleted " + p);
            }
        } else if (what == 2) {
            // A folder that was there before and that the installation left in place.
            std::vector<std::string> stable;
            if (before.exists) stable.push_back("");
            for (const auto& [rel, node] : before.entries) {
                // The path must have been a folder before and be one now; a folder that turned
                // into a link or a file does not count.
                auto now = model_.entries.find(rel);
                if (node.kind != Kind::dir || now == model_.entries.end() || now->second.kind != Kind::dir)
                    continue;
                // A folder that was moved out and made anew by the installation is not the old
                // one, so it is left out together with all below it: a moved "config" rules out
                // "config/sub" too.
                bool inMoved = false;
                for (const std::string& m : run.moved)
                    inMoved = inMoved || rel == m || rel.rfind(m + "/", 0) == 0;
                if (!inMoved) stable.push_back(rel);
            }
            if (stable.empty()) continue;
            std::string p =
                joinRel(rng_.pick(stable), "screenshot-" + std::to_string(rng_.below(100)) + ".png");
            // The name must be free now and must have been free before the run, so that the new
            // file cannot be taken for an old entry.
            if (model_.entries.count(p) || before.entries.count(p)) continue;
            writeFile(p, "a screenshot", 0644);
            done.push_back("made " + p);
        } else {
            // Where an entry the installation moved out was, and nothing stands now.
            std::vector<std::string> free;
            // A moved entry at the top needs only the game folder to exist. For one deeper down,
            // such as mods/old.jar, mods must still be a real folder, or the new file would have
            // no place inside the game folder.
            for (const std::string& m : run.moved) {
                std::string up = parentOf(m);
                if (!model_.entries.count(m) &&
                    (up.empty() ? model_.exists
                                : model_.entries.count(up) && model_.entries[up].kind == Kind::dir))
                    free.push_back(m);
            }
            if (free.empty()) continue;
            std::string p = rng_.pick(free);
            writeFile(p, "made by the player where an old entry was", 0644);
            done.push_back("made " + p + " where the installation had taken an entry");
        }
    }
    return done;
}

}  // namespace packlife
