#pragma once

#include "args.h"

namespace pack {

// The options for describing o.dir: what the pack project file there (projectFileName) says,
// with the command line's options over it. A value given on the command line replaces the
// file's; a list given there (--remove, --ignore, --leave-out) replaces the file's list; maps
// (--unzip) are merged, the command line winning per file. The file's paths (credits) are
// relative to the pack folder. Without a project file, o comes back unchanged. Raises
// DescribeError for a file that is not a project file (unknown keys, wrong kinds of values).
DescribeOptions withProjectFile(const DescribeOptions& o);

}  // namespace pack
