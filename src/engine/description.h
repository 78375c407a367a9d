#pragma once

#include <optional>
#include <string>
#include <vector>

namespace installer {

// The pack's description as records: what the JSON document holds (see decodeDescription),
// field by field.

struct credits {
    std::string Name;
    std::string Version;
    std::string Author;
    std::string Website;
};

struct resource {
    std::string URL;
    std::string Name;
    std::string Checksum;
    std::string Target;
    bool UnZip = false;
    std::optional<credits> Credits;
};

struct description {
    long long Version = 0;
    std::vector<resource> Resources;
    resource Forge;
    resource Java;
    std::vector<std::string> Remove;
    std::vector<std::string> Ignore;
};

constexpr long long resourceDescriptionVersion = 1;

}  // namespace installer
