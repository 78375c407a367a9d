/*
 * Words what cleaning will take from the game folder, as a summary and a separate warning.
 * previewText picks the summary from three cases, the whole folder, nothing, or a count with the
 * top-level names, and then builds the warning on its own from the player's data that goes. In
 * both, intoBackup chooses between the wording for moving and the one for deleting.
 */
#include "ui/preview_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "i18n/main.h"

namespace installer {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// One entry has a text of its own, since the general one takes a number. Zero does not get here
// from previewText, which words an empty preview differently.
std::string entryCount(size_t n) {
    if (n == 1) return i18n::Localise(i18n::OneEntry);
    return i18n::Fill(i18n::Localise(i18n::Entries), {std::to_string(n)});
}

// How a warning names an entry of the player's own data.
i18n::text ownDataText(const std::string& name) {
    // A name that matches none of these lines is worded as shader packs, so a new kind of entry in
    // ownData needs its own line here.
    if (name == "saves") return i18n::Worlds;
    if (name == "options.txt") return i18n::Settings;
    if (name == "servers.dat") return i18n::ServerList;
    if (name == "screenshots") return i18n::Screenshots;
    if (name == "resourcepacks") return i18n::ResourcePacks;
    return i18n::ShaderPacks;
}

}  // namespace

PreviewText previewText(const CleanPreview& preview, bool intoBackup, size_t cap) {
    PreviewText text;
    // A whole-folder preview that counts no entries and leaves the root in place falls through to
    // the "nothing" text below.
    if (preview.wholeFolder && (preview.rootRemoved || preview.total > 0)) {
        if (preview.spared.empty()) {
            text.summary = i18n::Localise(intoBackup ? i18n::PreviewMoveAll : i18n::PreviewDeleteAll);
        } else {
            text.summary = i18n::Fill(
                i18n::Localise(intoBackup ? i18n::PreviewMoveAllExcept : i18n::PreviewDeleteAllExcept),
                {joined(preview.spared)});
        }
    } else if (preview.total == 0) {
        text.summary = i18n::Localise(i18n::PreviewNothing);
    } else {
        // The largest first; names of equal counts in byte order.
        std::vector<std::pair<std::string, size_t>> tops(preview.perTop.begin(), preview.perTop.end());
        // The sort has to be stable: it compares counts alone, and ties keep the order they had in
        // perTop. Counts of config 1, mods 3 and saves 3 come out as "mods (3), saves (3), config
        // (1)".
        std::stable_sort(tops.begin(), tops.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<std::string> places;
        for (const auto& [name, n] : tops) {
            // Past the cap the counts so far say nothing: the names alone.
            places.push_back(preview.capped ? name : name + " (" + std::to_string(n) + ")");
        }
        std::string count = preview.capped
                                ? i18n::Fill(i18n::Localise(i18n::MoreThanEntries), {std::to_string(cap)})
                                : entryCount(preview.total);
        text.summary = i18n::Fill(i18n::Localise(intoBackup ? i18n::PreviewMove : i18n::PreviewDelete),
                                  {count, joined(places)});
    }

    std::vector<std::string> own;
    // The game folder itself leads the warning, ahead of the single kinds of data, and is enough
    // to raise it when ownData is empty.
    if (preview.rootRemoved) own.push_back(i18n::Localise(i18n::WholeGameFolder));
    for (const std::string& name : preview.ownData) own.push_back(i18n::Localise(ownDataText(name)));
    if (!own.empty()) {
        text.warning =
            i18n::Localise(i18n::Warning) + ": " +
            i18n::Fill(i18n::Localise(intoBackup ? i18n::OwnDataMoved : i18n::OwnDataDeleted), {joined(own)});
    }
    return text;
}

// The failure takes the summary's place and the warning stays empty.
PreviewText previewFailedText(const std::string& why) {
    return {i18n::Fill(i18n::Localise(i18n::PreviewFailed), {why}), ""};
}

}  // namespace installer
