#pragma once

#include <exception>
#include <string>

namespace testsupport {

// The message of the E that work throws, or "" when it throws nothing. A failure of another type
// is not caught here: the test reports it as unexpected.
template <typename E = std::exception, typename Work>
std::string failureOf(Work&& work) {
    try {
        work();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

}  // namespace testsupport
