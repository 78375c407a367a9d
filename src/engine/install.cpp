#include "engine/install.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/backup_folder.h"
#include "engine/cache_prune.h"
#include "engine/change_count.h"
#include "engine/clean.h"
#include "engine/download.h"
#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/forge.h"
#include "engine/install_record.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/prefetch.h"
#include "engine/preflight.h"
#include "engine/update_plan.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/run_log.h"

namespace installer {

BeforeChangesFailure::BeforeChangesFailure(std::exception_ptr cause, const std::string& message,
                                           bool forgeDue)
    : platform::Error(message), cause_(std::move(cause)), forgeDue_(forgeDue) {}

ForgeFailure::ForgeFailure(std::exception_ptr cause, const std::string& message)
    : platform::Error(message), cause_(std::move(cause)) {}

void installForge(const Folders& folders, const std::string& jvmDir, const resource& res,
                  const resource& /*javaRes*/, const std::stop_token& stop) {
    std::string java = findJava(javaPlaces(folders.game, jvmDir), stop);
    std::string installerJar = cachePath(folders.cache, res);
    platform::runAndWait(java, {"-jar", installerJar}, stop);
}

namespace {

// One installation: Forge's installer fetched when it is missing, the items fetched, then, only
// once all of them are in the cache and verified, Forge's installer run, the game folder
// cleaned and the items placed. Until then nothing outside the cache has changed, and a failure
// says so (BeforeChangesFailure).
class InstallRun {
public:
    InstallRun(const InstallInputs& in, const progressCallback& cb, const std::stop_token& stop,
               Prefetch* prefetch, TransferMeter* meter)
        : in_(in), cb_(cb), stop_(stop), prefetch_(prefetch), meter_(meter) {}

    void run() {
        platform::throwIfStopped(stop_);
        const bool forgeDue = !checkForge(in_.folders.game, in_.desc.Forge);
        beforeChanges(forgeDue, [&] {
            if (forgeDue) fetchForge();
            downloadItems();
            platform::throwIfStopped(stop_);
            // Room and rights are known before Forge's installer changes anything.
            preflight(in_);
        });
        if (forgeDue) {
            runForge();
            outcome_ = cleanAndPlace(in_, cb_, {}, stop_);
        } else {
            // Until the journal has begun, the game folder is as it was.
            beforeChanges(false, [&] { outcome_ = cleanAndPlace(in_, cb_, {}, stop_); });
        }
        std::vector<std::string> pruned = pruneCache(in_.folders, in_.desc);
        if (!pruned.empty())
            platform::runlog::write("cache: " + std::to_string(pruned.size()) +
                                    " files no longer used deleted");
        cb_({Progress::Step::done, "", 1, 1, {}});
    }

    const InstallOutcome& outcome() const { return outcome_; }

private:
    int count() const { return static_cast<int>(in_.desc.Resources.size()); }
    // The download of item i; while a retry waits the numbers stay as they are, so the bar does not move.
    Progress downloading(int i, const std::optional<platform::retry::Pause>& retry = {}) const {
        return {Progress::Step::downloading, in_.desc.Resources[static_cast<size_t>(i)].Name, i, count(),
                retry};
    }
    static std::optional<platform::retry::Pause> waiting(const platform::retry::Pause& pause) {
        if (!pause.waiting) return std::nullopt;
        return pause;
    }

    // Runs work; its failure (a cancel aside) becomes one that says nothing was changed.
    void beforeChanges(bool forgeDue, const std::function<void()>& work) {
        try {
            work();
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const UndoneFailure&) {
            throw;  // the journal says what became of the game folder
        } catch (const std::exception& e) {
            throw BeforeChangesFailure(std::current_exception(), e.what(), forgeDue);
        }
    }

    // Fetches Forge's installer, or follows the prefetch's download of it.
    void fetchForge() {
        cb_({Progress::Step::downloading, "Forge", 0, 0, {}});
        DownloadOptions retries;
        retries.onPause = [&](size_t, const platform::retry::Pause& pause) {
            cb_({Progress::Step::downloading, "Forge", 0, 0, waiting(pause)});
        };
        if (!prefetch_ || !prefetch_->follow(Prefetch::Part::forge, {{}, retries.onPause}, stop_))
            download(in_.folders, in_.desc.Forge, {.stop = stop_}, retries);
    }

    // Forge's installer, once every item is verified. Without Java it is not started, and
    // nothing has changed yet.
    void runForge() {
        cb_({Progress::Step::installing, "Forge", 0, 0, {}});
        try {
            installForge(in_.folders, in_.jvmDir, in_.desc.Forge, in_.desc.Java, stop_);
        } catch (const JavaNotFoundError& e) {
            throw BeforeChangesFailure(std::current_exception(), e.what(), true);
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            throw ForgeFailure(std::current_exception(), e.what());
        }
    }

    void downloadItems() {
        DownloadOptions retries;
        retries.meter = meter_;
        retries.onPause = [&](size_t i, const platform::retry::Pause& pause) {
            cb_(downloading(static_cast<int>(i), waiting(pause)));
        };
        auto progress = [&](size_t i) { cb_(downloading(static_cast<int>(i))); };
        // The prefetch is followed where it is; what they did not finish is fetched
        // here, an item verified meanwhile reported at once.
        if (prefetch_ && prefetch_->follow(Prefetch::Part::items, {progress, retries.onPause}, stop_)) return;
        downloadAll(in_.folders, in_.desc.Resources, progress, {.stop = stop_}, retries);
    }

    const InstallInputs& in_;
    const progressCallback& cb_;
    const std::stop_token& stop_;
    Prefetch* prefetch_;
    TransferMeter* meter_;
    InstallOutcome outcome_;
};

}  // namespace

InstallOutcome startInstall(const InstallInputs& in, const progressCallback& cb, const std::stop_token& stop,
                            Prefetch* prefetch, TransferMeter* meter) {
    InstallRun run(in, cb, stop, prefetch, meter);
    run.run();
    return run.outcome();
}

namespace {

std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The log's account of the plan, between its install: and installed lines.
void logPlan(const UpdatePlan& plan) {
    if (plan.upToDate()) {
        platform::runlog::write("changes: none, the game folder already has this pack (" +
                                std::to_string(plan.unchanged) + " files unchanged)");
        return;
    }
    platform::runlog::write("changes: " + std::to_string(plan.updated) + " files updated, " +
                            std::to_string(plan.added) + " added, " + std::to_string(plan.removed) +
                            " removed, " + std::to_string(plan.unchanged) + " unchanged" +
                            (plan.hadRecord ? "" : " (no record of an earlier installation)"));
    if (!plan.own.empty())
        platform::runlog::write("changes: " + std::to_string(plan.own.size()) +
                                " files the player added or changed go: " + joinedNames(plan.own));
}

}  // namespace

namespace {

// The restore part of the record of a run that changed nothing: the last installation that did
// change something stays the one Restore puts back.
void carryRestore(InstallRecord& record, const InstallRecord& last) {
    record.backupDir = last.backupDir;
    record.backupComplete = last.backupComplete;
    record.backupHasPlayers = last.backupHasPlayers;
    record.madeDirs = last.madeDirs;
    record.hadBefore = last.hadBefore;
    record.beforeFiles = last.beforeFiles;
    record.beforeDirs = last.beforeDirs;
    for (RecordedFile& f : record.files) {
        const RecordedFile* was = last.find(f.path);
        f.written = was && was->written;
    }
}

// After a run that made a new backup, the last one is no longer the one Restore would use: it
// goes when it holds nothing of the player's (only files the installer itself placed).
void dropStaleBackup(const Folders& folders, const std::optional<InstallRecord>& last,
                     const std::string& backupDir) {
    if (!last || last->backupDir.empty() || backupDir.empty() || last->backupDir == backupDir ||
        last->backupHasPlayers || !backup_folder::isOwn(last->backupDir, folders.backupParent))
        return;
    try {
        struct stat st;
        if (platform::fs::lstatErrno(last->backupDir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
        platform::fs::removeAllOwned(last->backupDir);
        platform::runlog::write("backup: " + last->backupDir +
                                " held only the installer's own files; deleted");
    } catch (const std::exception& e) {
        platform::runlog::write(std::string("backup: the earlier one stays: ") + e.what());
    }
}

}  // namespace

InstallOutcome cleanAndPlace(const InstallInputs& in, const progressCallback& cb, const StepHook& hook,
                             const std::stop_token& stop) {
    const description& desc = in.desc;
    const int count = static_cast<int>(desc.Resources.size());

    platform::throwIfStopped(stop);
    preflight(in);
    const std::optional<InstallRecord> last = currentInstallRecord(in.folders);
    const UpdatePlan update = planUpdate(in, last, stop);
    logPlan(update);
    std::vector<std::string> plan;
    for (const resource& res : desc.Resources) plan.push_back(res.Name + " -> " + res.Target);
    std::optional<Journal> started;
    try {
        started.emplace(in.folders, plan, hook);
    } catch (const std::exception& e) {
        // Nothing in the game folder was touched yet.
        throw UndoneFailure(std::current_exception(), e.what(), {});
    }
    Journal& journal = *started;
    CountedChanges changes(journal);
    std::string backupDir;
    // Files already in place, and those a later item writes again, are not written.
    PlacementPlan placement{update.keep, update.overridden, update.replaced};
    std::map<std::string, struct stat> verified;
    journal.run([&] {
        // A run that changes anything has a backup folder, even an empty one: Restore can then
        // take its files away again.
        backupDir = cleanEntries(in, update.going, changes, stop, !update.upToDate());
        platform::runlog::write("cleaning: " + std::to_string(changes.moved) +
                                " entries moved into the backup, " + std::to_string(changes.removed) +
                                " deleted");

        // Every item's folders and files are planned, and the plan made durable, before the first is written.
        std::vector<ItemPlan> plans;
        plans.reserve(desc.Resources.size());
        for (size_t i = 0; i < desc.Resources.size(); ++i)
            plans.push_back(planItem(in.folders, desc.Resources[i], changes, stop, &placement, i));
        changes.flush();
        for (int i = 0; i < count; ++i) {
            platform::throwIfStopped(stop);
            const auto item = static_cast<size_t>(i);
            cb({Progress::Step::installing, desc.Resources[item].Name, i, count, {}});
            placeItem(plans[item], changes, stop, &verified);
        }
        platform::runlog::write("placement: " + std::to_string(count) + " items, " +
                                std::to_string(changes.placed) + " files written");
        InstallRecord record = recordAfter(in, update, backupDir, verified, stop);
        if (update.upToDate() && last) {
            carryRestore(record, *last);
        } else {
            record.backupComplete = in.backup && !backupDir.empty();
            record.backupHasPlayers = update.playersGo;
            record.madeDirs = journal.madeDirs();
            if (last) {
                record.hadBefore = true;
                record.beforeFiles = last->files;
                record.beforeDirs = last->dirs;
            }
        }
        journal.keepRecord(encodeInstallRecord(record));
    });
    dropStaleBackup(in.folders, last, backupDir);
    InstallOutcome outcome{update.updated,
                           update.added,
                           update.removed,
                           update.unchanged,
                           update.own,
                           update.upToDate(),
                           backupDir,
                           0,
                           in.folders.backupParent,
                           0};
    if (!backupDir.empty()) {
        outcome.backupBytes = backup_folder::bytes(backupDir);
        platform::runlog::write("backup: " + backupDir + " (" + std::to_string(outcome.backupBytes) +
                                " bytes)");
    }
    outcome.allBackupsBytes = backup_folder::totalBytes(in.folders.backupParent);
    return outcome;
}

}  // namespace installer
