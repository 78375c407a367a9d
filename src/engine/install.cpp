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

void startInstall(const progressCallback& cb) {
    using i18n::Localise;
    const description& desc = resourceDescription;

    platform::throwIfCancelled();
    if (!checkForge(desc.Forge)) {
        cb(Localise(i18n::Downloading) + " Forge...", 0, 0);
        download(desc.Forge);
        platform::throwIfCancelled();
        cb(Localise(i18n::Installing) + " Forge...", 0, 0);
        installForge(desc.Forge, desc.Java);
    }

    const int count = static_cast<int>(desc.Resources.size());
    // Everything is fetched and verified before the game folder is touched.
    for (int i = 0; i < count; ++i) {
        platform::throwIfCancelled();
        cb(Localise(i18n::Downloading) + " " + desc.Resources[i].Name + "...", i, count);
        download(desc.Resources[i]);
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
