#pragma once

#include <cstdint>
#include <string>

namespace installer {

// Bytes as people read them, with the current language's decimal point: megabytes or gigabytes
// with one decimal ("1.7 MB", "2,3 GB"); under 0.1 MB kilobytes, whole from 10 kB ("46 kB"), with
// one decimal below ("0.3 kB": never zero for a size that is not), and "0 kB" for nothing.
std::string sizeText(uint64_t bytes);

}  // namespace installer
