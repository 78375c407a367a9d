/*
 * Keeps per-item byte counts and one running total behind a mutex, and turns them into a single
 * status for display. Transfers report through begin, sized, received and finished, while reading
 * samples the total at each moving poll and derives speed from those samples, so its result
 * depends on earlier polls.
 */
#include "engine/transfer_meter.h"

#include <algorithm>

namespace installer {

namespace {
constexpr auto waitingAfter = std::chrono::seconds(5);
constexpr auto speedWindow = std::chrono::seconds(3);
}  // namespace

TransferMeter::TransferMeter(std::vector<std::string> names)
    : names_(std::move(names)), items_(names_.size()) {}

void TransferMeter::begin(size_t i, bool retry, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (i >= items_.size()) return;
    Item& item = items_[i];
    // Must precede the reset below: total_ stays the sum of the items' received bytes only if the
    // old attempt's count is still there to subtract. The reset also forgets the size, so sized
    // has to follow begin.
    total_ -= item.received;
    item = Item{true, retry, false, 0, std::nullopt};
    lastActivity_ = now;
}

void TransferMeter::sized(size_t i, uint64_t size) {
    std::lock_guard lock(mutex_);
    if (i < items_.size()) items_[i].size = size;
}

void TransferMeter::received(size_t i, uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (i >= items_.size()) return;
    items_[i].received += bytes;
    items_[i].retry = false;
    total_ += bytes;
    lastActivity_ = now;
}

void TransferMeter::finished(size_t i) {
    std::lock_guard lock(mutex_);
    if (i < items_.size()) items_[i].done = true;
}

MeterReading TransferMeter::reading(Clock::time_point now) {
    using Kind = MeterReading::Kind;
    std::lock_guard lock(mutex_);
    std::optional<size_t> first;  // the first item under way
    bool allSized = true;
    uint64_t expected = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        // A finished item counts by what it received, so it needs no size.
        if (item.done) {
            expected += item.received;
            continue;
        }
        if (item.begun && !first) first = i;
        if (item.retry) return {Kind::retrying, names_[i], 0, 0, 0, false, 0, std::nullopt};
        if (!item.begun || !item.size) allSized = false;
        if (item.size) expected += std::max(*item.size, item.received);
    }
    if (!first) return {};
    if (now - lastActivity_ >= waitingAfter) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastActivity_).count();
        return {Kind::waiting, names_[*first], seconds, 0, 0, false, 0, std::nullopt};
    }
    // The front sample becomes the newest one at least 3 s old: polled at 0, 1, 2, 3 and 4 s, the
    // last poll drops 0 and measures from 1.
    samples_.emplace_back(now, total_);
    while (samples_.size() > 1 && now - samples_[1].first >= speedWindow) samples_.pop_front();
    double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    // A total that went down (an attempt dropped its bytes) gives no speed until it grows again.
    double speed = seconds > 0.2 && total_ >= samples_.front().second
                       ? static_cast<double>(total_ - samples_.front().second) / seconds
                       : 0;
    MeterReading out{Kind::moving, "", 0, total_, expected, allSized, static_cast<uint64_t>(speed),
                     std::nullopt};
    // Adding 0.5 rounds to the nearest second: 600 bytes left at 250 a second is 2.4, shown as 2.
    if (speed > 0 && allSized && expected > total_)
        out.secondsLeft = static_cast<long long>(static_cast<double>(expected - total_) / speed + 0.5);
    return out;
}

}  // namespace installer
