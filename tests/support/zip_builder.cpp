/*
 * Writes the listed entries, in their order, to a zip archive with libzip and returns the file's
 * bytes. Once the archive is open, a failing libzip step goes through refuse, which discards it
 * and throws.
 */
#include "support/zip_builder.h"

#include <stdexcept>

#include "support/scratch.h"

namespace testsupport {

ZipEntry zipFile(std::string name, std::string data, int method) {
    return ZipEntry(std::move(name), std::move(data), method);
}

ZipEntry zipFolder(std::string name) {
    ZipEntry e(std::move(name), "");
    e.dir = true;
    return e;
}

// entries must not be empty: libzip writes no file for an archive without entries, and readFile
// would throw.
std::string makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open " + path + ": error " + std::to_string(err));
    auto refuse = [&](const std::string& what) {
        // The message is copied first because zip_discard frees za.
        std::string message = what + ": " + zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error(message);
    };
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.dir) {
            index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The data is not copied, and libzip reads it only in zip_close, so entries must stay
            // unchanged until then.
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            if (!src) refuse("zip_source_buffer " + e.name);
            index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
            // zip_file_add takes over the source only when it succeeds.
            if (index < 0) zip_source_free(src);
            if (index >= 0 && zip_set_file_compression(za, index, e.method, 0) != 0)
                refuse("zip_set_file_compression " + e.name);
        }
        if (index < 0) refuse("adding " + e.name);
        if (e.attributes &&
            zip_file_set_external_attributes(za, index, 0, e.attributes->first, e.attributes->second) != 0)
            refuse("zip_file_set_external_attributes " + e.name);
    }
    // A failed zip_close leaves za open, so refuse can still discard it.
    if (zip_close(za) != 0) refuse("zip_close " + path);
    return readFile(path);
}

std::string zipBytes(const std::vector<ZipEntry>& entries) {
    ScratchDir dir;
    return makeZip(dir / "archive.zip", entries);
}

}  // namespace testsupport
