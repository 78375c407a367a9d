/*
 * Turns what the start's recovery found into lines for the player. No journal, a restored
 * installation or a completed one settles the matter at once, with no line or a single one. The
 * other outcomes first say what happened, then go on to a second choice that says what becomes of
 * the journal itself.
 */
#include "ui/notice.h"

#include "engine/journal.h"
#include "i18n/main.h"
#include "ui/process_values.h"

namespace installer {

namespace {

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

std::vector<std::string> recoveryNotice(const Recovery& recovery) {
    using i18n::Fill;
    using i18n::Localise;
    std::vector<std::string> lines;
    switch (recovery.found) {
        case Recovery::Found::nothing:
            return lines;
        case Recovery::Found::restored:
            return {Localise(i18n::StartRestored)};
        case Recovery::Found::completed:
            return {Localise(i18n::StartCompleted)};
        case Recovery::Found::notUndone:
            lines.push_back(Fill(Localise(i18n::EarlierNotUndone), {joined(recovery.keptIn)}) + ".");
            break;
        case Recovery::Found::notCompleted:
            lines.push_back(Fill(Localise(i18n::EarlierLeftover), {joined(recovery.keptIn)}) + ".");
            break;
        // This outcome fills in the reason, where the two above name the folders in keptIn.
        case Recovery::Found::untrusted:
            lines.push_back(Fill(Localise(i18n::EarlierUntrusted), {recovery.reason}) + ".");
            break;
    }
    // Tested first: while another try is due, setAsideAs is not looked at and the player gets no
    // instruction about the record.
    if (recovery.triesAgain) {
        lines.push_back(Localise(i18n::TriesAgain) + ".");
    } else if (recovery.setAsideAs.empty()) {
        // Where it still lies, the next installation refuses to start: say what to do.
        lines.push_back(Fill(Localise(i18n::RecordStays), {Journal::path(processFolders())}) + ".");
    } else {
        lines.push_back(Fill(Localise(i18n::RecordSetAside), {recovery.setAsideAs}) + ".");
        lines.push_back(Localise(i18n::InstallAsUsual));
    }
    return lines;
}

}  // namespace installer
