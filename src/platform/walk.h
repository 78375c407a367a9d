#pragma once

#include <functional>
#include <string>

#include "platform/error.h"

namespace platform {

// Called for each entry with its path and the failure met in reaching it (or null).
// A failure the visitor raises stops the walk and travels to walk's caller.
using WalkVisitor = std::function<void(const std::string& path, const FsError* error)>;

// root itself, or, when root is a symbolic link, the path of what it names with every link on
// the way resolved. A link that leads nowhere comes back unchanged (walk then reports why).
std::string followRoot(const std::string& root);

// Visits root, then depth first every entry below it, parents before their contents,
// names in ascending byte order. A root that is a symbolic link is walked as what it names:
// the visits are of followRoot(root) and the paths below it, and a link that leads nowhere
// is one visit of root with the error ("stat ROOT: reason"). Links below the root are
// visited, never followed. A folder's names are read before the folder is handed to the visitor.
void walk(const std::string& root, const WalkVisitor& visit);

}  // namespace platform
