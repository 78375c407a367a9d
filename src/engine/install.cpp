#include "engine/install.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache_prune.h"
#include "engine/change_count.h"
#include "engine/clean.h"
#include "engine/download.h"
#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/install_record.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/prefetch.h"
#include "engine/preflight.h"
#include "engine/update_plan.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/run_log.h"
#include "platform/walk.h"

namespace installer {

bool checkForge(const std::string& gameDir, const resource& res) {
    std::string versions = platform::joinPath(gameDir, "versions");
    std::string versionFolder = platform::joinWithin(versions, res.Target, "target");
    // Anything but "no such file or directory" (a permission problem included) counts as installed.
    return platform::fs::statErrno(versionFolder) != ENOENT;
}

void installForge(const Folders& folders, const resource& res, const resource& /*javaRes*/,
                  const std::stop_token& stop) {
    std::string java = findJava(javaPlaces(folders.game), stop);
    std::string installerJar = cachePath(folders.cache, res);
    platform::runAndWait(java, {"-jar", installerJar}, stop);
}

// The progress values stay as they are while a retry waits, so the bar does not move.
std::string retryHeading(const std::string& heading, const platform::retry::Pause& pause) {
    auto seconds = (pause.wait.count() + 500) / 1000;
    return heading + " " +
           i18n::Fill(
               i18n::Localise(i18n::RetryIn),
               {std::to_string(pause.nextAttempt), std::to_string(pause.attempts), std::to_string(seconds)});
}

namespace {

// One installation: Forge's installer when it is missing (fetched first, then run beside the
// item downloads), the item downloads, then cleaning and placement. The progress calls of both
// threads go through report, one at a time and in order.
class InstallRun {
public:
    InstallRun(const InstallInputs& in, const progressCallback& cb, const std::stop_token& stop,
               Prefetch* prefetch)
        : in_(in), cb_(cb), stop_(stop), prefetch_(prefetch), windowStop_(stop, [this] {
              downloads_.request_stop();
          }) {}

    void run() {
        platform::throwIfStopped(stop_);
        if (!checkForge(in_.folders.game, in_.desc.Forge)) startForge();
        // Everything is fetched and verified before the game folder is touched.
        try {
            downloadItems();
        } catch (...) {
            // Forge's failure comes first, as its installer ran first; then the window's stop.
            joinForge();
            platform::throwIfStopped(stop_);
            throw;
        }
        joinForge();
        outcome_ = cleanAndPlace(in_, cb_, {}, stop_);
        std::vector<std::string> pruned = pruneCache(in_.folders, in_.desc);
        if (!pruned.empty())
            platform::runlog::write("cache: " + std::to_string(pruned.size()) +
                                    " files no longer used deleted");
        cb_("Done", 1, 1);
    }

    const InstallOutcome& outcome() const { return outcome_; }

private:
    int count() const { return static_cast<int>(in_.desc.Resources.size()); }
    std::string heading(int i) const {
        return i18n::Localise(i18n::Downloading) + " " + in_.desc.Resources[i].Name + "...";
    }

    // Fetches Forge's installer (or follows its download begun before), then starts it on its
    // own thread.
    void startForge() {
        const std::string forgeHeading = i18n::Localise(i18n::Downloading) + " Forge...";
        cb_(forgeHeading, 0, 0);
        DownloadOptions retries;
        retries.onPause = [&](size_t, const platform::retry::Pause& pause) {
            cb_(pause.waiting ? retryHeading(forgeHeading, pause) : forgeHeading, 0, 0);
        };
        if (!prefetch_ || !prefetch_->follow(Prefetch::Part::forge, {{}, retries.onPause}, stop_))
            download(in_.folders, in_.desc.Forge, {.stop = stop_}, retries);
        platform::throwIfStopped(stop_);
        cb_(i18n::Localise(i18n::Installing) + " Forge...", 0, 0);
        forgeRunning_ = true;
        forge_ = std::jthread([this] { runForge(); });
    }

    // Forge's installer; a failure stops the item downloads and ends the run.
    void runForge() {
        std::exception_ptr failure;
        try {
            installForge(in_.folders, in_.desc.Forge, in_.desc.Java, stop_);
        } catch (...) {
            failure = std::current_exception();
            downloads_.request_stop();
        }
        std::lock_guard lock(progress_);
        forgeFailure_ = failure;
        forgeRunning_ = false;
        // The screen moves on at once to the downloads, wherever they are.
        if (!failure && !stop_.stop_requested()) {
            for (const auto& [text, i] : held_) cb_(text, i, count());
        }
        held_.clear();
    }

    void downloadItems() {
        DownloadOptions retries;
        retries.onPause = [&](size_t i, const platform::retry::Pause& pause) {
            std::lock_guard lock(progress_);
            int n = static_cast<int>(i);
            report(pause.waiting ? retryHeading(heading(n), pause) : heading(n), n);
        };
        auto progress = [&](size_t i) {
            std::lock_guard lock(progress_);
            report(heading(static_cast<int>(i)), static_cast<int>(i));
        };
        // Downloads begun before are followed where they are; what they did not finish is fetched
        // here, an item verified meanwhile reported at once.
        if (prefetch_ &&
            prefetch_->follow(Prefetch::Part::items, {progress, retries.onPause}, downloads_.get_token()))
            return;
        downloadAll(in_.folders, in_.desc.Resources, progress, {.stop = downloads_.get_token()}, retries);
    }

    // Called with progress_ locked. While Forge's installer runs, a call waits in held_ so that
    // the screen shows "Installing Forge..." until it has ended. Once it has failed, its failure
    // ends the run: a download's call that comes after it (the downloads stop on their own time)
    // is dropped.
    void report(const std::string& text, int i) {
        if (forgeFailure_) return;
        if (forgeRunning_) {
            held_.emplace_back(text, i);
        } else {
            cb_(text, i, count());
        }
    }

    // Waits for Forge's installer; its failure, if any, is the run's.
    void joinForge() {
        if (!forge_.joinable()) return;
        forge_.join();
        if (forgeFailure_) std::rethrow_exception(forgeFailure_);
    }

    const InstallInputs& in_;
    const progressCallback& cb_;
    const std::stop_token& stop_;
    Prefetch* prefetch_;
    // The item downloads' own stop: the window's, or a failed Forge installer, which ends the run.
    std::stop_source downloads_;
    std::stop_callback<std::function<void()>> windowStop_;
    std::mutex progress_;
    bool forgeRunning_ = false;
    std::vector<std::pair<std::string, int>> held_;  // heading, item
    std::exception_ptr forgeFailure_;
    InstallOutcome outcome_;
    // Declared last: joined (on a way out past run) before the members it uses go.
    std::jthread forge_;
};

}  // namespace

InstallOutcome startInstall(const InstallInputs& in, const progressCallback& cb, const std::stop_token& stop,
                            Prefetch* prefetch) {
    InstallRun run(in, cb, stop, prefetch);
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

// Bytes of the regular files below path (links not followed).
uint64_t treeBytes(const std::string& path) {
    uint64_t total = 0;
    platform::walk(path, [&](const std::string& entry, const platform::FsError* error) {
        struct stat st;
        if (!error && platform::fs::lstatErrno(entry, &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    });
    return total;
}

}  // namespace

InstallOutcome cleanAndPlace(const InstallInputs& in, const progressCallback& cb, const StepHook& hook,
                             const std::stop_token& stop) {
    using i18n::Localise;
    const description& desc = in.desc;
    const int count = static_cast<int>(desc.Resources.size());

    platform::throwIfStopped(stop);
    preflight(in);
    const UpdatePlan update = planUpdate(in, currentInstallRecord(in.folders), stop);
    logPlan(update);
    std::vector<std::string> plan;
    for (const resource& res : desc.Resources) plan.push_back(res.Name + " -> " + res.Target);
    std::optional<Journal> started;
    try {
        started.emplace(in.folders.game, plan, hook);
    } catch (const std::exception& e) {
        // Nothing in the game folder was touched yet.
        throw UndoneFailure(std::current_exception(), e.what(), {});
    }
    Journal& journal = *started;
    CountedChanges changes(journal);
    std::string backupDir;
    journal.run([&] {
        backupDir = cleanEntries(in, update.going, changes, stop, false);
        platform::runlog::write("cleaning: " + std::to_string(changes.moved) +
                                " entries moved into the backup, " + std::to_string(changes.removed) +
                                " deleted");

        // Every item's folders and files are planned, and the plan made durable, before the first is written.
        std::vector<ItemPlan> plans;
        plans.reserve(desc.Resources.size());
        for (const resource& res : desc.Resources)
            plans.push_back(planItem(in.folders, res, changes, stop, &update.keep));
        changes.flush();
        for (int i = 0; i < count; ++i) {
            platform::throwIfStopped(stop);
            cb(Localise(i18n::Installing) + " " + desc.Resources[i].Name + "...", i, count);
            placeItem(plans[i], changes, stop);
        }
        platform::runlog::write("placement: " + std::to_string(count) + " items, " +
                                std::to_string(changes.placed) + " files written");
        journal.keepRecord(encodeInstallRecord(recordAfter(in, update, backupDir, stop)));
    });
    InstallOutcome outcome{update.updated, update.added,      update.removed, update.unchanged,
                           update.own,     update.upToDate(), backupDir,      0};
    if (!backupDir.empty()) {
        outcome.backupBytes = treeBytes(backupDir);
        platform::runlog::write("backup: " + backupDir + " (" + std::to_string(outcome.backupBytes) +
                                " bytes)");
    }
    return outcome;
}

}  // namespace installer
