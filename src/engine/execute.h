#pragma once

#include <stop_token>
#include <string>

#include "engine/resources.h"

namespace installer {

class Journal;

// Places one cached item in the game folder: unpacked when UnZip, copied otherwise. A stop
// requested through stop ends the work between chunks with Cancelled. With a journal each
// file is written under a temporary name and renamed into place, and every change is
// recorded first.
void execute(const resource& res, Journal* journal = nullptr, const std::stop_token& stop = {});

// Unpacks the archive at from into the folder to. fromFd is an open descriptor of from,
// or -1 to open it here. Raises on the first failure; entries already written stay
// (with a journal: until it is undone). No entry gets more bytes than the archive declares.
void unzip(const std::string& from, const std::string& to, int fromFd = -1, Journal* journal = nullptr,
           const std::stop_token& stop = {});

}  // namespace installer
