/*
 * Puts the engine's counts and states into sentences by filling the current language's templates.
 * The functions keep no state between calls, and all but one only read their arguments:
 * countFromPlan rewrites the counts of the preview it is given. progressHeading hands its finished
 * heading to retryHeading when a retry waits, and updateSummary shortens its list of names through
 * ownFilesNamed.
 */
#include "ui/outcome_text.h"

#include "i18n/main.h"
#include "ui/diagnosis.h"

namespace installer {

// With seven names and shown at 5, the result is five names joined by commas, then the "more" text
// with 2. An empty list gives an empty string.
std::string ownFilesNamed(const std::vector<std::string>& own, size_t shown) {
    std::string out;
    for (size_t i = 0; i < own.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + own[i];
    if (own.size() > shown)
        out += ", " + i18n::Fill(i18n::Localise(i18n::AndMore), {std::to_string(own.size() - shown)});
    return out;
}

std::string updateSummary(const UpdatePlan& plan, bool intoBackup) {
    // Comes before the test for a record, so a pack already in place is reported even when
    // hadRecord is false.
    if (plan.upToDate()) return i18n::Localise(i18n::AlreadyHasPack);
    if (!plan.hadRecord) return "";
    std::string line =
        i18n::Fill(i18n::Localise(i18n::UpdateSummary),
                   {std::to_string(plan.updated), std::to_string(plan.added), std::to_string(plan.removed)});
    if (!plan.own.empty()) {
        // The count covers all the player's own files, while the names after it stop at the
        // default of ownFilesNamed.
        line += " " + i18n::Fill(i18n::Localise(intoBackup ? i18n::OwnFilesMoved : i18n::OwnFilesDeleted),
                                 {std::to_string(plan.own.size()), ownFilesNamed(plan.own)});
    }
    return line;
}

void countFromPlan(CleanPreview& preview, const UpdatePlan& plan, const std::string& gameDir) {
    // A capped or whole-folder preview keeps the counts it came with.
    if (preview.capped || preview.wholeFolder) return;
    const std::string root = cleaningRoot(gameDir);
    preview.perTop.clear();
    preview.total = 0;
    for (const std::string& path : plan.going) {
        if (path.size() <= root.size() + 1) continue;
        // The root is cut off by length, not compared, so the paths in plan.going must lie under
        // it. With the root "/g", "/g/mods/a.jar" loses three characters and becomes "mods/a.jar",
        // counted under "mods". The root "/" already ends in its slash, hence the 1.
        std::string rel = path.substr(root == "/" ? 1 : root.size() + 1);
        // An entry directly in the root has no slash: find returns npos and substr then takes the
        // whole name.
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
    // With no changes and no backup, "Done" stands alone. A backup without changes still gets the
    // line of counts, all zero, before the line with its size.
    if (outcome.updated + outcome.added + outcome.removed == 0 && outcome.backupDir.empty()) return lines;
    lines.push_back(i18n::Fill(
        i18n::Localise(i18n::DoneChanges),
        {std::to_string(outcome.updated), std::to_string(outcome.added), std::to_string(outcome.removed)}));
    if (!outcome.backupDir.empty())
        lines.push_back(i18n::Fill(i18n::Localise(i18n::BackupMadeIn), {sizeText(outcome.backupBytes)}));
    return lines;
}

// The numbers stay as they were while a retry waits, so the bar does not move; only the heading says so.
std::string retryHeading(const std::string& heading, const platform::retry::Pause& pause) {
    // Milliseconds to the nearest second: 1499 gives 1, 1500 gives 2, and a wait below 500 shows
    // as 0.
    auto seconds = (pause.wait.count() + 500) / 1000;
    return heading + " " +
           i18n::Fill(
               i18n::Localise(i18n::RetryIn),
               {std::to_string(pause.nextAttempt), std::to_string(pause.attempts), std::to_string(seconds)});
}

std::string restoredSummary(const RestoreOutcome& outcome) {
    return i18n::Fill(i18n::Localise(i18n::RestoredFrom),
                      {std::to_string(outcome.putBack), std::to_string(outcome.takenAway)});
}

std::string progressHeading(const Progress& progress) {
    if (progress.step == Progress::Step::done) return "Done";
    const i18n::text doing =
        progress.step == Progress::Step::downloading ? i18n::Downloading : i18n::Installing;
    std::string heading = i18n::Localise(doing) + " " + progress.item + "...";
    return progress.retry ? retryHeading(heading, *progress.retry) : heading;
}

std::string meterLine(const MeterReading& reading) {
    using i18n::Fill;
    using i18n::Localise;
    switch (reading.kind) {
        case MeterReading::Kind::none:
            return "";
        case MeterReading::Kind::retrying:
            return Fill(Localise(i18n::TryingAgain), {reading.item});
        case MeterReading::Kind::waiting:
            return Fill(Localise(i18n::WaitingForData), {reading.item, std::to_string(reading.waited)});
        case MeterReading::Kind::moving:
            break;
    }
    std::string text = reading.sized ? Fill(Localise(i18n::BytesOf),
                                            {sizeText(reading.received), sizeText(reading.expected)})
                                     : Fill(Localise(i18n::BytesReceived), {sizeText(reading.received)});
    // Without a speed, both the rate and the time left are dropped and the line ends after the
    // byte counts.
    if (reading.speed > 0) {
        text += " · " + Fill(Localise(i18n::PerSecond), {sizeText(reading.speed)});
        if (reading.secondsLeft) {
            long long left = *reading.secondsLeft;
            // Up to 90 the seconds are shown as they are; above that, minutes rounded to the
            // nearest: 91 gives 2, 149 still 2, 150 gives 3.
            text += " · " + (left > 90 ? Fill(Localise(i18n::MinutesLeft), {std::to_string((left + 30) / 60)})
                                       : Fill(Localise(i18n::SecondsLeft), {std::to_string(left)}));
        }
    }
    return text;
}

}  // namespace installer
