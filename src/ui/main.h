#pragma once

#include <string>

#include "engine/recovery.h"

namespace installer {

// What the start found before the window opened.
struct StartState {
    bool alreadyRunning = false;  // another installer holds the lock: this one changes nothing
    Recovery recovery;            // what became of an earlier installation's journal
};

// Opens the installer window and runs the toolkit's loop until the application quits.
// se: whether crash reports can be sent. Raises when no graphical display can be opened.
void Main(bool se, const StartState& start = {});

}  // namespace installer
