/*
 * Wraps getenv so that callers receive a string, never a null pointer.
 */
#include "platform/env.h"

#include <cstdlib>

namespace platform {

std::string getEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace platform
