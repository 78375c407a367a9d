/*
 * Holds one cancel request in two forms: a flag that running work polls and a stop token that ends
 * waits.
 */
#include "platform/cancel.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {
std::atomic<bool> cancelFlag{false};
std::mutex sourceMutex;
std::stop_source source;
}  // namespace

void requestCancel() {
    // Flag first: a wait ended by the token then already finds cancelRequested() true.
    cancelFlag.store(true);
    std::lock_guard lock(sourceMutex);
    source.request_stop();
}
bool cancelRequested() { return cancelFlag.load(); }
void throwIfCancelled() {
    if (cancelFlag.load()) throw Cancelled();
}
void resetCancel() {
    std::lock_guard lock(sourceMutex);
    cancelFlag.store(false);
    source = std::stop_source();
}
std::stop_token cancelToken() {
    std::lock_guard lock(sourceMutex);
    return source.get_token();
}

}  // namespace platform
