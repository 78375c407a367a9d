// Copying a file's contents: the kernel's ways (a reflink, copy_file_range) and the plain
// read-and-write fallback must all give the same bytes, from wherever the source stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/cancel.h"
#include "platform/fs.h"
#include "support/game_fixture.h"
#include "support/scratch.h"

namespace fs = platform::fs;
using testsupport::ScratchDir;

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
