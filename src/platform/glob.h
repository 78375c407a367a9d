#pragma once

#include <string_view>

namespace platform {

// Matches the whole name against a glob pattern: "*" and "?" never match "/",
// "[...]" sets (ranges, "^" negation) may, "\" escapes. Raises Error("syntax error in pattern")
// when the match reaches a malformed part of the pattern.
bool globMatch(std::string_view pattern, std::string_view name);

}  // namespace platform
