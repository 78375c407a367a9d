#pragma once

#include <exception>
#include <stop_token>

namespace platform {

// How work ends once its owner asked it to stop (the window, when the player closes it). It is
// not a failure: it derives from neither Error nor std::runtime_error, so no handler of failures
// takes it for one, and the window drops it instead of showing it.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// Raises Cancelled once a stop was requested through stop. A default token never asks.
void throwIfStopped(const std::stop_token& stop);

}  // namespace platform
