#pragma once

#include <string>

namespace platform {

// Copies the entry at from, with everything below it, to the new path to (which must not
// exist), as `cp -a` does within our reach: folders, files with their contents, symbolic links
// as links; modes and modification times kept, owners kept where the system lets us.
// Nothing at from is changed. Nothing stops it half-way: undoing relies on it. Fails with the failed
// operation's "op PATH: reason".
void copyTree(const std::string& from, const std::string& to);

}  // namespace platform
