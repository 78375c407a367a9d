#pragma once

#include <functional>
#include <string>

namespace testsupport {

// The unprivileged user and group that tests drop to (CI runs as root, which no
// permission check stops).
constexpr unsigned nobodyId = 65534;

// Runs fn in a forked child that first drops to nobodyId (when running as root) and
// returns the text fn returned; a failure of the child itself is returned as
// "child: ..." text so that the test shows it.
std::string runUnprivileged(const std::function<std::string()>& fn);

// Hands path and everything below it to nobodyId, without following links.
void chownToNobody(const std::string& path);

}  // namespace testsupport
