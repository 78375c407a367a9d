// Benchmark driver for unpacking archives (see unzip.sh).
//   bench_unzip generate DIR   writes the benchmark's input files into DIR
//   bench_unzip run ARCHIVE TO unpacks ARCHIVE into TO as an installation does: journaled
//                              (journal in TO's parent), temporary names renamed into place,
//                              committed (the file system synced); prints the seconds it took
//   bench_unzip run-plain ARCHIVE TO  the same without the journal: every file written in place
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/execute.h"
#include "engine/folders.h"
#include "engine/journal.h"
#include "platform/fs.h"

namespace {

constexpr int fileCount = 2000;
constexpr uint64_t totalBytes = 100ull << 20;

struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// Mixed content, as in a pack: runs of text that deflate well, runs of noise that do not.
void generate(const std::string& dir) {
    Random rnd{42};
    const std::string words[] = {
        "minecraft:stone ", "modid=",        "version=1.20.1\n", "{\"type\":\"block\"} ",
        "texture ",         "public class ", "0.5F, ",           "recipe "};
    uint64_t written = 0;
    for (int i = 0; i < fileCount; ++i) {
        uint64_t left = totalBytes - written;
        uint64_t size =
            i == fileCount - 1 ? left : std::min<uint64_t>(left, 1024 + rnd.next() % (100 * 1024));
        std::string data;
        data.reserve(size);
        while (data.size() < size) {
            size_t run = 256 + rnd.next() % 4096;
            if (rnd.next() % 2) {
                while (run > 0) {
                    const std::string& w = words[rnd.next() % 8];
                    data += w;
                    run = run > w.size() ? run - w.size() : 0;
                }
            } else {
                for (size_t k = 0; k < run; ++k) data += static_cast<char>(rnd.next() >> 7);
            }
        }
        data.resize(size);
        std::string path = dir + "/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".dat";
        platform::fs::mkdirAll(dir + "/d" + std::to_string(i % 40), 0777);
        platform::fs::File out = platform::fs::File::create(path);
        out.writeAll(data.data(), data.size());
        out.close();
        written += size;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "generate" && argc == 3) {
            generate(argv[2]);
            return 0;
        }
        if ((mode == "run" || mode == "run-plain") && argc == 4) {
            std::string to = argv[3];
            const installer::Folders folders{"", to, "", to + ".state"};
            platform::fs::mkdirAll(folders.state, 0700);
            auto start = std::chrono::steady_clock::now();
            if (mode == "run") {
                installer::Journal journal(folders, {argv[2]});
                installer::unzip(argv[2], to, -1, journal);
                journal.commit();
            } else {
                installer::unzip(argv[2], to);
            }
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::printf("%.4f\n", took.count());
            return 0;
        }
        std::fprintf(stderr, "usage: %s generate DIR | run ARCHIVE TO | run-plain ARCHIVE TO\n", argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
