#include "engine/cache_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace installer {

namespace fs = platform::fs;

namespace {
// Files are read and hashed in chunks large enough to keep the digest and the system calls
// efficient; nothing holds a whole file.
constexpr size_t chunkSize = 256 * 1024;
}  // namespace

void CacheWriter::startFresh() { file_ = fs::File::create(path_); }

void CacheWriter::startAppend() {
    {
        fs::File existing = fs::File::openRead(path_);
        std::unique_ptr<char[]> buffer(new char[chunkSize]);
        while (size_t got = existing.read(buffer.get(), chunkSize)) digest_.update(buffer.get(), got);
    }
    file_ = fs::File(path_, O_WRONLY | O_APPEND | O_CLOEXEC);
}

void CacheWriter::add(const char* data, size_t size) {
    if (!file_.isOpen()) startFresh();
    file_.writeAll(data, size);
    digest_.update(data, size);
}

std::string CacheWriter::finish() {
    if (!file_.isOpen()) startFresh();
    // Placement makes the game folder's file system durable; the cache's bytes on it are then
    // mostly written already.
    file_.startWriteback();
    file_.close();
    return digest_.hexDigest();
}

bool fileMatches(const std::string& path, const std::string& checksum) {
    fs::File file = fs::File::openRead(path);
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        ssize_t got = ::read(file.fd(), buffer.get(), chunkSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or an error that the comparison below reports as a mismatch
        digest.update(buffer.get(), static_cast<size_t>(got));
    }
    return digest.hexDigest() == checksum;
}

uint64_t fileSize(const std::string& path) {
    struct stat st;
    return fs::statErrno(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace installer
