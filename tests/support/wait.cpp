/*
 * Polls a condition against the steady clock, which changes to the system time do not disturb.
 */
#include "support/wait.h"

#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& idle) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asked once more, so that a condition met during the last idle counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        if (idle) {
            idle();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

}  // namespace testsupport
