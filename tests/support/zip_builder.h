#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One entry of an archive that a test builds; {"name", "data"} is a deflated file.
struct ZipEntry {
    ZipEntry(std::string name, std::string data, int method = ZIP_CM_DEFLATE)
        : name(std::move(name)), data(std::move(data)), method(method) {}

    std::string name;
    std::string data;
    int method = ZIP_CM_DEFLATE;
    // Creating system and external attributes; libzip's defaults when unset.
    std::optional<std::pair<uint8_t, uint32_t>> attributes;
    bool dir = false;  // added with zip_dir_add

    ZipEntry& with(uint8_t opsys, uint32_t attrs) {
        attributes = {{opsys, attrs}};
        return *this;
    }
};

ZipEntry zipFile(std::string name, std::string data, int method = ZIP_CM_DEFLATE);
ZipEntry zipFolder(std::string name);

// Writes the archive with libzip, names stored byte for byte, and returns its bytes; throws
// std::runtime_error when libzip refuses.
std::string makeZip(const std::string& path, const std::vector<ZipEntry>& entries);
// The bytes of such an archive, built in a scratch folder.
std::string zipBytes(const std::vector<ZipEntry>& entries);

}  // namespace testsupport
