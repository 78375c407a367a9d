#include "platform/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace platform {

namespace {

// Owner and times last: a folder's time changes while it is filled.
void keepAttributes(const std::string& path, const struct stat& st) {
    // Only root may give a file away; anyone else keeps the copy as their own, as cp does.
    if (::lchown(path.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        throw FsError("lchown", path, errno);
    if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), st.st_mode & 07777) != 0)
        throw FsError("chmod", path, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FsError("utimensat", path, errno);
}

}  // namespace

void copyTree(const std::string& from, const std::string& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) throw FsError("lstat", from, errno);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) throw FsError("mkdir", to, errno);
        for (const std::string& name : fs::readDirNames(from))
            copyTree(joinPath(from, name), joinPath(to, name));
    } else if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) throw FsError("readlink", from, errno);
        if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
            throw FsError("symlink", to, errno);
    } else if (S_ISREG(st.st_mode)) {
        fs::File in = fs::File::openRead(from);
        fs::File out(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
        fs::copyAll(in, out);
        out.close();
    } else {
        // Sockets, pipes and devices have no contents to carry; they are made anew.
        if (::mknod(to.c_str(), st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0)
            throw FsError("mknod", to, errno);
    }
    keepAttributes(to, st);
}

}  // namespace platform
