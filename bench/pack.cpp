// Benchmark driver for a whole pack: every item of a list into a scratch cache.
//   bench_pack parallel LIST BASE_URL CACHE     through downloadAll (the install sequence's path)
//   bench_pack sequential LIST BASE_URL CACHE   download of one item after another
//   bench_pack install LIST BASE_URL HOME       the whole install sequence (startInstall) with the
//                                               folders under HOME; every item goes to mods, Forge
//                                               counts as installed, nothing is removed
//   bench_pack credits LIST BASE_URL HOME       the same after the player read the credits for
//                                               CREDITS_SECONDS (default 3) while the downloads ran;
//                                               the time printed is from Install to Done
// LIST holds one item a line: NAME SHA256; an item's address is BASE_URL/NAME. Prints
// "seconds=S maxrss_kib=K" (peak resident memory of this process).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/prefetch.h"
#include "engine/resources.h"
#include "platform/fs.h"

namespace {

std::vector<installer::resource> readList(const std::string& list, const std::string& base) {
    std::vector<installer::resource> items;
    std::ifstream in(list);
    installer::resource r;
    while (in >> r.Name >> r.Checksum) {
        r.URL = base + "/" + r.Name;
        items.push_back(r);
    }
    return items;
}

// The folders under home, made, and a description that puts every item into mods, with Forge
// already there.
installer::Folders packFolders(const std::string& home) {
    const installer::Folders folders{home + "/.cache/pemberoak-modpack-installer", home + "/.minecraft",
                                     home + "/.local/share",
                                     home + "/.local/state/pemberoak-modpack-installer"};
    for (const std::string& dir :
         {folders.cache, folders.game + "/versions/forge", folders.backupParent, folders.state}) {
        platform::fs::mkdirAll(dir, 0755);
    }
    return folders;
}

installer::description packDescription(const std::vector<installer::resource>& items) {
    installer::description d;
    d.Version = installer::resourceDescriptionVersion;
    d.Forge.Target = "forge";
    d.Resources = items;
    for (installer::resource& r : d.Resources) r.Target = "mods";
    return d;
}

void installAll(const std::vector<installer::resource>& items, const std::string& home) {
    installer::startInstall({packFolders(home), packDescription(items), true},
                            [](const installer::Progress&) {}, {});
}

// The credits screen: the downloads run while the player reads; the clock starts at Install.
std::chrono::steady_clock::time_point installAfterCredits(const std::vector<installer::resource>& items,
                                                          const std::string& home) {
    const char* seconds = std::getenv("CREDITS_SECONDS");
    const installer::Folders folders = packFolders(home);
    const installer::description d = packDescription(items);
    installer::Prefetch prefetch(folders, d, {});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds ? std::atof(seconds) : 3.0));
    auto install = std::chrono::steady_clock::now();
    installer::startInstall(
        {folders, d, true}, [](const installer::Progress&) {}, {}, &prefetch);
    return install;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_pack parallel|sequential|install|credits LIST BASE_URL CACHE|HOME\n");
        return 2;
    }
    std::string mode = argv[1];
    const installer::Folders folders{argv[4], "", "", std::string(argv[4]) + "-state"};
    std::vector<installer::resource> items = readList(argv[2], argv[3]);
    auto start = std::chrono::steady_clock::now();
    try {
        if (mode == "parallel") {
            installer::downloadAll(folders, items, [](size_t) {});
        } else if (mode == "sequential") {
            for (const installer::resource& r : items) installer::download(folders, r);
        } else if (mode == "install") {
            installAll(items, argv[4]);
        } else if (mode == "credits") {
            start = installAfterCredits(items, argv[4]);
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.4f maxrss_kib=%ld\n", seconds, usage.ru_maxrss);
    return 0;
}
