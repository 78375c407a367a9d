#pragma once

#include <string>

namespace pack {

// Writes text to path through a new temporary file beside it (created exclusively, so a link
// planted under its name is never followed) that is renamed into place: a reader sees the old
// file or the new one, never half of one, and a link at path itself is replaced, not written
// through. The file gets mode 0644. Raises platform::FsError.
void writeFileReplacing(const std::string& path, const std::string& text);

}  // namespace pack
