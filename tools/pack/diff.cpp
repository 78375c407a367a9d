/*
 * Compares two descriptions and builds the report as text in three strings held by one Sections:
 * what changed, what goes to backup and what stays behind. diffDescriptions fills them in print
 * order, first the two single entries, then the items, then the patterns, and joins them at the
 * end. Items are looked up by name first; names found on one side only are then paired by a key
 * made from folder, unpacking and credits or file name. Sizes come through SizeOf callbacks, which
 * may be empty or know nothing, so size text is optional throughout. The lookups hold pointers
 * into the descriptions, which must outlive the comparison.
 */
#include "diff.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/clean.h"
#include "platform/path.h"
#include "platform/text.h"
#include "progress.h"
#include "sizes.h"

namespace pack {
namespace {

using installer::resource;

// An entry counts as absent only when both fields are empty; a name without an address is still
// present.
bool present(const resource& r) { return !(r.URL.empty() && r.Name.empty()); }

// Where the item lands, as players see it in their game folder.
std::string placeOf(const resource& r) {
    if (r.UnZip) return r.Name + " (unpacked into " + r.Target + ")";
    return platform::cleanPath(platform::joinPath(r.Target, r.Name));
}

// An empty callback and an unknown size both give an empty string, which callers test to leave the
// size out or to print "?".
std::string sizeText(const SizeOf& size, const resource& r) {
    std::optional<uint64_t> s = size ? size(r) : std::nullopt;
    return s ? formatBytes(*s) : "";
}

std::string inParens(const std::string& s) { return s.empty() ? "" : " (" + s + ")"; }

// The pointers lead into d.Resources, so d must stay alive and unchanged while the map is in use.
// When a name occurs twice, the later item wins.
std::map<std::string, const resource*> byName(const installer::description& d) {
    std::map<std::string, const resource*> out;
    for (const resource& r : d.Resources) out[r.Name] = &r;
    return out;
}

// Whether cleaning with these patterns takes the file, or a folder that holds it; a pattern it
// cannot read takes nothing.
bool taken(const installer::description& d, const std::string& rel) {
    // An exception from the matching ends the whole walk, not just one step, and the answer is
    // then false: the file is reported as left behind rather than as backed up.
    try {
        // Goes upwards from the file: for "mods/old/a.jar" it tests that path, then "mods/old",
        // then "mods". The top folder "." is never tested itself.
        for (std::string p = rel; p != "." && !p.empty(); p = platform::parentPath(p))
            if (installer::cleans(d.Remove, d.Ignore, p)) return true;
    } catch (const std::exception&) {
    }
    return false;
}

// The entries of a that b lacks, in a's order. Calling it with the arguments swapped gives the
// other direction, so one function finds both added and dropped patterns, and a mere reordering
// finds nothing.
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

// One line at most for a single entry, with the tests in order of weight. A new target is reported
// before a new installer file, so when both change only the target line appears. The last return
// also covers an entry that differs in its address alone.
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

// Flattens the credits so that two items can be compared with one string test. Missing credits
// give "", while credits with four empty fields give three line breaks, so gaining an empty entry
// counts as a difference.
std::string creditsText(const resource& r) {
    if (!r.Credits) return "";
    return r.Credits->Name + "\n" + r.Credits->Version + "\n" + r.Credits->Author + "\n" + r.Credits->Website;
}

struct Sections {
    std::string changes, backup, left;
};

// Tests the range '0' to '9' directly, which is well defined for negative char values too, as in
// UTF-8 names.
bool hasDigit(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file's name without its extension and its version parts (every "-", "_" or "+" separated
// part with a digit): "oakworks-1.2.0.jar" and "oakworks-mc1.20.1-1.3.0.jar" are both "oakworks".
std::string nameWithoutVersion(const std::string& name) {
    // Lower case comes first so that releases differing only in capitals get the same result.
    // "Oak_Works 1.2.jar" loses ".jar", splits into "oak", "works" and "1.2", drops the last and
    // gives "oak-works".
    std::string stem = platform::text::lower(name);
    // Only the last dot cuts, and not one at the very start, so ".jar" does not become an empty
    // name.
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    std::string out, part;
    // Ends the current part: it is kept if it has no digit, and cleared either way. Kept parts are
    // joined with "-" whatever separated them, so "oak_works" and "oak-works" agree.
    auto flush = [&] {
        if (!part.empty() && !hasDigit(part)) out += (out.empty() ? "" : "-") + part;
        part.clear();
    };
    for (char c : stem) {
        if (c == '-' || c == '_' || c == '+' || c == ' ')
            flush();
        else
            part += c;
    }
    // The last part has no separator after it, so it must be flushed here or it would be lost.
    flush();
    return out;
}

// What makes two items the same mod across releases: the name its credits give, else the file's
// name without its version; in the same place, unpacked or not.
std::string modKey(const resource& r) {
    // The prefixes keep the two sources apart: a credits name never equals a file name that
    // happens to read the same. "Oakworks" in the credits of an item for mods gives
    // "mods/credits:oakworks".
    std::string who = r.Credits && !r.Credits->Name.empty()
                          ? "credits:" + platform::text::lower(r.Credits->Name)
                          : "file:" + nameWithoutVersion(r.Name);
    // A name made only of parts with digits, such as "1.2.0.jar", leaves nothing to recognise the
    // mod by. The empty key tells pairUpdates to skip the item; otherwise all such files in a
    // folder would share one key.
    if (who == "file:") return "";
    return platform::cleanPath(r.Target) + (r.UnZip ? "/unzip/" : "/") + who;
}

// Items dropped in older and new in newer that are one mod in another version, paired once
// (a name that two items share pairs nothing).
std::map<std::string, std::string> pairUpdates(const std::vector<const resource*>& removed,
                                               const std::vector<const resource*>& added) {
    auto keyed = [](const std::vector<const resource*>& items) {
        std::map<std::string, std::vector<const resource*>> out;
        for (const resource* r : items)
            if (std::string k = modKey(*r); !k.empty()) out[k].push_back(r);
        return out;
    };
    // Grouping both sides by key before pairing shows how many items share a key. Two old files
    // and one new one under the same key are ambiguous, so they stay two removals and an addition.
    auto olds = keyed(removed), news = keyed(added);
    std::map<std::string, std::string> out;  // old name -> new name
    for (const auto& [key, o] : olds) {
        auto n = news.find(key);
        if (o.size() == 1 && n != news.end() && n->second.size() == 1) out[o[0]->Name] = n->second[0]->Name;
    }
    return out;
}

std::string versionOf(const resource& r) { return r.Credits ? r.Credits->Version : ""; }

// "oakworks 1.2.0 → 1.3.0 (11.0 kB → 12.0 kB)", from the credits where they tell, else the
// file names.
std::string updateLine(const resource& o, const resource& n, const SizeOf& oldSize, const SizeOf& newSize) {
    // Credits are used only if both versions are known and differ; equal versions would print
    // "1.2.0 → 1.2.0" and hide the change, so the file names are shown then. A non-empty version
    // also proves that n.Credits is set, which the next lines rely on.
    std::string line;
    std::string folder = platform::cleanPath(n.Target) == "." ? "" : platform::cleanPath(n.Target) + "/";
    if (!versionOf(o).empty() && !versionOf(n).empty() && versionOf(o) != versionOf(n)) {
        std::string name = n.Credits->Name.empty() ? nameWithoutVersion(n.Name) : n.Credits->Name;
        line = folder + name + " " + versionOf(o) + " \u2192 " + versionOf(n);
    } else {
        line = folder + o.Name + " \u2192 " + n.Name;
    }
    std::string before = sizeText(oldSize, o), after = sizeText(newSize, n);
    // With one size known, the other shows as "?"; with neither, the parentheses are left out.
    if (!before.empty() || !after.empty())
        line += " (" + (before.empty() ? "?" : before) + " \u2192 " + (after.empty() ? "?" : after) + ")";
    return line;
}

void compareItems(const installer::description& older, const installer::description& newer,
                  const SizeOf& oldSize, const SizeOf& newSize, Sections& s) {
    auto oldItems = byName(older), newItems = byName(newer);
    std::vector<const resource*> removed, added;
    for (const resource& n : newer.Resources)
        if (!oldItems.count(n.Name)) added.push_back(&n);
    for (const resource& o : older.Resources)
        if (!newItems.count(o.Name)) removed.push_back(&o);
    // Pairing needs both complete lists, so nothing is written before this point. The new names
    // are collected in a set because an updated item must not appear as added as well.
    const std::map<std::string, std::string> updates = pairUpdates(removed, added);
    std::set<std::string> updated;
    for (const auto& [o, n] : updates) updated.insert(n);

    for (const resource* n : added)
        if (!updated.count(n->Name))
            s.changes += "added:   " + placeOf(*n) + inParens(sizeText(newSize, *n)) + "\n";
    for (const resource* o : removed) {
        auto update = updates.find(o->Name);
        // The name came from newer.Resources through the added list, so at() finds it.
        const resource* n = update == updates.end() ? nullptr : newItems.at(update->second);
        if (n)
            s.changes += "updated: " + updateLine(*o, *n, oldSize, newSize) + "\n";
        else
            s.changes += "removed: " + placeOf(*o) + inParens(sizeText(oldSize, *o)) + "\n";
        if (o->UnZip) continue;  // what an archive unpacked is not one file to follow
        const std::string why = n ? "its old version (" + n->Name + " replaces it)" : "removed from the pack";
        // The newer description's patterns decide, applied to the place the old file had.
        if (taken(newer, placeOf(*o)))
            s.backup += "  " + placeOf(*o) + ": " + why + "\n";
        else
            s.left += "  " + placeOf(*o) + ": " + why + ", but no remove pattern takes it" +
                      (n ? ": players would have both versions" : "") + "\n";
    }
    // Items with the same name on both sides; the ones in only one description were handled above.
    // All differences of an item are gathered into one line.
    for (const resource& o : older.Resources) {
        auto it = newItems.find(o.Name);
        if (it == newItems.end()) continue;
        const resource& n = *it->second;
        std::vector<std::string> what;
        if (o.Checksum != n.Checksum) {
            std::string before = sizeText(oldSize, o), after = sizeText(newSize, n);
            // Sizes looked up by address would be equal for the same address, so "before -> after"
            // is shown only when the address changed too. Otherwise the line gives the new size
            // alone, or "new content" when that is unknown.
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
        // Uses the old place, since that is where the player's file is. A change of address or
        // credits alone leaves the content as it was and adds nothing here.
        if (!o.UnZip && o.Checksum != n.Checksum && taken(newer, placeOf(o)))
            s.backup += "  " + placeOf(o) + ": its old version\n";
    }
}

// Reports patterns as sets, ignoring order. Only a new remove pattern or a dropped ignore pattern
// can make cleaning take more than before, so just these two add backup lines.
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
    // Each backup or left line is written along with a line in changes, so empty changes mean the
    // other two are empty as well. A new kind of backup line must keep to this, or it would be
    // lost here.
    if (s.changes.empty()) return "no changes for players\n";
    std::string out = s.changes;
    if (!s.backup.empty())
        out += "into players' backup (deleted for players who clear the backup box):\n" + s.backup;
    if (!s.left.empty()) out += "left in players' folders:\n" + s.left;
    return out;
}

// Asks for all sizes at once when called; the returned function only looks them up. It covers the
// items of both descriptions, not their Forge and Java entries.
SizeOf announcedSizes(const installer::description& a, const installer::description& b) {
    std::vector<std::string> urls;
    for (const installer::description* d : {&a, &b})
        for (const resource& r : d->Resources)
            if (std::find(urls.begin(), urls.end(), r.URL) == urls.end()) urls.push_back(r.URL);
    // Results are matched to addresses by position, so the order of urls must not change between
    // this call and the loop below.
    std::vector<std::optional<uint64_t>> sizes = announcedSizeEach(urls);
    std::map<std::string, std::optional<uint64_t>> byUrl;
    for (size_t i = 0; i < urls.size(); ++i) byUrl[urls[i]] = sizes[i];
    // The map is captured by value, so the function stays usable after this one has returned.
    return [byUrl](const resource& r) -> std::optional<uint64_t> {
        auto it = byUrl.find(r.URL);
        return it == byUrl.end() ? std::nullopt : it->second;
    };
}

}  // namespace pack
