#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs the program argv[0] with the rest of argv as its arguments, to its end; returns what it
// wrote to standard output, and its wait status in status when given.
std::string runToEnd(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace testsupport
