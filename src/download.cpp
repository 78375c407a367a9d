#include "download.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "install.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
#include "platform/sha256.h"

namespace installer {
namespace {

namespace fs = platform::fs;

// Files and bodies are hashed as they stream past, in chunks large enough to keep the
// digest and the system calls efficient; nothing holds a whole file.
constexpr size_t chunkSize = 256 * 1024;
constexpr size_t minimumChunk = 64 * 1024;

// Collects the body into chunks of at least minimumChunk bytes, then writes and hashes them.
class CacheWriter {
public:
    explicit CacheWriter(std::string path) : path_(std::move(path)), buffer_(new char[chunkSize]) {}

    void add(const char* data, size_t size) {
        open();
        if (used_ == 0 && size >= minimumChunk) {
            put(data, size);
            return;
        }
        while (size > 0) {
            size_t n = std::min(size, chunkSize - used_);
            std::memcpy(buffer_.get() + used_, data, n);
            used_ += n;
            data += n;
            size -= n;
            if (used_ == chunkSize) flush();
        }
    }

    // Writes what is left and closes the file (created empty if no byte arrived); returns the digest.
    std::string finish() {
        open();
        flush();
        file_.close();
        return digest_.hexDigest();
    }

private:
    void open() {
        if (!file_.isOpen()) file_ = fs::File::create(path_);
    }
    void flush() {
        if (used_ > 0) put(buffer_.get(), used_);
        used_ = 0;
    }
    void put(const char* data, size_t size) {
        file_.writeAll(data, size);
        digest_.update(data, size);
    }

    std::string path_;
    fs::File file_;
    platform::Sha256 digest_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

}  // namespace

std::string cachePath(const resource& res) { return platform::joinWithin(cacheDir, res.Name, "name"); }

bool verify(const resource& res) {
    fs::File file = fs::File::openRead(cachePath(res));
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        ssize_t got = ::read(file.fd(), buffer.get(), chunkSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or an error that the comparison below reports as a mismatch
        digest.update(buffer.get(), static_cast<size_t>(got));
    }
    return digest.hexDigest() == res.Checksum;
}

void download(const resource& res) {
    std::string path = cachePath(res);
    if (fs::statErrno(path) == 0) {
        if (verify(res)) return;
        fs::removeFile(path);
    }

    // The file is created once the response has begun, so a failed request writes nothing.
    CacheWriter writer(path);
    try {
        platform::http::get(res.URL, [&](const char* data, size_t size) { writer.add(data, size); });
    } catch (const platform::http::BodyError&) {
        // A body that broke off is caught by the checksum below.
    }
    if (writer.finish() == res.Checksum) return;
    ::unlink(path.c_str());
    throw platform::Error("invalid checksum for: " + res.Name);
}

}  // namespace installer
