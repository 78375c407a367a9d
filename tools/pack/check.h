#pragma once

#include <string>
#include <vector>

#include "engine/resources.h"
#include "progress.h"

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
    Cell signature;  // Skip when no public key was given
    std::vector<Row> rows;
    // Lines about what the installer accepts but hurts players (see lint.h), and hints drawn from
    // the answers, such as every item answering 404.
    std::vector<std::string> warnings;
    // One line per failed cell (and for a wrong version), "ITEM: COLUMN: reason".
    std::vector<std::string> faults() const;
    bool ok() const { return faults().empty(); }
    // No fault, and with strict no warning either.
    bool passes(bool strict) const { return ok() && (!strict || warnings.empty()); }
};

// Reads a description from an http(s) address or a file with the installer's decoder and its
// bounds (size, nesting, list lengths). Raises on a failed read, a passed bound or malformed
// JSON; the version is left to check.
installer::description loadDescription(const std::string& source);

// The bytes of a description at an http(s) address or in a file, as the installer receives them;
// raises DescriptionLimitError, as the installer does, once they pass its size bound.
std::string loadDescriptionText(const std::string& source,
                                size_t sizeLimit = installer::descriptionSizeLimit);

// The signature of the description text read from source, verified with publicKey (see
// verifyDescription): ok, or failed with the installer's own text.
Cell checkSignature(const std::string& source, const std::string& text, const std::string& publicKey);

// Checks every item of d: downloads it into a fresh scratch folder with the installer's download
// (the installer's folders point there for the run and are restored afterwards) and inspects the
// result, and adds the warnings of lint.h. Nothing is written outside the scratch folder, which is
// deleted at the end. progress may be null.
// source: where the description was read from; when an address, an item outside its folder
// that changed is one to add again rather than upload again.
Report check(const installer::description& d, Progress* progress, const std::string& source = "");

// The table and the list of faults, as `check` prints them.
std::string formatReport(const Report& r);

}  // namespace pack
