#pragma once

#include <string>

namespace platform {

// The value of the environment variable name; empty when it is unset.
std::string getEnv(const char* name);

}  // namespace platform
