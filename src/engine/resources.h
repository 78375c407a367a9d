#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/retry.h"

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

// The description passes a bound that keeps its reading within memory: its size, the depth to
// which its arrays and objects nest, or the length of one of its lists.
class DescriptionLimitError : public platform::Error {
public:
    using Error::Error;
};

// The description is meant for another version of the installer.
class DescriptionVersionError : public platform::Error {
public:
    using Error::Error;
};

// The description names cache files that cannot be told apart: two different items under one
// name, or a name of the installer's own files in the cache folder.
class DescriptionNameError : public platform::Error {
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

// Bounds of a description: its size after any content decoding, and how deep arrays and
// objects nest. A pack needs a tiny part of either.
constexpr size_t descriptionSizeLimit = size_t{64} << 20;
constexpr size_t descriptionDepthLimit = 512;
// Bound of each decoded list (resources, remove, ignore), so that the records decoded from a
// document of many tiny elements stay within memory.
constexpr size_t descriptionListLimit = 10000;

// Where the pack's description lives; fixed when the program is built.
extern const std::string resourceDescriptionURL;

// Decodes a description document; raises on malformed JSON, on nesting deeper than
// descriptionDepthLimit, on a list longer than descriptionListLimit, or on a type mismatch (the first
// mismatch, after the rest was decoded). In strings, malformed UTF-8 and unpaired surrogate escapes read as
// U+FFFD. Does not check the version.
description decodeDescription(const std::string& text);

// Refuses (DescriptionNameError) items whose names, cleaned as their cache paths are, would mix
// up files in the cache folder: two items under one name that differ in URL or Checksum (the
// same file placed twice, with another Target or UnZip, is fine), and a name that is the
// installer's own: "install-journal", or one ending in ".pemberoak-partial". For a description
// the Forge item counts too, as it is downloaded into the same folder; the Java item, never
// downloaded, does not. Names that stand for no file there ("", "a/..") or lead out of it are
// left to the cache path, which refuses them.
void checkItemNames(const std::vector<resource>& items);
void checkItemNames(const description& d);

// Downloads the description at url, verifies its signature when publicKey is not empty, and
// returns it decoded once its version and its item names (checkItemNames) are checked.
// A body larger than sizeLimit (after content decoding) is refused as soon as it passes it.
// A stop requested through stop ends the request, or a wait between attempts, with Cancelled.
// Transient failures of the description's request are tried again as retry says; onPause hears
// of each wait. When the last attempt still gets a status that may pass (503, say), that status is
// the failure (http::StatusError), not the decoding of its error page. A failure after an answer
// that was not a success carries that answer (Error::answer).
description fetch(const std::string& url, const std::string& publicKey,
                  size_t sizeLimit = descriptionSizeLimit, const std::stop_token& stop = {},
                  const platform::retry::Policy& retry = {},
                  const platform::retry::PauseCallback& onPause = {});

}  // namespace installer
