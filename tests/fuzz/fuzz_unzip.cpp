// Fuzzes the ZIP reader: the input is written as an archive into a scratch folder and unpacked
// into a destination two levels below it.
// Oracles: nothing appears beside the destination or the archive (an entry that climbed out
// would), and everything below the destination is a plain file or a folder.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/execute.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/walk.h"

namespace fs = platform::fs;

namespace {

// Each file written may grow to this size; beyond it write(2) fails with "file too large",
// which keeps archives that inflate to much more fast to run.
constexpr rlim_t fileSizeCap = 8 << 20;

struct Scratch {
    std::string root, archive, dest;

    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-unzip-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        root = buf.data();
        archive = root + "/in.zip";
        dest = root + "/up/deeper/dest";
        fs::mkdirAll(root + "/up/deeper", 0700);

        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            fileSizeCap, fileSizeCap
        };
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~Scratch() { fs::removeAll(root); }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void expectNames(const std::string& folder, const std::vector<std::string>& allowed) {
    for (const std::string& name : fs::readDirNames(folder)) {
        bool ok = false;
        for (const std::string& a : allowed) ok = ok || a == name;
        if (!ok) fail("written outside the destination: " + folder + "/" + name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    fs::removeAll(s.dest);
    {
        fs::File f = fs::File::create(s.archive);
        f.writeAll(data, size);
        f.close();
    }
    try {
        installer::unzip(s.archive, s.dest);
    } catch (const platform::Error&) {
        // Refusing a broken or hostile archive is the reader's job; what matters is below.
    }
    expectNames(s.root, {"in.zip", "up"});
    expectNames(s.root + "/up", {"deeper"});
    expectNames(s.root + "/up/deeper", {"dest"});
    if (fs::lstatErrno(s.dest) == 0) {
        platform::walk(s.dest, [](const std::string& path, const platform::FsError* error) {
            if (error) fail(std::string("walk: ") + error->what());
            struct stat st;
            if (fs::lstatErrno(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                fail("neither file nor folder: " + path);
            }
        });
    }
    return 0;
}
