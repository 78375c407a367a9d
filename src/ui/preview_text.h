#pragma once

// The lines of the credits screen that say what Install will take from the game folder.

#include <cstddef>
#include <string>

#include "engine/clean.h"

namespace installer {

// Counting stops above this many entries: the screen then says "more than" it.
constexpr size_t previewCap = 100000;

struct PreviewText {
    // What Install does to the game folder, in one sentence.
    std::string summary;
    // The player's own data that goes, with the warning's prefix; empty when none does.
    std::string warning;
};

// The lines in the current language, for the box ticked (intoBackup) or cleared; cap is the one the
// preview was counted with.
PreviewText previewText(const CleanPreview& preview, bool intoBackup, size_t cap = previewCap);

// The lines for a preview that could not be worked out (why: the failure's message).
PreviewText previewFailedText(const std::string& why);

}  // namespace installer
