#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Every entry below a folder by its path relative to it: "dir", "file:<content>" or
// "link:<target>".
using Tree = std::map<std::string, std::string>;

// The tree below root. A missing root is an empty tree; a root that is a link is followed,
// links below it are not.
Tree snapshot(const std::string& root);

// The paths below root (followed when it is a link) whose names begin with ".pemberoak-": what
// a journaled run writes or holds under a name of its own. Nothing is opened but folders.
std::vector<std::string> pemberoakEntries(const std::string& root);

}  // namespace testsupport
