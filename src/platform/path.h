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

// Joins a name that comes from outside (a description, an archive) onto base,
// refusing one that is absolute or climbs out of base through "..".
// `what` names the value in the failure, for example "name" or "zip entry".
std::string joinWithin(std::string_view base, std::string_view name, std::string_view what);

}  // namespace platform
