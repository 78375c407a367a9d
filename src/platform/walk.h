#pragma once

#include <functional>
#include <string>

#include "platform/error.h"

namespace platform {

// Called for each entry with its path and the failure met in reaching it (or null).
// A failure the visitor raises stops the walk and travels to walk's caller.
using WalkVisitor = std::function<void(const std::string& path, const FsError* error)>;

// Visits root, then depth first every entry below it, parents before their contents,
// names in ascending byte order; links are visited, never followed. A folder's names are
// read before the folder is handed to the visitor.
void walk(const std::string& root, const WalkVisitor& visit);

}  // namespace platform
