#include "ui/outcome_text.h"

#include "engine/diagnosis.h"
#include "i18n/main.h"

namespace installer {

std::string ownFilesNamed(const std::vector<std::string>& own, size_t shown) {
    std::string out;
    for (size_t i = 0; i < own.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + own[i];
    if (own.size() > shown)
        out += ", " + i18n::Fill(i18n::Localise(i18n::AndMore), {std::to_string(own.size() - shown)});
    return out;
}

std::string updateSummary(const UpdatePlan& plan, bool intoBackup) {
    if (plan.upToDate()) return i18n::Localise(i18n::AlreadyHasPack);
    if (!plan.hadRecord) return "";
    std::string line =
        i18n::Fill(i18n::Localise(i18n::UpdateSummary),
                   {std::to_string(plan.updated), std::to_string(plan.added), std::to_string(plan.removed)});
    if (!plan.own.empty()) {
        line += " " + i18n::Fill(i18n::Localise(intoBackup ? i18n::OwnFilesMoved : i18n::OwnFilesDeleted),
                                 {std::to_string(plan.own.size()), ownFilesNamed(plan.own)});
    }
    return line;
}

void countFromPlan(CleanPreview& preview, const UpdatePlan& plan, const std::string& gameDir) {
    if (preview.capped || preview.wholeFolder) return;
    const std::string root = cleaningRoot(gameDir);
    preview.perTop.clear();
    preview.total = 0;
    for (const std::string& path : plan.going) {
        if (path.size() <= root.size() + 1) continue;
        std::string rel = path.substr(root == "/" ? 1 : root.size() + 1);
        ++preview.perTop[rel.substr(0, rel.find('/'))];
        ++preview.total;
    }
}

std::vector<std::string> doneLines(const InstallOutcome& outcome) {
    std::vector<std::string> lines{i18n::Localise(i18n::Done)};
    if (outcome.upToDate) {
        lines.push_back(i18n::Localise(i18n::AlreadyHadPack));
        return lines;
    }
    if (outcome.updated + outcome.added + outcome.removed == 0 && outcome.backupDir.empty()) return lines;
    lines.push_back(i18n::Fill(
        i18n::Localise(i18n::DoneChanges),
        {std::to_string(outcome.updated), std::to_string(outcome.added), std::to_string(outcome.removed)}));
    if (!outcome.backupDir.empty())
        lines.push_back(i18n::Fill(i18n::Localise(i18n::BackupMadeIn), {sizeText(outcome.backupBytes)}));
    return lines;
}

}  // namespace installer
