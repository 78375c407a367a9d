/*
 * Replaces a file in one step: the text goes to a temporary file in the same folder, which is then
 * renamed over the target. On failure the temporary file is removed and the error passed on.
 */
#include "write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace pack {
namespace {

void writeAll(int fd, const std::string& text, const std::string& path) {
    // write may take only part of the text, so the loop continues from what was accepted.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw platform::FsError("write", path, errno);
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void writeFileReplacing(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp-XXXXXX";
    // mkstemp opens with O_CREAT | O_EXCL, which refuses an existing name, a link included.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw platform::FsError("open", temporary, errno);
    try {
        // mkostemp creates the file with mode 0600, which other users could not read.
        if (::fchmod(fd, 0644) != 0) throw platform::FsError("chmod", temporary, errno);
        writeAll(fd, text, temporary);
        int closed = ::close(fd);
        // Marks the descriptor as closed so the handler below does not close it twice.
        fd = -1;
        if (closed != 0) throw platform::FsError("close", temporary, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw platform::FsError("rename", temporary, path, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace pack
