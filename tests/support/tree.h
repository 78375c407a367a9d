#pragma once

#include <map>
#include <string>

namespace testsupport {

// Every entry below a folder by its path relative to it: "dir", "file:<content>" or
// "link:<target>".
using Tree = std::map<std::string, std::string>;

// The tree below root. A missing root is an empty tree; a root that is a link is followed,
// links below it are not.
Tree snapshot(const std::string& root);

}  // namespace testsupport
