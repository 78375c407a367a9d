#pragma once

#include <stop_token>
#include <string>

#include "engine/resources.h"

namespace installer {

// Places one cached item in the game folder: unpacked when UnZip, copied otherwise. A stop
// requested through stop ends the work between chunks with Cancelled.
void execute(const resource& res, const std::stop_token& stop = {});

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay.
void unzip(const std::string& from, const std::string& to, int fromFd = -1, const std::stop_token& stop = {});

}  // namespace installer
