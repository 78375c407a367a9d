#include "diff.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/clean.h"
#include "platform/path.h"
#include "progress.h"
#include "sizes.h"

namespace pack {
namespace {

using installer::resource;

bool present(const resource& r) { return !(r.URL.empty() && r.Name.empty()); }

// Where the item lands, as players see it in their game folder.
std::string placeOf(const resource& r) {
    if (r.UnZip) return r.Name + " (unpacked into " + r.Target + ")";
    return platform::cleanPath(platform::joinPath(r.Target, r.Name));
}

std::string sizeText(const SizeOf& size, const resource& r) {
    std::optional<uint64_t> s = size ? size(r) : std::nullopt;
    return s ? formatBytes(*s) : "";
}

std::string inParens(const std::string& s) { return s.empty() ? "" : " (" + s + ")"; }

std::map<std::string, const resource*> byName(const installer::description& d) {
    std::map<std::string, const resource*> out;
    for (const resource& r : d.Resources) out[r.Name] = &r;
    return out;
}

// Whether cleaning with these patterns takes the file, or a folder that holds it; a pattern it
// cannot read takes nothing.
bool taken(const installer::description& d, const std::string& rel) {
    try {
        for (std::string p = rel; p != "." && !p.empty(); p = platform::parentPath(p))
            if (installer::cleans(d.Remove, d.Ignore, p)) return true;
    } catch (const std::exception&) {
    }
    return false;
}

std::vector<std::string> missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const std::string& s : a)
        if (std::find(b.begin(), b.end(), s) == b.end()) out.push_back(s);
    return out;
}

std::string quotedList(const std::vector<std::string>& patterns) {
    std::string out;
    for (const std::string& p : patterns) out += (out.empty() ? "\"" : ", \"") + p + "\"";
    return out;
}

std::string entryChange(const char* what, const resource& o, const resource& n) {
    if (!present(o) && !present(n)) return "";
    if (!present(o)) return std::string(what) + ": added, " + n.Name + " for " + n.Target + "\n";
    if (!present(n)) return std::string(what) + ": dropped (was " + o.Name + " for " + o.Target + ")\n";
    if (o.Target != n.Target)
        return std::string(what) + ": " + o.Target + " -> " + n.Target + " (" + n.Name + ")\n";
    if (o.Checksum != n.Checksum || o.Name != n.Name)
        return std::string(what) + ": installer " + o.Name + " -> " + n.Name + " for the same " + n.Target +
               "\n";
    return "";
}

std::string creditsText(const resource& r) {
    if (!r.Credits) return "";
    return r.Credits->Name + "\n" + r.Credits->Version + "\n" + r.Credits->Author + "\n" + r.Credits->Website;
}

struct Sections {
    std::string changes, backup, left;
};

void compareItems(const installer::description& older, const installer::description& newer,
                  const SizeOf& oldSize, const SizeOf& newSize, Sections& s) {
    auto oldItems = byName(older), newItems = byName(newer);
    for (const resource& n : newer.Resources)
        if (!oldItems.count(n.Name))
            s.changes += "added:   " + placeOf(n) + inParens(sizeText(newSize, n)) + "\n";
    for (const resource& o : older.Resources) {
        if (newItems.count(o.Name)) continue;
        s.changes += "removed: " + placeOf(o) + inParens(sizeText(oldSize, o)) + "\n";
        if (o.UnZip) continue;  // what an archive unpacked is not one file to follow
        if (taken(newer, placeOf(o)))
            s.backup += "  " + placeOf(o) + ": removed from the pack\n";
        else
            s.left += "  " + placeOf(o) + ": removed from the pack, but no remove pattern takes it\n";
    }
    for (const resource& o : older.Resources) {
        auto it = newItems.find(o.Name);
        if (it == newItems.end()) continue;
        const resource& n = *it->second;
        std::vector<std::string> what;
        if (o.Checksum != n.Checksum) {
            std::string before = sizeText(oldSize, o), after = sizeText(newSize, n);
            bool both = !before.empty() && !after.empty() && o.URL != n.URL;
            what.push_back(both ? before + " -> " + after : after.empty() ? "new content" : "now " + after);
        }
        if (o.Target != n.Target || o.UnZip != n.UnZip) what.push_back("was " + placeOf(o));
        if (o.URL != n.URL) what.push_back("new address");
        if (creditsText(o) != creditsText(n)) what.push_back("credits");
        if (what.empty()) continue;
        std::string list;
        for (const std::string& w : what) list += (list.empty() ? "" : ", ") + w;
        s.changes += "changed: " + placeOf(n) + " (" + list + ")\n";
        if (!o.UnZip && o.Checksum != n.Checksum && taken(newer, placeOf(o)))
            s.backup += "  " + placeOf(o) + ": its old version\n";
    }
}

void comparePatterns(const installer::description& older, const installer::description& newer, Sections& s) {
    std::vector<std::string> addedRemove = missingFrom(newer.Remove, older.Remove);
    std::vector<std::string> droppedRemove = missingFrom(older.Remove, newer.Remove);
    std::vector<std::string> addedIgnore = missingFrom(newer.Ignore, older.Ignore);
    std::vector<std::string> droppedIgnore = missingFrom(older.Ignore, newer.Ignore);
    if (!addedRemove.empty()) s.changes += "remove: added " + quotedList(addedRemove) + "\n";
    if (!droppedRemove.empty()) s.changes += "remove: dropped " + quotedList(droppedRemove) + "\n";
    if (!addedIgnore.empty()) s.changes += "ignore: added " + quotedList(addedIgnore) + "\n";
    if (!droppedIgnore.empty()) s.changes += "ignore: dropped " + quotedList(droppedIgnore) + "\n";
    for (const std::string& p : addedRemove)
        s.backup += "  whatever players have that remove \"" + p + "\" takes (a new pattern)\n";
    for (const std::string& p : droppedIgnore)
        s.backup += "  what ignore \"" + p + "\" spared until now, where a remove pattern takes it\n";
}

}  // namespace

std::string diffDescriptions(const installer::description& older, const installer::description& newer,
                             const SizeOf& oldSize, const SizeOf& newSize) {
    Sections s;
    s.changes += entryChange("forge", older.Forge, newer.Forge);
    s.changes += entryChange("java", older.Java, newer.Java);
    compareItems(older, newer, oldSize, newSize, s);
    comparePatterns(older, newer, s);
    if (s.changes.empty()) return "no changes for players\n";
    std::string out = s.changes;
    if (!s.backup.empty())
        out += "into players' backup (deleted for players who clear the backup box):\n" + s.backup;
    if (!s.left.empty()) out += "left in players' folders:\n" + s.left;
    return out;
}

SizeOf announcedSizes(const installer::description& a, const installer::description& b) {
    std::vector<std::string> urls;
    for (const installer::description* d : {&a, &b})
        for (const resource& r : d->Resources)
            if (std::find(urls.begin(), urls.end(), r.URL) == urls.end()) urls.push_back(r.URL);
    std::vector<std::optional<uint64_t>> sizes = announcedSizeEach(urls);
    std::map<std::string, std::optional<uint64_t>> byUrl;
    for (size_t i = 0; i < urls.size(); ++i) byUrl[urls[i]] = sizes[i];
    return [byUrl](const resource& r) -> std::optional<uint64_t> {
        auto it = byUrl.find(r.URL);
        return it == byUrl.end() ? std::nullopt : it->second;
    };
}

}  // namespace pack
