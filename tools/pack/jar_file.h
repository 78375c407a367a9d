// A jar (a ZIP archive) opened for reading a few small text entries: an installer profile, a
// mod's metadata, its manifest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/zip.h"

namespace pack {

class JarFile {
public:
    // Raises the file's and the archive's failures ("zip: not a valid zip file").
    explicit JarFile(const std::string& path);

    // The entry's text, or nothing when the jar has no such file. Raises platform::Error for an
    // entry over limit bytes (a hostile jar must not fill memory) and for a damaged one.
    std::optional<std::string> read(const std::string& name, size_t limit);

private:
    platform::fs::File file_;
    platform::zip::Archive archive_;
};

}  // namespace pack
