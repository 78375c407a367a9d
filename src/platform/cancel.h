#pragma once

#include <stop_token>

#include "platform/error.h"

namespace platform {

// The failure raised by long steps once the window asked the work to stop.
class Cancelled : public Error {
public:
    Cancelled() : Error("cancelled") {}
};

// One process-wide flag: set by the window when the player closes it during work,
// checked by HTTP transfers, the Forge wait, and between items and cleaning visits.
void requestCancel();
bool cancelRequested();
// Raises Cancelled when a cancel was requested.
void throwIfCancelled();
// For tests that run several sequences in one process.
void resetCancel();
// A token that is stopped by requestCancel (the one in force now; resetCancel makes a new one),
// for waits that must end at once on a cancel.
std::stop_token cancelToken();

}  // namespace platform
