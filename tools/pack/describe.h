#pragma once

#include <string>

#include "args.h"
#include "platform/error.h"

namespace pack {

// A pack folder or option that cannot be described (a missing file, two files of one name, ...).
class DescribeError : public platform::Error {
public:
    using Error::Error;
};

// The description (version 1) of the files below o.dir, as JSON text ending in a line feed,
// in the form the installer decodes. Raises DescribeError.
std::string describe(const DescribeOptions& o);

}  // namespace pack
