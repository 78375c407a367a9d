#pragma once

#include <exception>
#include <string>
#include <vector>

namespace installer {

// What the screens say of a failure, in the player's language.
struct FailureLines {
    std::string message;             // the failure's own one-line message
    std::vector<std::string> lines;  // below it: what happened in plain words, what to do
    std::string state;               // what became of the game folder; "" before Install
    bool tryAgain = false;           // trying again may help
    std::exception_ptr cause;        // the failure itself, for a crash report
};

// The lines for failure: a failure of Install is looked through (to what it wraps) for what
// it means, and says what became of the game folder; Try again is not offered where the game
// folder could not be put back.
FailureLines failureLines(std::exception_ptr failure);

}  // namespace installer
