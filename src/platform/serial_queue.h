#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// Runs posted tasks one at a time, in the order they were posted, on a thread of its own (a
// std::jthread, asked to stop by stop or the destructor).
class SerialQueue {
public:
    SerialQueue();
    // Unless stop was called already, stops taking tasks and waits up to 10 s for the running one.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

    // True while a task runs or waits.
    bool busy() const;

    // Drops waiting tasks and waits at most limit for the running one. When it does not
    // end in time the thread is left to finish on its own; returns whether it ended. The
    // destructor does not wait again after a stop.
    bool stop(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

}  // namespace platform
