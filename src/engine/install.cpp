#include "engine/install.h"

#include <cerrno>

#include "engine/clean.h"
#include "engine/download.h"
#include "engine/execute.h"
#include "engine/folders.h"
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

void installForge(const resource& res, const resource& /*javaRes*/, const std::stop_token& stop) {
    std::string java = platform::lookPath("java");
    std::string installerJar = cachePath(res);
    platform::runAndWait(java, {"-jar", installerJar}, stop);
}

void startInstall(const progressCallback& cb, const std::stop_token& stop) {
    using i18n::Localise;
    const description& desc = resourceDescription;

    platform::throwIfStopped(stop);
    if (!checkForge(desc.Forge)) {
        cb(Localise(i18n::Downloading) + " Forge...", 0, 0);
        download(desc.Forge, stop);
        platform::throwIfStopped(stop);
        cb(Localise(i18n::Installing) + " Forge...", 0, 0);
        installForge(desc.Forge, desc.Java, stop);
    }

    const int count = static_cast<int>(desc.Resources.size());
    // Everything is fetched and verified before the game folder is touched.
    for (int i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        cb(Localise(i18n::Downloading) + " " + desc.Resources[i].Name + "...", i, count);
        download(desc.Resources[i], stop);
    }

    platform::throwIfStopped(stop);
    clean(stop);

    for (int i = 0; i < count; ++i) {
        platform::throwIfStopped(stop);
        cb(Localise(i18n::Installing) + " " + desc.Resources[i].Name + "...", i, count);
        execute(desc.Resources[i], stop);
    }

    cb("Done", 1, 1);
}

}  // namespace installer
