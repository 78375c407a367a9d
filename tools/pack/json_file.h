#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pack {

// A JSON file the author writes (the pack project file, the credits file), read whole. Raises
// DescribeError "WHAT PATH: ..." when it cannot be read or is not JSON; a syntax fault names the
// line and column and hints at the usual slip (a comma after the last entry), never the JSON
// library's own codes.
nlohmann::ordered_json readJsonFile(const std::string& path, const std::string& what);

}  // namespace pack
