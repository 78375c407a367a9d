#pragma once

#include <string>
#include <string_view>
#include <vector>

// Byte-wise text helpers in the "C" locale: ASCII letters only change case, and blanks are what
// std::isspace calls blank (space, tab, line breaks, vertical tab, form feed).
namespace platform::text {

// s without its leading and trailing blanks.
std::string_view trim(std::string_view s);

// s with its ASCII letters in lower case.
std::string lower(std::string_view s);

// True when a and b differ at most in the case of their ASCII letters.
bool equalsNoCase(std::string_view a, std::string_view b);

// The fields between separators, empty ones included: "a,,b" gives "a", "", "b"; "" gives one "".
std::vector<std::string> split(std::string_view s, char separator);

}  // namespace platform::text
