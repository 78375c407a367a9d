// The in-memory model of cleaning, placement and putting an installation back.
#include "support/pack_model.h"

#include <functional>
#include <stdexcept>

namespace packmodel {

namespace {

// Compares one pattern character with one path character in a loop and recurses only at '*', which
// needs backtracking. The whole path has to be used up for a match.
bool matchFrom(const std::string& p, size_t pi, const std::string& s, size_t si) {
    while (pi < p.size()) {
        char c = p[pi];
        if (c == '*') {
            for (size_t k = si;; ++k) {
                if (matchFrom(p, pi + 1, s, k)) return true;
                if (k >= s.size() || s[k] == '/') return false;
            }
        }
        if (si >= s.size()) return false;
        if (c == '?') {
            if (s[si] == '/') return false;
            ++pi;
            ++si;
            continue;
        }
        if (c == '[') {
            size_t at = pi + 1;
            bool negate = at < p.size() && p[at] == '^';
            if (negate) ++at;
            bool in = false;
            size_t first = at;
            // A ']' right after '[' or '[^' is a member and not the end, so "[]a]" matches ']' or
            // 'a'.
            while (at < p.size() && (p[at] != ']' || at == first)) {
                char lo = p[at], hi = lo;
                // A '-' just before the closing ']' is no range: "[a-]" matches 'a' or '-'.
                if (at + 2 < p.size() && p[at + 1] == '-' && p[at + 2] != ']') {
                    hi = p[at + 2];
                    at += 2;
                }
                if (s[si] >= lo && s[si] <= hi) in = true;
                ++at;
            }
            if (at >= p.size()) throw std::logic_error("the model takes no malformed pattern: " + p);
            if (in == negate) return false;
            pi = at + 1;
            ++si;
            continue;
        }
        // An escaped character falls through to the plain comparison below, so "\*" matches only a
        // star.
        if (c == '\\') {
            if (++pi >= p.size()) throw std::logic_error("the model takes no malformed pattern: " + p);
            c = p[pi];
        }
        if (s[si] != c) return false;
        ++pi;
        ++si;
    }
    return si == s.size();
}

// A path is not below itself, and the slash test keeps "ab" out of "a". The empty folder is the
// root and holds every path.
bool isBelow(const std::string& path, const std::string& folder) {
    return folder.empty() || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// path's subtree (path itself first) taken out of entries.
Entries takeSubtree(Entries& entries, const std::string& path) {
    Entries out;
    auto it = entries.find(path);
    if (it == entries.end()) return out;
    out.insert(*it);
    it = entries.erase(it);
    while (it != entries.end() && isBelow(it->first, path)) {
        out.insert(*it);
        it = entries.erase(it);
    }
    return out;
}

// Puts a subtree into entries, with the folders above it.
void putSubtree(Entries& entries, const Entries& subtree) {
    for (const auto& [rel, node] : subtree) {
        // emplace leaves a folder entry that is already there as it is, while the subtree's own
        // nodes overwrite what they meet.
        for (std::string up = parentOf(rel); !up.empty(); up = parentOf(up)) entries.emplace(up, Node::dir());
        entries[rel] = node;
    }
}

}  // namespace

bool operator==(const Node& a, const Node& b) {
    return a.kind == b.kind && a.data == b.data && a.mode == b.mode;
}

bool globMatch(const std::string& pattern, const std::string& path) { return matchFrom(pattern, 0, path, 0); }

// An Ignore match outweighs any number of Remove matches. The answer is for rel alone and says
// nothing about what lies inside it.
bool cleans(const Pack& pack, const std::string& rel) {
    bool named = false;
    for (const std::string& p : pack.remove) named = named || globMatch(p, rel);
    if (!named) return false;
    for (const std::string& p : pack.ignore)
        if (globMatch(p, rel)) return false;
    return true;
}

std::vector<std::string> childrenOf(const Entries& entries, const std::string& rel) {
    std::vector<std::string> out;
    // The trailing slash keeps the children of "ab" out of those of "a"; a further slash after the
    // prefix marks a deeper entry, which is skipped.
    const std::string prefix = rel.empty() ? "" : rel + "/";
    for (auto it = entries.lower_bound(prefix); it != entries.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        if (it->first.size() > prefix.size() && it->first.find('/', prefix.size()) == std::string::npos)
            out.push_back(it->first);
    }
    return out;
}

// Gives "" for a top-level path and for "" itself, which is what ends the loops that climb with
// it.
std::string parentOf(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string joinRel(const std::string& a, const std::string& b) {
    std::string x = a == "." ? "" : a, y = b == "." ? "" : b;
    if (x.empty()) return y;
    if (y.empty()) return x;
    return x + "/" + y;
}

// Works out the final files first, then picks what cleaning takes by looking at before alone, then
// places files into the copy in r.after. What placement will write has to be known before
// cleaning, because cleaning spares files that already hold those bytes.
InstallResult install(const Folder& before, const Pack& pack, bool backup, unsigned umask) {
    // What placement ends with: the last item writing a path wins; the folders it needs.
    std::map<std::string, std::string> placed;
    std::set<std::string> needed;
    auto need = [&](std::string dir) {
        for (; !dir.empty(); dir = parentOf(dir)) needed.insert(dir);
    };
    for (const Item& item : pack.items) {
        const std::string folder = joinRel(item.target, "");
        // The target folder is needed even when the item unpacks to nothing.
        need(folder);
        if (!item.unzip) {
            placed[joinRel(folder, item.name)] = item.data;
            continue;
        }
        for (const auto& [name, data] : item.entries) {
            // A trailing slash names a folder, so an empty folder in the archive is made too.
            if (!name.empty() && name.back() == '/') {
                need(joinRel(folder, name.substr(0, name.size() - 1)));
            } else {
                std::string path = joinRel(folder, name);
                need(parentOf(path));
                placed[path] = data;
            }
        }
    }

    InstallResult r;
    r.after = before;
    Entries& tree = r.after.entries;
    auto moveOut = [&](const std::string& rel) {
        Entries gone = takeSubtree(tree, rel);
        if (backup) putSubtree(r.backup, gone);
        // Recorded with or without a backup, since restore works from this list.
        r.moved.push_back(rel);
    };

    // Cleaning, on the folder as it was.
    if (before.exists && cleans(pack, ""))
        throw std::logic_error("the model takes no pattern naming the game folder");
    std::vector<std::string> going;
    // Called for entries cleaning has named. It goes down into a folder without asking cleans
    // again, so an Ignore pattern for something inside a named folder has no effect here.
    std::function<void(const std::string&)> take = [&](const std::string& rel) {
        const Node& node = before.entries.at(rel);
        auto it = placed.find(rel);
        // Placement skips such a file as well, so it keeps its mode and never enters r.written.
        if (node.kind == Node::Kind::file && it != placed.end() && it->second == node.data) return;
        if (node.kind == Node::Kind::dir && needed.count(rel)) {
            // A folder placement needs: one holding a file that stays is taken entry by entry; any
            // other stays when nothing in it would go, and goes whole (as cleaning takes it) when
            // something would.
            bool holdsKept = false;
            for (auto e = before.entries.upper_bound(rel + "/");
                 e != before.entries.end() && e->first.compare(0, rel.size() + 1, rel + "/") == 0; ++e) {
                auto p = placed.find(e->first);
                if (e->second.kind == Node::Kind::file && p != placed.end() && p->second == e->second.data)
                    holdsKept = true;
            }
            const size_t mark = going.size();
            for (const std::string& child : childrenOf(before.entries, rel)) take(child);
            if (!holdsKept && going.size() > mark) {
                // Swaps the entries gathered inside for the folder itself: with "maps" needed and
                // only "maps/old" in it, going ends with "maps", and placement then makes the
                // folder anew.
                going.resize(mark);
                going.push_back(rel);
            }
            return;
        }
        going.push_back(rel);
    };
    // A folder that is not cleaned, even an ignored one, is still searched for entries that are.
    std::function<void(const std::string&)> visit = [&](const std::string& rel) {
        if (cleans(pack, rel)) return take(rel);
        if (before.entries.at(rel).kind == Node::Kind::dir)
            for (const std::string& child : childrenOf(before.entries, rel)) visit(child);
    };
    if (before.exists)
        for (const std::string& top : childrenOf(before.entries, "")) visit(top);
    for (const std::string& rel : going) moveOut(rel);

    // Placement.
    auto fail = [&](const std::string& obstacle) {
        // Starts from a fresh result, so entries already moved out of r do not show: a failed run
        // leaves the folder as it was.
        InstallResult failed;
        failed.fails = true;
        failed.obstacle = obstacle;
        failed.after = before;
        return failed;
    };
    // A missing game folder is made as soon as the pack has one item.
    const bool madeRoot = !r.after.exists && !(placed.empty() && needed.empty() && pack.items.empty());
    if (madeRoot) r.after.exists = true;
    for (const std::string& dir : needed) {  // parents before their contents
        auto it = tree.find(dir);
        if (it != tree.end() && it->second.kind == Node::Kind::dir) continue;
        if (it != tree.end() && it->second.kind == Node::Kind::file) return fail(dir);
        if (it != tree.end()) moveOut(dir);  // a link: taken out, never written through
        tree[dir] = Node::dir();
        r.madeDirs.insert(dir);
    }
    for (const auto& [path, bytes] : placed) {
        // With umask 022 a new file gets 0644. One that takes the place of a link gets this mode
        // too.
        unsigned mode = 0666 & ~umask;
        auto it = tree.find(path);
        if (it != tree.end()) {
            if (it->second.kind == Node::Kind::dir) return fail(path);
            if (it->second.kind == Node::Kind::file) {
                if (it->second.data == bytes) continue;
                mode = it->second.mode;  // a replaced file hands on its mode
            }
            moveOut(path);
        }
        tree[path] = Node::file(bytes, mode);
        r.written[path] = bytes;
    }
    r.changes = madeRoot || !r.moved.empty() || !r.written.empty() || !r.madeDirs.empty();
    return r;
}

// Undoes a run on the folder as it is now, in an order that matters: written files go first, so
// that the folders made for them can be empty, and the entries moved out come back last.
RestoreResult restore(const Folder& now, const Folder& before, const InstallResult& run) {
    RestoreResult r;
    r.after = now;
    Entries& tree = r.after.entries;
    auto keepAside = [&](const std::string& rel) { putSubtree(r.backup, takeSubtree(tree, rel)); };
    for (const auto& [path, bytes] : run.written) {
        auto it = tree.find(path);
        if (it == tree.end()) continue;
        // Only the bytes count, so a file whose mode alone was changed is still removed. Anything
        // else found at the path is kept in r.backup.
        if (it->second.kind == Node::Kind::file && it->second.data == bytes) {
            tree.erase(it);
        } else {
            keepAside(path);
        }
    }
    // Walked backwards, so inner folders go before the ones around them and an outer folder can be
    // empty by its turn. A folder that still holds something stays.
    for (auto it = run.madeDirs.rbegin(); it != run.madeDirs.rend(); ++it) {
        auto at = tree.find(*it);
        if (at != tree.end() && at->second.kind == Node::Kind::dir && childrenOf(tree, *it).empty())
            tree.erase(at);
    }
    // The old entries are copied from before and not from the run's backup, so a run without a
    // backup is undone the same way. Whatever stands at the path by now is set aside first, such
    // as a made folder the player added files to.
    for (const std::string& rel : run.moved) {
        if (tree.count(rel)) keepAside(rel);
        Entries old;
        for (auto it = before.entries.find(rel);
             it != before.entries.end() && (it->first == rel || isBelow(it->first, rel)); ++it)
            old.insert(*it);
        putSubtree(tree, old);
    }
    // A game folder that did not exist before the run goes again unless something is left in it.
    r.after.exists = before.exists || !tree.empty();
    return r;
}

}  // namespace packmodel
