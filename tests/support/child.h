#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs the program argv[0] with the rest of argv as its arguments, to its end; returns what it
// wrote to standard output (and to standard error too, when withErrors), and its wait status in
// status when given. env, when given, is its whole environment ("NAME=value" each) instead of
// this process's.
std::string runToEnd(const std::vector<std::string>& argv, int* status = nullptr,
                     const std::optional<std::vector<std::string>>& env = std::nullopt,
                     bool withErrors = false);

}  // namespace testsupport
