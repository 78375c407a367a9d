#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// What the item downloads are doing, as the window's line below the progress bar words it.
struct MeterReading {
    enum class Kind {
        none,      // no transfer began yet, or all are done
        retrying,  // a retry's attempt of item has received nothing yet
        waiting,   // nothing arrived for 5 s (waited seconds); item is the first under way
        moving,    // bytes arrive: received (of expected when sized), speed and time left
    };
    Kind kind = Kind::none;
    std::string item;
    long long waited = 0;
    uint64_t received = 0, expected = 0;
    bool sized = false;  // every item's size is known: expected holds
    uint64_t speed = 0;  // bytes a second over the last seconds; 0: not known
    std::optional<long long> secondsLeft;
};

// What the item downloads have received, told by the transfers as bytes arrive, and read by the
// window about once a second for the line below the progress bar: bytes of the total, speed and
// time left; the item waited for once nothing arrived for 5 s; the item tried again while a
// retry's attempt has received nothing yet. Any thread.
class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;

    // The items' names, in the description's order.
    explicit TransferMeter(std::vector<std::string> names);

    // An attempt of item i begins; retry: it follows one that failed. Its bytes so far are dropped.
    void begin(size_t i, bool retry, Clock::time_point now = Clock::now());
    // The response's body of item i holds size bytes (its Content-Length).
    void sized(size_t i, uint64_t size);
    void received(size_t i, uint64_t bytes, Clock::time_point now = Clock::now());
    // Item i is in the cache and verified.
    void finished(size_t i);

    // What the downloads are doing now.
    MeterReading reading(Clock::time_point now = Clock::now());

private:
    struct Item {
        bool begun = false, retry = false, done = false;
        uint64_t received = 0;
        std::optional<uint64_t> size;
    };

    std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<Item> items_;
    uint64_t total_ = 0;  // received, over every item's current attempt
    Clock::time_point lastActivity_{};
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;  // total_ as reading saw it
};

}  // namespace installer
