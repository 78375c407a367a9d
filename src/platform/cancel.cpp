#include "platform/cancel.h"

namespace platform {

const char* Cancelled::what() const noexcept { return "cancelled"; }

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace platform
