// Benchmark driver for a whole pack: every item of a list into a scratch cache.
//   bench_pack parallel LIST BASE_URL CACHE     through downloadAll (the install sequence's path)
//   bench_pack sequential LIST BASE_URL CACHE   download of one item after another
// LIST holds one item a line: NAME SHA256; an item's address is BASE_URL/NAME. Prints
// "seconds=S maxrss_kib=K" (peak resident memory of this process).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_pack parallel|sequential LIST BASE_URL CACHE\n");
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
