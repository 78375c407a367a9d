#include "engine/install.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/change_count.h"
#include "engine/clean.h"
#include "engine/download.h"
#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/preflight.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/run_log.h"

namespace installer {

bool checkForge(const resource& res) {
    std::string versions = platform::joinPath(minecraftDir, "versions");
    std::string versionFolder = platform::joinWithin(versions, res.Target, "target");
    // Anything but "no such file or directory" (a permission problem included) counts as installed.
    return platform::fs::statErrno(versionFolder) != ENOENT;
}

void installForge(const resource& res, const resource& /*javaRes*/, const std::stop_token& stop) {
    std::string java = findJava(javaPlaces(), stop);
    std::string installerJar = cachePath(res);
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

void startInstall(const progressCallback& cb, const std::stop_token& stop) {
    using i18n::Localise;
    const description& desc = resourceDescription;
    const int count = static_cast<int>(desc.Resources.size());

    // The item downloads' own stop: the window's, or a failed Forge installer, which ends the run.
    std::stop_source downloads;
    std::stop_callback windowStop(stop, [&] { downloads.request_stop(); });
    // While Forge's installer runs, the item downloads run too; their progress calls wait in
    // `held` until it has ended, so that the screen shows "Installing Forge..." until then. The
    // mutex keeps the calls of both threads one at a time and in order.
    std::mutex progress;
    bool forgeRunning = false;
    std::vector<std::pair<std::string, int>> held;  // heading, item
    std::exception_ptr forgeFailure;
    std::jthread forge;
    auto heading = [&](int i) { return Localise(i18n::Downloading) + " " + desc.Resources[i].Name + "..."; };
    // Called with progress locked. Once Forge's installer has failed, its failure ends the run:
    // a download's call that comes after it (the downloads stop on their own time) is dropped.
    auto report = [&](const std::string& text, int i) {
        if (forgeFailure) return;
        if (forgeRunning) {
            held.emplace_back(text, i);
        } else {
            cb(text, i, count);
        }
    };
    // Waits for Forge's installer; its failure, if any, is the run's.
    auto joinForge = [&] {
        if (!forge.joinable()) return;
        forge.join();
        if (forgeFailure) std::rethrow_exception(forgeFailure);
    };

    platform::throwIfStopped(stop);
    if (!checkForge(desc.Forge)) {
        const std::string forgeHeading = Localise(i18n::Downloading) + " Forge...";
        cb(forgeHeading, 0, 0);
        DownloadOptions forgeRetries;
        forgeRetries.onPause = [&](const platform::retry::Pause& pause) {
            cb(pause.waiting ? retryHeading(forgeHeading, pause) : forgeHeading, 0, 0);
        };
        download(desc.Forge, {.stop = stop}, forgeRetries);
        platform::throwIfStopped(stop);
        cb(Localise(i18n::Installing) + " Forge...", 0, 0);
        forgeRunning = true;
        forge = std::jthread([&] {
            std::exception_ptr failure;
            try {
                installForge(desc.Forge, desc.Java, stop);
            } catch (...) {
                failure = std::current_exception();
                downloads.request_stop();
            }
            std::lock_guard lock(progress);
            forgeFailure = failure;
            forgeRunning = false;
            // The screen moves on at once to the downloads, wherever they are.
            if (!failure && !stop.stop_requested()) {
                for (const auto& [text, i] : held) cb(text, i, count);
            }
            held.clear();
        });
    }

    // Everything is fetched and verified before the game folder is touched.
    try {
        DownloadOptions retries;
        retries.itemPaused = [&](size_t i, const platform::retry::Pause& pause) {
            std::lock_guard lock(progress);
            int n = static_cast<int>(i);
            report(pause.waiting ? retryHeading(heading(n), pause) : heading(n), n);
        };
        downloadAll(
            desc.Resources,
            [&](size_t i) {
                std::lock_guard lock(progress);
                report(heading(static_cast<int>(i)), static_cast<int>(i));
            },
            {.stop = downloads.get_token()}, retries);
    } catch (...) {
        // Forge's failure comes first, as its installer ran first; then the window's stop.
        joinForge();
        platform::throwIfStopped(stop);
        throw;
    }
    joinForge();

    cleanAndPlace(cb, {}, stop);

    cb("Done", 1, 1);
}

void cleanAndPlace(const progressCallback& cb, const StepHook& hook, const std::stop_token& stop) {
    using i18n::Localise;
    const description& desc = resourceDescription;
    const int count = static_cast<int>(desc.Resources.size());

    platform::throwIfStopped(stop);
    preflight(desc, backup);
    std::vector<std::string> plan;
    for (const resource& res : desc.Resources) plan.push_back(res.Name + " -> " + res.Target);
    std::optional<Journal> started;
    try {
        started.emplace(minecraftDir, plan, hook);
    } catch (const std::exception& e) {
        // Nothing in the game folder was touched yet.
        throw UndoneFailure(std::current_exception(), e.what(), {});
    }
    Journal& journal = *started;
    CountedChanges changes(journal);
    journal.run([&] {
        clean(changes, stop);
        platform::runlog::write("cleaning: " + std::to_string(changes.moved) +
                                " entries moved into the backup, " + std::to_string(changes.removed) +
                                " deleted");

        for (int i = 0; i < count; ++i) {
            platform::throwIfStopped(stop);
            cb(Localise(i18n::Installing) + " " + desc.Resources[i].Name + "...", i, count);
            execute(desc.Resources[i], changes, stop);
        }
        platform::runlog::write("placement: " + std::to_string(count) + " items, " +
                                std::to_string(changes.placed) + " files written");
    });
}

}  // namespace installer
