/*
 * Wraps Linux file calls so that a failure becomes an FsError naming the operation and the path,
 * apart from the few functions that return an errno, an empty optional or nothing. File owns one
 * descriptor, and the reading, copying and syncing functions work through it. Replacing a private
 * file follows a fixed order: write, sync, close, rename, then sync the folder. Copying tries the
 * cheapest way first and falls back only while nothing has been copied. The sync observer is the
 * only state shared between threads, and a mutex guards it.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/path.h"

namespace platform::fs {

int statErrno(const std::string& path, struct stat* out) {
    struct stat st;
    return ::stat(path.c_str(), out ? out : &st) == 0 ? 0 : errno;
}

int lstatErrno(const std::string& path, struct stat* out) {
    struct stat st;
    return ::lstat(path.c_str(), out ? out : &st) == 0 ? 0 : errno;
}

void mkdirAll(const std::string& path, mode_t mode) {
    struct stat st;
    // stat follows links, so a link to a folder counts as the folder.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw FsError("mkdir", path, ENOTDIR);
    }
    std::string parent = parentPath(path);
    // Parents come first: for /a/b/c with only /a present, the call for /a/b makes b, then this
    // one makes c.
    if (parent != path && parent != "." && parent != "/") mkdirAll(parent, mode);
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        // Someone else may have made it meanwhile; a folder there is what we wanted.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw FsError("mkdir", path, err);
    }
}

namespace {

// Deletes path and everything below it, links as links; openUp: a folder owned by the user
// that denies writing or listing is given u+rwx first (anyone else's is removed as it is).
void removeTree(const std::string& path, bool openUp) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw FsError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // Adds only the owner's bits and keeps the rest: 0555 becomes 0755. Without them the
        // listing or the deletions below would fail.
        if (openUp && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU &&
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
            throw FsError("chmod", path, errno);
        // readDirNames has closed the folder before the first name is removed, so deletions cannot
        // disturb the listing and deep trees hold no chain of open descriptors.
        for (const std::string& name : readDirNames(path)) removeTree(joinPath(path, name), openUp);
        // ENOENT means that someone else removed it meanwhile, which is the result wanted.
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throw FsError("unlinkat", path, errno);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw FsError("unlinkat", path, errno);
    }
}

}  // namespace

void removeAll(const std::string& path) { removeTree(path, false); }

void removeAllOwned(const std::string& path) { removeTree(path, true); }

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw FsError("remove", path, errno);
}

void renameNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so nothing can appear at the target in between.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without RENAME_NOREPLACE: check first, then rename (a small race we accept).
        struct stat st;
        // lstat, so that even a link leading nowhere counts as an existing target.
        if (::lstat(to.c_str(), &st) == 0) throw FsError("rename", from, to, EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0) return;
        err = errno;
    }
    throw FsError("rename", from, to, err);
}

std::vector<std::string> readDirNames(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) throw FsError("open", path, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    if (errno != 0) throw FsError("readdirent", path, errno);
    std::sort(names.begin(), names.end());
    return names;
}

File::File(const std::string& path, int flags, mode_t mode) : path_(path) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd_ < 0) throw FsError("open", path, errno);
}

File::File(const std::string& path, int flags, mode_t mode, const std::string& shownAs) : path_(shownAs) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd_ < 0) throw FsError("open", shownAs, errno);
}

// The source gives up its descriptor, or both destructors would close the same number.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    // A failure of close is lost here; call close() first where it matters.
    if (fd_ >= 0) ::close(fd_);
}

File File::openRead(const std::string& path) { return File(path, O_RDONLY); }

File File::create(const std::string& path) { return File(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }

size_t File::read(void* buffer, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, buffer, n);
        // May be fewer than n bytes, so callers loop until 0.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw FsError("read", path_, errno);
    }
}

std::optional<std::string> readFileUpTo(const std::string& path, size_t maxBytes) {
    File file = File::openRead(path);
    std::string text;
    char buffer[64 * 1024];
    while (size_t got = file.read(buffer, sizeof buffer)) {
        text.append(buffer, got);
        // Checked after each chunk: with maxBytes 100, a file of 100 bytes is returned and one of
        // 101 is not.
        if (text.size() > maxBytes) return std::nullopt;
    }
    return text;
}

// No size exceeds SIZE_MAX, so the optional holds a value whenever the call returns.
std::string readFile(const std::string& path) { return *readFileUpTo(path, SIZE_MAX); }

std::optional<std::string> readPrivateFile(const std::string& path, size_t maxBytes) {
    try {
        // O_NONBLOCK keeps the open from waiting on a named pipe, which the check for a regular
        // file then turns down.
        File file(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        // Asks about the open descriptor, not the path, so the file checked is the file read. The
        // mode must match exactly: 0400 and 0640 are both refused.
        if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0600 || static_cast<uint64_t>(st.st_size) > maxBytes)
            return std::nullopt;
        std::string bytes;
        char buffer[1 << 16];
        while (size_t got = file.read(buffer, sizeof buffer)) {
            bytes.append(buffer, got);
            // The file may have grown since fstat, so the limit is applied to the bytes read too.
            if (bytes.size() > maxBytes) return std::nullopt;
        }
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;  // missing, a link, or unreadable
    }
}

void replacePrivateFile(const std::string& path, const std::string& bytes) {
    // Beside the target, because rename works only within one file system.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw FsError("open", temporary, errno);
    ::close(fd);
    try {
        File file(temporary, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        // Exactly the owner's, whatever the umask: a reader trusts no other.
        if (::fchmod(file.fd(), 0600) != 0) throw FsError("chmod", temporary, errno);
        file.writeAll(bytes.data(), bytes.size());
        // Must come before the rename, or a crash could leave the final name on incomplete data.
        file.sync();
        // Closed explicitly so that a failure still stops the rename.
        file.close();
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw FsError("rename", temporary, path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block, since the temporary name is gone by now; a failure here is raised
    // with the new contents already in place.
    syncDir(parentPath(path));
}

void File::writeAll(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::write(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FsError("write", path_, errno);
        }
        // write may take only a part: of 100 bytes it takes 60, and the next round offers the
        // other 40.
        p += put;
        n -= static_cast<size_t>(put);
    }
}

void File::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    // Forgotten before the call, so that the destructor does not close the number again when this
    // throws.
    fd_ = -1;
    // On Linux the descriptor is released even when close reports EINTR, so there is nothing to
    // retry.
    if (::close(fd) != 0 && errno != EINTR) throw FsError("close", path_, errno);
}

namespace {

std::mutex syncObserverMutex;
std::function<void(const std::string&)> syncObserver;

}  // namespace

void observeSyncs(std::function<void(const std::string& path)> observer) {
    std::lock_guard<std::mutex> lock(syncObserverMutex);
    syncObserver = std::move(observer);
}

void File::sync() {
    if (::fdatasync(fd_) != 0) throw FsError("fsync", path_, errno);
    std::lock_guard<std::mutex> lock(syncObserverMutex);
    // Runs with the mutex held, so the observer must not call sync or observeSyncs itself.
    if (syncObserver) syncObserver(path_);
}

void File::startWriteback() noexcept {
    // Offset 0 and length 0 cover the file from its start to its end.
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// 8 MiB bounds the work between two checks for a stop: 20 MiB takes at least three calls.
constexpr size_t copyChunk = size_t{8} << 20;

// The whole file shared with a reflink; false where the file systems cannot share extents.
bool cloneWhole(File& from, File& to) {
    struct stat fromSt, toSt;
    if (::fstat(from.fd(), &fromSt) != 0 || ::fstat(to.fd(), &toSt) != 0) return false;
    if (fromSt.st_dev != toSt.st_dev || toSt.st_size != 0 || !S_ISREG(fromSt.st_mode)) return false;
    // A clone shares the whole file, so it equals a copy from the current offsets only when both
    // are 0.
    if (::lseek(from.fd(), 0, SEEK_CUR) != 0 || ::lseek(to.fd(), 0, SEEK_CUR) != 0) return false;
    if (::ioctl(to.fd(), FICLONE, from.fd()) != 0) return false;
    // Both offsets end where a copy would have left them.
    if (::lseek(from.fd(), fromSt.st_size, SEEK_SET) < 0) throw FsError("lseek", from.path(), errno);
    if (::lseek(to.fd(), fromSt.st_size, SEEK_SET) < 0) throw FsError("lseek", to.path(), errno);
    return true;
}

// Copies in the kernel; false when copy_file_range cannot serve these two files at all (then
// nothing was copied).
bool copyInKernel(File& from, File& to, const std::stop_token& stop) {
    for (bool copied = false;;) {
        ssize_t n = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, copyChunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // Only a refusal of the first call returns false. The same errno after a copied chunk is
        // raised, so false means that neither offset has moved.
        if (n < 0 && !copied &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
            return false;
        if (n < 0) throw FsError("copy_file_range", from.path(), to.path(), errno);
        if (n == 0) return true;
        copied = true;
        throwIfStopped(stop);  // a large copy must not hold up closing the window
    }
}

}  // namespace

void copyAll(File& from, File& to, const std::stop_token& stop) {
    // Checked before cloning, which has no point to stop at once begun.
    throwIfStopped(stop);
    // A false from either leaves both offsets where they were, so the next way starts at the same
    // byte.
    if (cloneWhole(from, to) || copyInKernel(from, to, stop)) return;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        size_t got = from.read(buffer.get(), 1 << 16);
        if (got == 0) return;
        to.writeAll(buffer.get(), got);
        throwIfStopped(stop);
    }
}

std::string existingAncestor(const std::string& path) {
    std::string p = cleanPath(path);
    // Followed: a link that leads nowhere is no folder to work in either.
    while (statErrno(p) == ENOENT) {
        std::string parent = parentPath(p);
        if (parent == p) break;
        p = parent;
    }
    return p;
}

void syncDir(const std::string& path) {
    // O_DIRECTORY makes the open fail when path is not a folder.
    File dir(path, O_RDONLY | O_DIRECTORY);
    if (::fsync(dir.fd()) != 0) throw FsError("fsync", path, errno);
}

void syncFileSystem(const std::string& path) {
    File dir(path, O_RDONLY | O_DIRECTORY);
    if (::syncfs(dir.fd()) != 0) throw FsError("syncfs", path, errno);
}

Space freeSpace(const std::string& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) throw FsError("statvfs", path, errno);
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return {static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_frsize)};
}

}  // namespace platform::fs
