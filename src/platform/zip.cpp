/*
 * Reads ZIP archives through libzip, which gets its bytes from a callback over the caller's
 * descriptor. Archive's constructor sets up the callback's state and then the libzip handle;
 * entry() reads an entry's metadata, and open() builds on it to hand out an EntryReader, which
 * decompresses and counts the bytes against the recorded size. A reader keeps a plain pointer to
 * the archive's Source, so the Archive must outlive it. Failures leave as exceptions: FsError for
 * reading the descriptor, bad_alloc for memory, Error for the rest.
 */
#include "platform/zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <new>

#include "platform/error.h"

namespace platform::zip {

namespace {

const char* const notZip = "zip: not a valid zip file";

// libzip's own text, for failures we have no better words for.
std::string libzipText(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    // The cast to unsigned char matters: tolower is undefined for a negative char.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "zip: " + text;
}

// Folder entries: a trailing "/", or the directory bit that the creating system stored.
bool storedAsDir(zip_uint8_t opsys, zip_uint32_t attributes) {
    switch (opsys) {
        case ZIP_OPSYS_DOS:
        case ZIP_OPSYS_WINDOWS_NTFS:
        case ZIP_OPSYS_VFAT:
            return (attributes & 0x10) != 0;  // FAT_ATTR_DIRECTORY
        case ZIP_OPSYS_UNIX:
        case ZIP_OPSYS_OS_X:
            // Unix systems keep the file mode in the upper 16 bits: 0x41ED0000 >> 16 is 0x41ED,
            // octal 040755, a directory.
            return S_ISDIR(attributes >> 16);
        default:
            // For other systems the attributes are not interpreted, so only a trailing "/" makes a
            // folder.
            return false;
    }
}

}  // namespace

// Serves libzip from a borrowed descriptor with pread, so the descriptor's own offset
// is never moved and the archive's length is the one the caller took from stat.
struct Archive::Source {
    int fd;
    uint64_t size;
    uint64_t offset = 0;
    // Used only to name the archive in read failures; nothing is opened by it.
    std::string path;
    zip_error_t error;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<Source*>(state);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->offset = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                // Zero tells libzip that the data has ended. This check also keeps the subtraction
                // below from wrapping around.
                if (self->offset >= self->size) return 0;
                // With size 100 and offset 90, a request for 64 bytes is cut to 10, so bytes past
                // the given size are never served.
                if (len > self->size - self->offset) len = self->size - self->offset;
                for (;;) {
                    ssize_t got = ::pread(self->fd, data, len, static_cast<off_t>(self->offset));
                    if (got >= 0) {
                        self->offset += static_cast<uint64_t>(got);
                        return got;
                    }
                    // A read interrupted by a signal is repeated at the same offset, which has not
                    // moved yet.
                    if (errno != EINTR) {
                        // The errno kept here reaches libzip through ZIP_SOURCE_ERROR and comes
                        // back as the system code of the FsError.
                        zip_error_set(&self->error, ZIP_ER_READ, errno);
                        return -1;
                    }
                }
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
                if (!st) return -1;
                zip_stat_init(st);
                // Only the size is marked as valid; libzip takes the other fields as unknown.
                st->size = self->size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, len);
            case ZIP_SOURCE_SEEK: {
                // Resolves the start, current or end based request against size; a target outside
                // the data gives a negative result and sets the error.
                zip_int64_t to =
                    zip_source_seek_compute_offset(self->offset, self->size, data, len, &self->error);
                if (to < 0) return -1;
                self->offset = static_cast<uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(self->offset);
            case ZIP_SOURCE_FREE:
                return 0;  // the state belongs to the Archive
            case ZIP_SOURCE_SUPPORTS:
                // The list must end with -1. Seek and tell have to be in it, as libzip opens
                // archives only from a seekable source.
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

Archive::Archive(int fd, uint64_t size, std::string path)
    : source_(new Source{fd, size, 0, std::move(path), {}}) {
    zip_error_init(&source_->error);
    // libzip takes an empty file for an empty archive; it holds no end record, so it is none.
    if (size == 0) throw Error(notZip);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&Source::callback, source_.get(), &error);
    if (!src) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    zip_ = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!zip_) {
        // A failed open leaves the source with us, while a successful one passes it to zip_.
        // Freeing it may call the callback, so source_ must still be alive.
        zip_source_free(src);
        int code = zip_error_code_zip(&error);
        int sys = zip_error_code_system(&error);
        zip_error_fini(&error);
        // The destructor does not run when a constructor throws, so this is cleaned up by hand.
        zip_error_fini(&source_->error);
        // A disk failure is told apart from bad content, so it is not reported as an invalid
        // archive.
        if (code == ZIP_ER_READ) throw FsError("read", source_->path, sys);
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        throw Error(notZip);
    }
    zip_error_fini(&error);
}

Archive::~Archive() {
    // Discarding comes first because it releases the libzip source, whose callback uses source_.
    if (zip_) zip_discard(zip_);
    if (source_) zip_error_fini(&source_->error);
}

uint64_t Archive::count() const {
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Entry Archive::entry(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &st) != 0) throw Error(libzipText(zip_get_error(zip_)));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip_, index, 0, &opsys, &attributes) != 0) {
        throw Error(libzipText(zip_get_error(zip_)));
    }
    Entry e;
    // libzip may give no name; building a string from null would be undefined.
    e.name = st.name ? st.name : "";
    e.size = st.size;
    e.method = st.comp_method;
    e.isDir = (!e.name.empty() && e.name.back() == '/') || storedAsDir(opsys, attributes);
    return e;
}

EntryReader Archive::open(uint64_t index) {
    Entry e = entry(index);
    // Checked before opening because libzip may be built with further methods, such as bzip2, and
    // would then accept them.
    if (e.method != ZIP_CM_STORE && e.method != ZIP_CM_DEFLATE)
        throw Error("zip: unsupported compression algorithm");
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (!file) {
        zip_error_t* error = zip_get_error(zip_);
        switch (zip_error_code_zip(error)) {
            case ZIP_ER_READ:
                throw FsError("read", source_->path, zip_error_code_system(error));
            case ZIP_ER_MEMORY:
                throw std::bad_alloc();
            case ZIP_ER_COMPNOTSUPP:
                throw Error("zip: unsupported compression algorithm");
            case ZIP_ER_EOF:
                throw Error("unexpected EOF");
            default:
                throw Error(libzipText(error));
        }
    }
    return EntryReader(file, source_.get(), e.size);
}

EntryReader::EntryReader(zip_file_t* file, const Archive::Source* source, uint64_t size)
    : file_(file), source_(source), size_(size) {}

EntryReader::EntryReader(EntryReader&& other) noexcept
    : file_(other.file_), source_(other.source_), size_(other.size_), done_(other.done_) {
    // Leaves the moved-from reader without a handle, so the file is closed once. That reader must
    // not be read again.
    other.file_ = nullptr;
}

EntryReader::~EntryReader() {
    if (file_) zip_fclose(file_);
}

// The checksum and a short length show only at the end, so callers must read until 0 before
// relying on the data.
size_t EntryReader::read(void* buffer, size_t n) {
    zip_int64_t got = zip_fread(file_, buffer, n);
    if (got < 0) fail();
    // For a size of 10, reads of 4, 4 and 2 and then 0 pass; an 11th byte fails, and so does 0
    // after 8. A call with n of 0 also returns 0 without being the end, hence the test of n.
    done_ += static_cast<uint64_t>(got);
    // libzip checks the CRC at the end; the length we check ourselves, both ways.
    if (done_ > size_ || (got == 0 && n > 0 && done_ != size_)) throw Error("unexpected EOF");
    return static_cast<size_t>(got);
}

// The error belongs to the entry's handle, not to the archive, and is translated before the handle
// is closed.
void EntryReader::fail() {
    zip_error_t* error = zip_file_get_error(file_);
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            throw Error("zip: checksum error");
        case ZIP_ER_EOF:
            throw Error("unexpected EOF");  // the archive ended inside the entry's data
        case ZIP_ER_INCONS:
            // libzip's own length check at the end of an entry (it catches a stored entry whose
            // stored length exceeds its data before we see the end): the same wrong size.
            throw Error("unexpected EOF");
        case ZIP_ER_READ:
            throw FsError("read", source_->path, zip_error_code_system(error));
        case ZIP_ER_MEMORY:
            throw std::bad_alloc();
        default:
            throw Error(libzipText(error));
    }
}

}  // namespace platform::zip
