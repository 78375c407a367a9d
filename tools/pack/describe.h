#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "args.h"
#include "platform/error.h"

namespace pack {

// A pack folder or option that cannot be described (a missing file, two files of one name, ...).
class DescribeError : public platform::Error {
public:
    using Error::Error;
};

// A description and what the author should hear about it.
struct Described {
    std::string text;    // JSON ending in a line feed, in the form the installer decodes
    size_t items = 0;    // the Forge installer included
    uint64_t bytes = 0;  // what a player downloads
    // Lines about what the installer accepts but hurts players (see lint.h), and linked folders
    // that were not described.
    std::vector<std::string> warnings;
    // Files below the folder that look like private keys and were left out.
    std::vector<std::string> keysLeftOut;
    // The size of each item's file, by the item's name.
    std::map<std::string, uint64_t> sizes;
    // The private key's file to sign with: --sign, else the project file's "sign-key".
    std::string signKey;
};

// The description (version 1) of the files below o.dir, with the pack project file there read
// first (withProjectFile). Left out: hidden files, the project file, the credits file, the
// description (installer.json, or the output) and every signature (.sig), editor backups (~),
// what a leave-out pattern names, and files that look like private keys (*.pem, *.key, or PEM
// text of a private key). A link that leads out of the folder is refused; a linked folder is
// reported, not described. Raises DescribeError.
Described describePack(const DescribeOptions& o);

// The text of describePack.
std::string describe(const DescribeOptions& o);

}  // namespace pack
