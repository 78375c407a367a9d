// Copying a file's contents: the kernel's ways (a reflink, copy_file_range) and the plain
// read-and-write fallback must all give the same bytes, from wherever the source stands.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/fs.h"
#include "support/game_fixture.h"
#include "support/scratch.h"

namespace fs = platform::fs;
using testsupport::ScratchDir;

namespace {

// Faults for copy_file_range: each call takes the next errno from here (0: the real call).
std::vector<int> copyRangeFaults;
int copyRangeCalls = 0;

}  // namespace

// Stands in for the C library's copy_file_range in this test program, so that a test can make
// a call fail as the kernel may (interrupted by a signal, or unable to copy these files).
extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned int flags) __THROW {
    using Real = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "copy_file_range"));
    ++copyRangeCalls;
    if (!copyRangeFaults.empty()) {
        int err = copyRangeFaults.front();
        copyRangeFaults.erase(copyRangeFaults.begin());
        if (err != 0) {
            errno = err;
            return -1;
        }
    }
    return real(in, inOffset, out, outOffset, length, flags);
}

namespace {

// Bytes that differ from position to position, so that a chunk out of place shows.
std::string pattern(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

}  // namespace

TEST(CopyAll, CopiesEveryByteFromWhereTheSourceStandsOnOneOrTwoFileSystems) {
    ScratchDir here;
    std::optional<ScratchDir> there;
    if (std::string other = testsupport::otherFileSystem(here.path()); !other.empty()) {
        testsupport::ScopedEnv tmp("TMPDIR", other.c_str());
        there.emplace();
    }
    // 9 MiB and a bit: more than one of the kernel's chunks.
    const size_t sizes[] = {0, 1, (64 << 10) + 3, (9 << 20) + 7};
    for (const ScratchDir* dest : {&here, there ? &*there : nullptr}) {
        if (!dest) continue;
        for (size_t size : sizes) {
            for (size_t skip : {size_t{0}, size_t{5}}) {
                if (skip > size) continue;
                SCOPED_TRACE("size " + std::to_string(size) + ", from byte " + std::to_string(skip) +
                             (dest == &here ? ", same file system" : ", another file system"));
                const std::string content = pattern(size);
                testsupport::writeFile(here / "from", content);
                fs::File from = fs::File::openRead(here / "from");
                if (skip) {
                    char head[8];
                    ASSERT_EQ(from.read(head, skip), skip);
                }
                fs::File to = fs::File::create(*dest / "to");
                fs::copyAll(from, to);
                // Both stand at their ends, as after reading and writing.
                EXPECT_EQ(::lseek(from.fd(), 0, SEEK_CUR), static_cast<off_t>(size));
                EXPECT_EQ(::lseek(to.fd(), 0, SEEK_CUR), static_cast<off_t>(size - skip));
                to.close();
                EXPECT_TRUE(testsupport::readFile(*dest / "to") == content.substr(skip));
                ::unlink((*dest / "to").c_str());
            }
        }
    }
}

TEST(CopyAll, AStreamIsCopiedByReadingAndAStopEndsItBetweenChunks) {
    ScratchDir s;
    const std::string content = pattern(300 << 10);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::jthread writer([&, fd = fds[1]] {
        size_t at = 0;
        while (at < content.size()) {
            ssize_t n = ::write(fd, content.data() + at, content.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    {
        fs::File from(s / "unused", O_RDWR | O_CREAT, 0600);
        ::dup2(fds[0], from.fd());
        ::close(fds[0]);
        fs::File to = fs::File::create(s / "to");
        fs::copyAll(from, to);
    }
    writer.join();
    EXPECT_TRUE(testsupport::readFile(s / "to") == content);

    // A stop already asked for: nothing is copied.
    testsupport::writeFile(s / "from", content);
    fs::File from = fs::File::openRead(s / "from");
    fs::File to = fs::File::create(s / "stopped");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(fs::copyAll(from, to, stop.get_token()), platform::Cancelled);
    to.close();
    EXPECT_EQ(testsupport::readFile(s / "stopped"), "");
}

// A copy_file_range interrupted by a signal is simply called again; one that cannot serve these
// files, after an interrupted first call that copied nothing, leaves the copy to read and write.
TEST(CopyAll, AnInterruptedKernelCopyIsTakenUpAgain) {
    ScratchDir s;
    const std::string data = pattern(3 << 20);
    testsupport::writeFile(s / "from", data);
    const std::vector<std::vector<int>> cases = {{EINTR}, {EINTR, EINTR, 0, EINTR}, {EINTR, EXDEV}};
    for (const std::vector<int>& faults : cases) {
        SCOPED_TRACE(::testing::PrintToString(faults));
        fs::File from = fs::File::openRead(s / "from");
        fs::File to(s / "to", O_RDWR | O_CREAT | O_TRUNC, 0644);
        copyRangeFaults = faults;
        copyRangeCalls = 0;
        EXPECT_NO_THROW(fs::copyAll(from, to));
        to.close();
        EXPECT_GT(copyRangeCalls, 0) << "the kernel's copy was not tried (a reflink served it)";
        EXPECT_TRUE(copyRangeFaults.empty());
        EXPECT_EQ(testsupport::readFile(s / "to"), data);
        copyRangeFaults.clear();
    }
}
