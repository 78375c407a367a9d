#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace installer {

// The description is not well-formed JSON ("unexpected end of JSON input", "invalid character ...").
class JsonSyntaxError : public platform::Error {
public:
    using Error::Error;
};

// A value of the wrong JSON kind for its field ("json: cannot unmarshal ...").
class JsonTypeError : public platform::Error {
public:
    using Error::Error;
};

// The description is meant for another version of the installer.
class DescriptionVersionError : public platform::Error {
public:
    using Error::Error;
};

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

// Where the pack's description lives; fixed when the program is built.
extern std::string resourceDescriptionURL;

// The description of this run, written once by fetch.
extern description resourceDescription;

// Decodes a description document; raises on malformed JSON or a type mismatch
// (the first mismatch, after the rest was decoded). Does not check the version.
description decodeDescription(const std::string& text);

// Downloads and decodes the description into resourceDescription and checks its version.
void fetch();

}  // namespace installer
