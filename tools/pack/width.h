#pragma once

#include <cstddef>
#include <string>

namespace pack {

// The columns a UTF-8 text takes on a terminal: one per character, none for combining marks,
// two for wide (East Asian) characters. Bytes that are not UTF-8 count one column each.
size_t displayWidth(const std::string& text);

}  // namespace pack
