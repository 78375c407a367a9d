#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Our one door to libzip: reading archives with every handle owned by a holder.
typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace platform::zip {

// One entry as the central directory describes it.
struct Entry {
    std::string name;  // raw bytes, no character-set conversion
    uint64_t size = 0;
    uint16_t method = 0;
    bool isDir = false;  // trailing "/" or a directory in the stored attributes
};

class EntryReader;

// A ZIP archive opened for reading from a descriptor that it borrows and never closes.
class Archive {
public:
    // Reads the central directory of the size bytes behind fd (zip64 included).
    // Fails with "zip: not a valid zip file" when they are no archive; path names
    // the archive in read failures.
    Archive(int fd, uint64_t size, std::string path);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    uint64_t count() const;
    Entry entry(uint64_t index) const;

    // Opens an entry's data, decompressed. Only stored and deflated entries are read:
    // others fail with "zip: unsupported compression algorithm".
    EntryReader open(uint64_t index);

    struct Source;  // state of the descriptor-backed libzip source

private:
    std::unique_ptr<Source> source_;
    zip_t* zip_ = nullptr;
};

// The decompressed data of one entry, checked against the central directory at its end.
class EntryReader {
public:
    EntryReader(EntryReader&& other) noexcept;
    EntryReader& operator=(EntryReader&&) = delete;
    EntryReader(const EntryReader&) = delete;
    ~EntryReader();

    // Reads up to n bytes; 0 once the whole entry has been read and found sound.
    // A wrong CRC-32 fails with "zip: checksum error", a wrong length with "unexpected EOF".
    size_t read(void* buffer, size_t n);

private:
    friend class Archive;
    EntryReader(zip_file_t* file, const Archive::Source* source, uint64_t size);
    [[noreturn]] void fail();

    zip_file_t* file_;
    const Archive::Source* source_;
    uint64_t size_;
    uint64_t done_ = 0;
};

}  // namespace platform::zip
