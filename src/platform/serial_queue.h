#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// Runs posted tasks one at a time, in the order they were posted, on a thread of its own.
class SerialQueue {
public:
    SerialQueue();
    // Stops taking tasks and waits for the running one (see stop).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

    // True while a task runs or waits.
    bool busy() const;

    // Drops waiting tasks and waits at most limit for the running one. When it does not
    // end in time the thread is left to finish on its own; returns whether it ended.
    bool stop(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
