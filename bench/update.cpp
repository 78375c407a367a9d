// How long a run after the first takes, everything cached: an unchanged pack, and an update of
// one item, against reference tools on the same files in the same run.
//   bench_update [ITEMS] [KIB_PER_ITEM] [RUNS]    (default 200 items of 768 KiB: 150 MiB)
// Prints, for each case, the median of Install to Done (startInstall: the cache verified, then
// cleaning and placement) and of cleaning and placement alone, with their ratios to
// `openssl dgst -sha256` over the pack's files (unchanged pack; goal 0.5) and to
// `openssl dgst -sha256` + `cp` + `sync` of the whole pack (update of one item; goal 0.25).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/install.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace {

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string randomBytes(std::mt19937_64& random, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = random();
        for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

void writeItem(const std::string& path, const std::string& bytes) {
    platform::fs::File file = platform::fs::File::create(path);
    file.writeAll(bytes.data(), bytes.size());
    file.close();
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 200;
    const size_t kib = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 768;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-update-XXXXXX";
    if (!::mkdtemp(scratch.data())) return 1;
    installer::Folders folders{scratch + "/cache", scratch + "/minecraft", scratch + "/share",
                               scratch + "/state"};
    for (const std::string& dir : {folders.cache, folders.game + "/versions/forge", folders.state})
        platform::fs::mkdirAll(dir, 0755);

    std::mt19937_64 random(42);
    installer::description desc;
    desc.Version = 1;
    desc.Forge.Name = "forge.jar";
    desc.Forge.Target = "forge";
    desc.Remove = {"mods"};
    for (int i = 0; i < items; ++i) {
        installer::resource res;
        res.Name = "mod-" + std::to_string(i) + ".jar";
        res.URL = "http://127.0.0.1:9/" + res.Name;  // never asked: the cached copy matches
        res.Target = "mods";
        std::string bytes = randomBytes(random, kib * 1024);
        res.Checksum = platform::sha256Hex(bytes);
        writeItem(folders.cache + "/" + res.Name, bytes);
        desc.Resources.push_back(res);
    }
    auto progress = [](const installer::Progress&) {};
    auto installTo = [&](const installer::description& d) {
        installer::startInstall({folders, d, true}, progress, std::stop_token());
    };
    auto placeOnly = [&](const installer::description& d) {
        installer::cleanAndPlace({folders, d, true}, progress);
    };
    installTo(desc);  // the first installation
    std::printf("pack: %d items of %zu KiB (%.0f MiB), everything cached\n", items, kib,
                static_cast<double>(items) * static_cast<double>(kib) / 1024);

    const std::string files = folders.game + "/mods/*.jar";
    std::vector<double> dgst, copy, unchangedInstall, unchangedPlace;
    for (int r = 0; r < runs; ++r) {
        dgst.push_back(seconds([&] { shell("openssl dgst -sha256 " + files + " > /dev/null"); }));
        copy.push_back(seconds([&] {
            shell("openssl dgst -sha256 " + files + " > /dev/null && rm -rf " + scratch + "/copy && mkdir " +
                  scratch + "/copy && cp " + files + " " + scratch + "/copy/ && sync");
        }));
        unchangedInstall.push_back(seconds([&] { installTo(desc); }));
        unchangedPlace.push_back(seconds([&] { placeOnly(desc); }));
    }

    std::vector<double> updateInstall, updatePlace;
    for (int r = 0; r < runs; ++r) {
        for (int pass = 0; pass < 2; ++pass) {
            installer::description next = desc;
            std::string bytes = randomBytes(random, kib * 1024);
            next.Resources[0].Checksum = platform::sha256Hex(bytes);
            writeItem(folders.cache + "/" + next.Resources[0].Name, bytes);
            (pass == 0 ? updateInstall : updatePlace).push_back(seconds([&] {
                pass == 0 ? installTo(next) : placeOnly(next);
            }));
            desc = next;
            // Backups of one second share a name: the last one goes before the next run.
            platform::fs::removeAll(folders.backupParent);
        }
    }
    const double d = median(dgst), c = median(copy);
    std::printf("openssl dgst -sha256 over the pack         %8.3f s\n", d);
    std::printf("openssl dgst + cp + sync of the pack       %8.3f s\n", c);
    std::printf("unchanged pack, Install to Done            %8.3f s  %.2f of dgst (goal 0.5)\n",
                median(unchangedInstall), median(unchangedInstall) / d);
    std::printf("unchanged pack, cleaning and placement     %8.3f s  %.2f of dgst\n", median(unchangedPlace),
                median(unchangedPlace) / d);
    std::printf("1 of %d items updated, Install to Done    %8.3f s  %.2f of dgst+cp+sync (goal 0.25)\n",
                items, median(updateInstall), median(updateInstall) / c);
    std::printf("1 of %d items updated, cleaning and placement %5.3f s  %.2f of dgst+cp+sync\n", items,
                median(updatePlace), median(updatePlace) / c);
    platform::fs::removeAll(scratch);
    return 0;
}
