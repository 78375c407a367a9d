#pragma once

#include <map>
#include <string>
#include <vector>

#include "args.h"

namespace pack {

struct PackFile {
    std::string rel;  // path below the pack folder, "/"-separated
    std::string name;
    std::string target;  // the folder that holds it below the pack folder ("." at the top)
};

// The files of a pack folder that become items, and what was left out that the author must hear of.
struct PackListing {
    std::map<std::string, PackFile> files;   // by rel
    std::vector<std::string> keys;           // rel of files that look like private keys
    std::vector<std::string> linkedFolders;  // rel of links to folders inside the pack folder
};

// Lists the regular files below o.dir that describe publishes (see describePack for what is left
// out). Links to files inside the folder count as those files; a link that leads outside it, or
// nowhere, is refused with DescribeError.
PackListing listPackFiles(const DescribeOptions& o);

}  // namespace pack
