#pragma once

#include <cstddef>
#include <string>

#include "engine/description.h"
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

// The description passes a bound that keeps its reading within memory: its size, the depth to
// which its arrays and objects nest, or the length of one of its lists.
class DescriptionLimitError : public platform::Error {
public:
    using Error::Error;
};

// How deep arrays and objects nest in a description; a pack needs a tiny part of it.
constexpr size_t descriptionDepthLimit = 512;
// Bound of each decoded list (resources, remove, ignore), so that the records decoded from a
// document of many tiny elements stay within memory.
constexpr size_t descriptionListLimit = 10000;

// Decodes a description document; raises on malformed JSON, on nesting deeper than
// descriptionDepthLimit, on a list longer than descriptionListLimit, or on a type mismatch (the first
// mismatch, after the rest was decoded). In strings, malformed UTF-8 and unpaired surrogate escapes read as
// U+FFFD. Does not check the version.
description decodeDescription(const std::string& text);

}  // namespace installer
