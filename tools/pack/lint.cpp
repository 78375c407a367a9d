/*
 * Turns a pack description into warning lines for the author; it changes nothing and refuses
 * nothing. lintDescription runs its checks one after another, each appending to the same list, so
 * the order of the calls is the order of the lines. lintArchive is separate and works on the entry
 * names of one archive to be unpacked. Both measure against playerDataNames, and isModsFolder
 * decides here and in init what counts as going to mods.
 */
#include "lint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>

#include "engine/clean.h"
#include "mod_credits.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/url.h"

namespace pack {
namespace {

// A name no game folder is expected to hold: a pattern that takes it takes anything.
constexpr const char* anyEntry = "pemberoak-pack-any-entry";

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Whether cleaning with this one pattern takes rel, or something inside it.
bool takes(const std::string& pattern, const std::vector<std::string>& ignore, const std::string& rel) {
    return installer::cleans({pattern}, ignore, rel) ||
           installer::cleans({pattern}, ignore, rel + "/" + anyEntry);
}

void lintPattern(const std::string& pattern, const std::vector<std::string>& ignore,
                 std::vector<std::string>& out) {
    const std::string subject = "remove \"" + pattern + "\"";
    try {
        // "." asks about the game folder itself. Otherwise both the made-up name and "versions"
        // must be taken, so a pattern that happens to match one of them, or an ignore list that
        // spares "versions", does not count as taking everything.
        if (installer::cleans({pattern}, ignore, ".") || (installer::cleans({pattern}, ignore, anyEntry) &&
                                                          installer::cleans({pattern}, ignore, "versions"))) {
            out.push_back(subject +
                          ": takes every entry of the game folder: a player who clears the backup box loses "
                          "worlds, settings and the Forge version just installed");
            // Going on would only list every player folder again under the same pattern.
            return;
        }
        std::vector<std::string> hit;
        for (const std::string& name : playerDataNames())
            if (takes(pattern, ignore, name)) hit.push_back(name);
        if (!hit.empty())
            out.push_back(subject + ": takes the player's own " + joinNames(hit) +
                          ": a player who clears the backup box loses them for good");
    } catch (const std::exception& e) {
        // A pattern that cannot be evaluated becomes a line of its own, and the remaining patterns
        // are still checked.
        out.push_back(subject + ": " + e.what() + ": cleaning fails on every player's machine");
    }
}

// An item that is unpacked is no mod file itself, even when its target is mods.
bool goesToMods(const installer::resource& r) { return !r.UnZip && isModsFolder(r.Target); }

void lintCredits(const installer::description& d, std::vector<std::string>& out) {
    // With three mods, three bare ones give the single line and two bare ones a line each; a lone
    // mod without credits is still named.
    std::vector<std::string> bare;
    size_t mods = 0;
    for (const installer::resource& r : d.Resources) {
        if (!goesToMods(r)) continue;
        ++mods;
        if (!r.Credits) bare.push_back(r.Name);
    }
    const std::string why = ": the players' credits screen does not list ";
    // One line for a pack without any credits, not one per mod.
    if (bare.size() > 1 && bare.size() == mods) {
        out.push_back("no mod has credits" + why + "them");
        return;
    }
    for (const std::string& name : bare) out.push_back(name + ": no credits" + why + "it");
}

// A credit that names no mod, version or author shows a blank on the players' credits screen.
void lintIncompleteCredits(const installer::description& d, std::vector<std::string>& out) {
    // An item with no credits at all is passed over here; reporting it is the task of lintCredits.
    auto lint = [&out](const installer::resource& r) {
        if (!r.Credits) return;
        std::string missing = missingCreditFields(r.Credits->Name, r.Credits->Version, r.Credits->Author);
        if (!missing.empty())
            out.push_back(r.Name + ": its credits have no " + missing +
                          ": the players' credits screen shows a blank there");
    };
    if (!d.Forge.Name.empty()) lint(d.Forge);
    for (const installer::resource& r : d.Resources) lint(r);
}

// An address on this machine: nobody is on the way to read or swap what it serves, so an author's
// test server may speak plain http.
bool onLoopback(const std::string& url) {
    std::string host;
    try {
        host = platform::text::lower(platform::parseUrl(url).host);
    } catch (const std::exception&) {
        // An address that cannot be parsed counts as remote, so plain http in it is still
        // reported.
        return false;
    }
    // An IPv6 host may come in brackets, which inet_pton does not accept: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

void lintPlainHttp(const installer::description& d, std::vector<std::string>& out) {
    // Pointers into d, which outlives this call. Forge joins only when it has an address, so that
    // the count compared below covers just the items that are downloaded.
    std::vector<const installer::resource*> items;
    if (!d.Forge.URL.empty()) items.push_back(&d.Forge);
    for (const installer::resource& r : d.Resources) items.push_back(&r);
    std::vector<std::string> plain;
    for (const installer::resource* r : items)
        if (r->URL.starts_with("http://") && !onLoopback(r->URL)) plain.push_back(r->Name);
    const std::string why =
        ": anyone on the way can read or swap the download, and a swapped file stops the installation; "
        "serve it over https";
    // One line for a pack served wholly over http, not one per item.
    if (plain.size() > 1 && plain.size() == items.size()) {
        out.push_back("every item is served over plain http" + why);
        return;
    }
    for (const std::string& name : plain) out.push_back(name + ": served over plain http" + why);
}

}  // namespace

const std::vector<std::string>& playerDataNames() {
    // Built once, on the first call; the reference stays valid for the rest of the program.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = installer::ownDataNames();
        n.push_back("logs");
        return n;
    }();
    return names;
}

bool isModsFolder(const std::string& target) {
    std::string t = platform::cleanPath(target);
    // The slash matters: "mods/extra" is inside the folder, "mods-old" is not.
    return t == "mods" || t.starts_with("mods/");
}

std::vector<std::string> lintDescription(const installer::description& d, bool credits) {
    std::vector<std::string> out;
    for (const std::string& pattern : d.Remove) lintPattern(pattern, d.Ignore, out);
    bool mods = false;
    for (const installer::resource& r : d.Resources) mods = mods || goesToMods(r);
    if (d.Remove.empty() && mods)
        out.push_back(
            "remove: the list is empty while items go to mods: mods dropped from a later version of the pack "
            "stay in players' folders (remove \"mods/*\" is the usual choice)");
    lintPlainHttp(d, out);
    lintIncompleteCredits(d, out);
    // The flag silences only the lines about mods without credits; incomplete credits are reported
    // either way.
    if (credits) lintCredits(d, out);
    return out;
}

std::vector<std::string> lintArchive(const std::string& item, const std::string& target,
                                     const std::vector<std::string>& entries) {
    // A set, so that a folder holding many entries is named once.
    std::set<std::string> hit;
    for (const std::string& entry : entries) {
        std::string rel = platform::cleanPath(platform::joinPath(target, entry));
        // Only the first component counts: target "." with entry "saves/a/b" gives "saves".
        // Without a slash, find returns npos and the whole path is taken.
        std::string top = rel.substr(0, rel.find('/'));
        for (const std::string& name : playerDataNames())
            if (top == name) hit.insert(name);
    }
    if (hit.empty()) return {};
    std::vector<std::string> names(hit.begin(), hit.end());
    return {item + ": unpacks into the player's own " + joinNames(names) +
            ": it replaces what the player has there, even with the backup box ticked"};
}

}  // namespace pack
