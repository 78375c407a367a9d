#include "engine/transfer_meter.h"

#include <algorithm>

#include "engine/size_text.h"
#include "i18n/main.h"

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

std::string TransferMeter::line(Clock::time_point now) {
    using i18n::Fill;
    using i18n::Localise;
    std::lock_guard lock(mutex_);
    std::optional<size_t> first;  // the first item under way
    bool allSized = true;
    uint64_t expected = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.done) {
            expected += item.received;
            continue;
        }
        if (item.begun && !first) first = i;
        if (item.retry) return Fill(Localise(i18n::TryingAgain), {names_[i]});
        if (!item.begun || !item.size) allSized = false;
        if (item.size) expected += std::max(*item.size, item.received);
    }
    if (!first) return "";
    if (now - lastActivity_ >= waitingAfter) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastActivity_).count();
        return Fill(Localise(i18n::WaitingForData), {names_[*first], std::to_string(seconds)});
    }
    samples_.emplace_back(now, total_);
    while (samples_.size() > 1 && now - samples_[1].first >= speedWindow) samples_.pop_front();
    double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    // A total that went down (an attempt dropped its bytes) gives no speed until it grows again.
    double speed = seconds > 0.2 && total_ >= samples_.front().second
                       ? static_cast<double>(total_ - samples_.front().second) / seconds
                       : 0;
    std::string text = allSized ? Fill(Localise(i18n::BytesOf), {sizeText(total_), sizeText(expected)})
                                : Fill(Localise(i18n::BytesReceived), {sizeText(total_)});
    if (speed > 0) {
        text += " · " + Fill(Localise(i18n::PerSecond), {sizeText(static_cast<uint64_t>(speed))});
        if (allSized && expected > total_) {
            auto left = static_cast<long long>(static_cast<double>(expected - total_) / speed + 0.5);
            text += " · " + (left > 90 ? Fill(Localise(i18n::MinutesLeft), {std::to_string((left + 30) / 60)})
                                       : Fill(Localise(i18n::SecondsLeft), {std::to_string(left)}));
        }
    }
    return text;
}

}  // namespace installer
