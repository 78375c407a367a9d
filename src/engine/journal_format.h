#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/journal_kinds.h"

// The install journal's text: one change per line, "op<TAB>arg<TAB>...<TAB>sum<LF>", where sum is
// the first 16 hexadecimal digits of the SHA-256 of everything before it on the line. A line cut
// short (a crash while writing it) has no line feed; a line whose sum does not match was torn or
// edited. Tabs, line feeds and "%" in arguments are escaped as %09, %0A and %25.
namespace installer::journal {

constexpr int formatVersion = 2;

// The journal file's name in the installer's state folder.
constexpr const char* fileName = "install-journal";

struct Record {
    Kind kind = Kind::header;
    std::vector<std::string> args;
};

// One whole line for the record, its sum included.
std::string encodeRecord(const Record& record);
// One whole line of any name and fields (tests write records the installer never would with it).
std::string encodeLine(std::string_view name, const std::vector<std::string>& args);

struct Parsed {
    std::vector<Record> records;  // the whole lines, in order, each with a matching sum
    bool torn = false;            // the text ends in a line without its line feed
    size_t length = 0;            // bytes of the whole, good lines at the start
    std::string damage;           // empty, or why the first bad whole line is bad ("line 3: ...")
};

// Reads journal text; never raises. A whole line that is bad stops the reading: its records
// and any after it are not in records, and damage says why.
Parsed parse(std::string_view text);

}  // namespace installer::journal
