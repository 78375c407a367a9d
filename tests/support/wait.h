#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// How long a test waits for something that happens within milliseconds on an idle machine: long
// enough for a sanitizer build on cores that are busy with other work.
inline constexpr std::chrono::milliseconds waitLimit{std::chrono::seconds(60)};

// Checks done until it holds or limit has passed, running idle between checks (a short sleep when
// empty); returns done(), so that a caller can assert on it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = waitLimit,
               const std::function<void()>& idle = {});

}  // namespace testsupport
