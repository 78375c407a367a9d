#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::fs {

// errno of stat(2) / lstat(2) on path, 0 when it succeeds.
int statErrno(const std::string& path, struct stat* out = nullptr);
int lstatErrno(const std::string& path, struct stat* out = nullptr);

// Creates path and its missing parents with mode (reduced by the umask);
// an existing folder is fine. Fails with "mkdir PATH: reason".
void mkdirAll(const std::string& path, mode_t mode);

// Deletes path and everything below it without following links; a missing path counts as deleted.
void removeAll(const std::string& path);

// Like removeAll, for entries the installer itself moved out of the game folder: a folder owned
// by the user that denies writing or listing is opened up (u+rwx) before its contents go.
void removeAllOwned(const std::string& path);

// Deletes one file. Fails with "remove PATH: reason".
void removeFile(const std::string& path);

// Moves from to to within one file system, never replacing anything at to
// ("rename FROM TO: file exists") and never falling back to copying.
void renameNoReplace(const std::string& from, const std::string& to);

// The names in a folder, in ascending byte order, without "." and "..".
// Fails with "open PATH: reason" when the folder cannot be listed.
std::vector<std::string> readDirNames(const std::string& path);

// An open file descriptor, closed when the holder goes.
class File {
public:
    File() = default;
    // open(2) with flags and mode; fails with "open PATH: reason".
    File(const std::string& path, int flags, mode_t mode = 0);
    // Opens path but names shownAs in its failures: a file written under a temporary name is
    // known to the player by the name it will have.
    File(const std::string& path, int flags, mode_t mode, const std::string& shownAs);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static File openRead(const std::string& path);
    // Creates or truncates, opened for reading and writing, 0666 before the umask.
    static File create(const std::string& path);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Reads up to n bytes; 0 at the end. Fails with "read PATH: reason".
    size_t read(void* buffer, size_t n);
    // Writes all n bytes. Fails with "write PATH: reason".
    void writeAll(const void* data, size_t n);
    // Closes now, reporting a failure of close ("close PATH: reason").
    void close();
    // Makes the written data (and the size) durable: fdatasync(2). Fails with "fsync PATH: reason".
    void sync();
    // Asks the system to begin writing the data to disk now, without waiting: a later sync of
    // the file system then waits for less. Only a hint; nothing fails.
    void startWriteback() noexcept;

private:
    int fd_ = -1;
    std::string path_;
};

// The whole file at path; nothing once it holds more than maxBytes. Fails like File::openRead
// and File::read.
std::optional<std::string> readFileUpTo(const std::string& path, size_t maxBytes);
// The whole file at path, however long.
std::string readFile(const std::string& path);

// A file of the installer's own at path, read without following a link: nothing unless it is a
// regular file of the user's, mode 0600 and at most maxBytes long, or when it cannot be read.
// Never raises.
std::optional<std::string> readPrivateFile(const std::string& path, size_t maxBytes);
// Puts bytes at path in place of what was there, all or nothing: written to a new file beside it
// (0600), made durable, renamed over path, the folder made durable.
void replacePrivateFile(const std::string& path, const std::string& bytes);

// Copies everything from one open file, from its offset on, to another at its offset: a reflink
// where the file system shares extents and both are at their start, else copy_file_range(2) in
// chunks, else read(2) and write(2). Raises Cancelled between chunks once a stop was requested
// through stop. Undoing an installation copies with no stop token: an undo runs to its end.
void copyAll(File& from, File& to, const std::stop_token& stop = {});

// The path itself when it exists (a link counting only when what it names does), else its
// nearest ancestor that does (lexically).
std::string existingAncestor(const std::string& path);

// Makes a folder's list of names durable (after creating or removing a name in it): fsync(2).
void syncDir(const std::string& path);

// Tells observer the path of every file File::sync has made durable, until called again (an empty
// one: nobody). The installer sets none; tests see by it that a file is on disk before what
// relies on it is written. The observer may be called from several threads at once.
void observeSyncs(std::function<void(const std::string& path)> observer);

// Writes out everything cached for the file system holding path: syncfs(2).
void syncFileSystem(const std::string& path);

// Bytes an unprivileged user may still write on the file system holding path (statvfs(2)),
// and that file system's fragment size.
struct Space {
    uint64_t free = 0;
    uint64_t block = 0;
};
Space freeSpace(const std::string& path);

}  // namespace platform::fs
