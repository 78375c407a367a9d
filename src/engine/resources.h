#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/description.h"
#include "engine/description_json.h"
#include "platform/error.h"
#include "platform/retry.h"

namespace installer {

// The description is meant for another version of the installer.
class DescriptionVersionError : public platform::Error {
public:
    using Error::Error;
};

// The description names cache files that cannot be told apart: two different items under one
// name.
class DescriptionNameError : public platform::Error {
public:
    using Error::Error;
};

// Bound of a description's size after any content decoding; a pack needs a tiny part of it.
constexpr size_t descriptionSizeLimit = size_t{64} << 20;

// Where the pack's description lives; fixed when the program is built.
extern const std::string resourceDescriptionURL;

// Refuses (DescriptionNameError) items whose names, cleaned as their cache paths are, would mix
// up files in the cache folder: two items under one name that differ in URL or Checksum (the
// same file placed twice, with another Target or UnZip, is fine). For a description the Forge
// item counts too, as it is downloaded into the same folder; the Java item, never downloaded,
// does not. Names that stand for no file there ("", "a/..") or lead out of it are left to the
// cache path, which refuses them. No name is kept back for the installer: its own files are in
// the state folder, which no item's name reaches.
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
