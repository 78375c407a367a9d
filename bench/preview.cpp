// How long the credits screen's dry run of cleaning takes on a large game folder.
//   bench_preview [RUNS]
// Builds a game folder of 100,000 entries in a scratch folder (mods, config folders, worlds with
// region files, resource packs), then times previewClean over it with a few packs' patterns and
// prints the median of each (goal: under 0.5 s). The folder is read from the page cache: the
// figure is the walk and the matching, not the disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "platform/fs.h"

namespace {

constexpr size_t kEntries = 100000;

// The processor time this process has used, user and system, in seconds.
double cpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Builder {
    std::string root;
    size_t made = 0;
    bool full() const { return made >= kEntries; }
    bool dir(const std::string& rel) {
        if (full()) return false;
        platform::fs::mkdirAll(root + "/" + rel, 0755);
        ++made;
        return true;
    }
    bool file(const std::string& rel) {
        if (full()) return false;
        int fd = ::open((root + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(rel.c_str());
            std::exit(1);
        }
        ::close(fd);
        ++made;
        return true;
    }
};

void build(Builder& b) {
    b.dir("mods");
    for (int i = 0; i < 30000 && b.file("mods/mod-" + std::to_string(i) + ".jar"); ++i) {
    }
    b.dir("config");
    b.file("config/keep.cfg");
    for (int d = 0; d < 200 && b.dir("config/mod" + std::to_string(d)); ++d) {
        for (int i = 0; i < 99 && b.file("config/mod" + std::to_string(d) + "/" + std::to_string(i) + ".cfg");
             ++i) {
        }
    }
    b.dir("Flan");
    for (int i = 0; i < 1000 && b.file("Flan/content-" + std::to_string(i)); ++i) {
    }
    b.file("options.txt");
    b.file("servers.dat");
    b.dir("resourcepacks");
    for (int i = 0; i < 500 && b.file("resourcepacks/pack-" + std::to_string(i) + ".zip"); ++i) {
    }
    b.dir("saves");
    for (int w = 0; !b.full(); ++w) {
        std::string world = "saves/World" + std::to_string(w);
        if (!b.dir(world)) break;
        b.file(world + "/level.dat");
        b.dir(world + "/region");
        for (int r = 0; r < 1000 && b.file(world + "/region/r." + std::to_string(r) + ".mca"); ++r) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-preview-XXXXXX";
    if (!::mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    Builder b{scratch + "/minecraft"};
    platform::fs::mkdirAll(b.root, 0755);
    build(b);
    std::printf("game folder: %zu entries\n", b.made);

    struct Pack {
        const char* name;
        std::vector<std::string> remove, ignore;
    } packs[] = {
        {"mods, config/*, Flan", {"mods", "config/*", "Flan"}, {"config/keep.cfg"}},
        {"nothing matches", {"journeymap", "mods/*.zip", "config/*/old", "saves/*/data/x"}, {}},
        {"every top-level entry but saves", {"*"}, {".", "saves", "options.txt"}},
        {"the game folder itself", {"*"}, {}},
    };
    double worst = 0;
    for (const Pack& pack : packs) {
        std::vector<double> times, cpu;
        installer::CleanPreview preview;
        for (int run = 0; run < runs; ++run) {
            auto start = std::chrono::steady_clock::now();
            double cpuStart = cpuSeconds();
            preview = installer::previewClean(b.root, pack.remove, pack.ignore, 100000);
            cpu.push_back(cpuSeconds() - cpuStart);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::sort(cpu.begin(), cpu.end());
        double median = times[times.size() / 2];
        worst = std::max(worst, median);
        // The processor time tells the work apart from waiting for cores that others use.
        std::printf("%-34s %8.3f s median of %d, processor %.3f s (counted %zu%s)\n", pack.name, median, runs,
                    cpu[cpu.size() / 2], preview.total, preview.capped ? ", capped" : "");
    }
    std::printf("slowest median: %.3f s (goal < 0.5 s)\n", worst);
    platform::fs::removeAll(scratch);
    return 0;
}
