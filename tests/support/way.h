#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The two ways cleaning and placement make their changes: plain file operations, or through the
// journal as an installation does. Tests that must end the same either way take it as their
// parameter.
enum class Way { plain, journaled };

// The way's name in the name of a parameterised test.
inline std::string wayName(const ::testing::TestParamInfo<Way>& info) {
    return info.param == Way::plain ? "plain" : "journaled";
}

}  // namespace testsupport
