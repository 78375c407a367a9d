#pragma once

#include <optional>
#include <string>

#include "engine/recovery.h"

namespace installer {

// What the start found before the window opened.
struct StartState {
    bool alreadyRunning = false;  // another installer holds the lock: this one changes nothing
    Recovery recovery;            // what became of an earlier installation's journal
};

// Where Continue fetches the description from, and the key its signature must verify with.
struct DescriptionSource {
    std::string url;
    std::string publicKey;
};
// Unset (as the program starts): the built-in resourceDescriptionURL and packPublicKey. The
// widget tests point the window at a server of their own.
extern std::optional<DescriptionSource> descriptionSource;

// Opens the installer window and runs the toolkit's loop until the application quits.
// se: whether crash reports can be sent. Raises when no graphical display can be opened.
void Main(bool se, const StartState& start = {});

}  // namespace installer
