#pragma once

#include <string>
#include <string_view>

namespace platform {

// Lexically cleans a slash-separated path: no doubled or trailing separators,
// no "." components, ".." resolved where it can be; an empty path becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);

// The folder holding a path ("a/b" -> "a", "b" -> ".").
std::string parentPath(std::string_view path);

// The last component of a path ("a/b" -> "b", "b" -> "b").
std::string baseName(std::string_view path);

// Whether path lies strictly below base, both clean paths ("a/b" is below "a", "ab" is not).
bool isWithin(std::string_view base, std::string_view path);

// Joins a name that comes from outside (a description, an archive) onto base, refusing one
// that holds a NUL byte, is absolute or climbs out of base through "..". A name that cleans to
// "." ("", "a/..") stands for base itself. `what` names the value in the failure, for example
// "target" or "zip entry".
std::string joinWithin(std::string_view base, std::string_view name, std::string_view what);

// Like joinWithin, for a name that must lie strictly inside base (a file's name): one that
// stands for base itself is refused too.
std::string joinBelow(std::string_view base, std::string_view name, std::string_view what);

}  // namespace platform
