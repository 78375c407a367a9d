#include "platform/cancel.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> cancelFlag{false};
}

void requestCancel() { cancelFlag.store(true); }
bool cancelRequested() { return cancelFlag.load(); }
void throwIfCancelled() {
    if (cancelFlag.load()) throw Cancelled();
}
void resetCancel() { cancelFlag.store(false); }

}  // namespace platform
