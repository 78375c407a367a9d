#pragma once

#include <string>

#include "engine/resources.h"

namespace installer {

// Places one cached item in the game folder: unpacked when UnZip, copied otherwise.
void execute(const resource& res);

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay.
void unzip(const std::string& from, const std::string& to, int fromFd = -1);

}  // namespace installer
