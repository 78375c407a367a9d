#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack {

// The sum of the sizes the servers announce (Content-Length) for the files at urls, asked up to
// six at once; each transfer ends at the response's head, before its body. 0 when a server
// announces no size, answers with a failure, or cannot be reached: the total is then unknown.
uint64_t announcedTotal(const std::vector<std::string>& urls);

// The size each server announces for its file at urls, in their order; none for a server that
// announces no size, answers with a failure, or cannot be reached.
std::vector<std::optional<uint64_t>> announcedSizeEach(const std::vector<std::string>& urls);

}  // namespace pack
