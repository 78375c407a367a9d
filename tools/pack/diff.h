#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/resources.h"

namespace pack {

// The size of an item's file, when it is known (a local file, or what its server announces).
using SizeOf = std::function<std::optional<uint64_t>(const installer::resource&)>;

// What players get from newer over older, one change a line: the Forge and Java entries, items
// added, removed and changed (with sizes where known), Remove and Ignore patterns added and
// dropped, then which of these put players' files into their backup (deleted, when a player
// clears the backup box) and which leave old files in players' folders. Items are matched by
// name, the installer's cache key; an item gone and one new that are the same mod (by the name
// their credits give, else by the file name without its version, in the same folder) are one
// "updated" line with both versions and sizes. "no changes for players\n" when there are none.
std::string diffDescriptions(const installer::description& older, const installer::description& newer,
                             const SizeOf& oldSize, const SizeOf& newSize);

// Sizes as the items' servers announce them (Content-Length), asked once per address.
SizeOf announcedSizes(const installer::description& a, const installer::description& b);

}  // namespace pack
