#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace pack {

// A file of the pack that lives on another server (a mod on its author's download site), as `add`
// recorded it in the project file: players fetch it from url, and its bytes must still be these.
struct HostedFile {
    std::string url;
    uint64_t size = 0;
    std::string sha256;
};

// The project file's "hosted" object: path below the game folder -> {"url", "size", "sha256"}.
// Raises DescribeError, naming file, for anything else.
std::map<std::string, HostedFile> readHosted(const nlohmann::ordered_json& doc, const std::string& file);

// What an address serves now: its size and SHA-256. Raises the transfer's failure, and Error for
// an answer other than success.
HostedFile fetchHosted(const std::string& url);

// The fault of a hosted file whose server now serves other bytes than were recorded; empty when
// they are the same.
std::string hostedMismatch(const std::string& rel, const HostedFile& recorded, const HostedFile& now);

}  // namespace pack
