#pragma once

#include <string>
#include <vector>

#include "progress.h"
#include "engine/resources.h"

namespace pack {

// One check of one item: passed, failed (with the reason), or not applicable / not reached.
struct Cell {
    enum State { Skip, Ok, Fail } state = Skip;
    std::string detail;  // why it failed
};

struct Row {
    std::string item;  // the item's name; the Forge installer's row starts with "forge: "
    Cell reachable, checksum, archive, paths, forge;
};

struct Report {
    long long version = 0;
    std::vector<Row> rows;
    // One line per failed cell (and for a wrong version), "ITEM: COLUMN: reason".
    std::vector<std::string> faults() const;
    bool ok() const { return faults().empty(); }
};

// Reads a description from an http(s) address or a file with the installer's decoder.
// Raises on a failed read or malformed JSON; the version is left to check.
installer::description loadDescription(const std::string& source);

// Checks every item of d: downloads it into a fresh scratch folder with the installer's download
// (the installer's folders point there for the run and are restored afterwards) and inspects the
// result. Nothing is written outside the scratch folder, which is deleted at the end.
// progress may be null.
Report check(const installer::description& d, Progress* progress);

// The table and the list of faults, as `check` prints them.
std::string formatReport(const Report& r);

}  // namespace pack
