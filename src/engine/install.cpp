#include "engine/install.h"

#include <cerrno>

#include "engine/clean.h"
#include "engine/download.h"
#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/journal.h"
#include "engine/preflight.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

bool checkForge(const resource& res) {
    std::string versions = platform::joinPath(minecraftDir, "versions");
    std::string versionFolder = platform::joinWithin(versions, res.Target, "target");
    // Anything but "no such file or directory" (a permission problem included) counts as installed.
    return platform::fs::statErrno(versionFolder) != ENOENT;
}

void installForge(const resource& res, const resource& /*javaRes*/) {
    std::string java = platform::lookPath("java");
    std::string installerJar = cachePath(res);
    platform::runAndWait(java, {"-jar", installerJar});
}

namespace {

// The download of an item under heading, whose progress values are n, m: while a retry waits, the
// heading says so, with the same values (the bar stays where it is).
void downloadShowingRetries(const resource& res, const progressCallback& cb, const std::string& heading,
                            int n, int m) {
    DownloadOptions options;
    options.onPause = [&](const platform::retry::Pause& pause) {
        if (!pause.waiting) {
            cb(heading, n, m);
            return;
        }
        auto seconds = (pause.wait.count() + 500) / 1000;
        cb(heading + " " +
               i18n::Fill(i18n::Localise(i18n::RetryIn),
                          {std::to_string(pause.nextAttempt), std::to_string(pause.attempts),
                           std::to_string(seconds)}),
           n, m);
    };
    download(res, options);
}

}  // namespace

void startInstall(const progressCallback& cb) {
    using i18n::Localise;
    const description& desc = resourceDescription;

    platform::throwIfCancelled();
    if (!checkForge(desc.Forge)) {
        const std::string heading = Localise(i18n::Downloading) + " Forge...";
        cb(heading, 0, 0);
        downloadShowingRetries(desc.Forge, cb, heading, 0, 0);
        platform::throwIfCancelled();
        cb(Localise(i18n::Installing) + " Forge...", 0, 0);
        installForge(desc.Forge, desc.Java);
    }

    const int count = static_cast<int>(desc.Resources.size());
    // Everything is fetched and verified before the game folder is touched.
    for (int i = 0; i < count; ++i) {
        platform::throwIfCancelled();
        const std::string heading = Localise(i18n::Downloading) + " " + desc.Resources[i].Name + "...";
        cb(heading, i, count);
        downloadShowingRetries(desc.Resources[i], cb, heading, i, count);
    }

    cleanAndPlace(cb);

    cb("Done", 1, 1);
}

void cleanAndPlace(const progressCallback& cb, const StepHook& hook) {
    using i18n::Localise;
    const description& desc = resourceDescription;
    const int count = static_cast<int>(desc.Resources.size());

    platform::throwIfCancelled();
    preflight(desc, backup);
    std::vector<std::string> plan;
    for (const resource& res : desc.Resources) plan.push_back(res.Name + " -> " + res.Target);
    Journal journal(minecraftDir, plan, hook);
    journal.run([&] {
        clean(&journal);

        for (int i = 0; i < count; ++i) {
            platform::throwIfCancelled();
            cb(Localise(i18n::Installing) + " " + desc.Resources[i].Name + "...", i, count);
            execute(desc.Resources[i], &journal);
        }
    });
}

}  // namespace installer
