// Reading small text entries of a jar through the archive layer.

#include "jar_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error.h"

namespace pack {
namespace {

uint64_t sizeOf(const platform::fs::File& f, const std::string& path) {
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
    return static_cast<uint64_t>(st.st_size);
}

// The shift gives whole MiB, so a limit of 1048576 reads as 1 and a smaller one as 0.
std::string tooLarge(const std::string& name, size_t limit) {
    return name + " is larger than " + std::to_string(limit >> 20) + " MiB";
}

}  // namespace

// Members are built in the order of their declaration: file_ must stay declared before archive_,
// which takes its descriptor and size.
JarFile::JarFile(const std::string& path)
    : file_(platform::fs::File::openRead(path)), archive_(file_.fd(), sizeOf(file_, path), path) {}

std::optional<std::string> JarFile::read(const std::string& name, size_t limit) {
    for (uint64_t i = 0; i < archive_.count(); ++i) {
        platform::zip::Entry entry = archive_.entry(i);
        if (entry.name != name || entry.isDir) continue;
        // Refuses by the declared size before anything is unpacked.
        if (entry.size > limit) throw platform::Error(tooLarge(name, limit));
        platform::zip::EntryReader reader = archive_.open(i);
        std::string text;
        char buffer[16 * 1024];
        for (size_t n; (n = reader.read(buffer, sizeof buffer)) > 0;) {
            // Counts what really comes out, whatever size was declared. The text never exceeds
            // limit, so the subtraction cannot wrap.
            if (n > limit - text.size()) throw platform::Error(tooLarge(name, limit));
            text.append(buffer, n);
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace pack
