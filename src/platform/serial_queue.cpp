#include "platform/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // a task is being run
    bool stopping = false;
    bool finished = false;  // the thread has left its loop
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
    // The thread holds the state too, so that a thread left behind by stop never outlives it.
    std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->stopping) break;
            std::function<void()> task = std::move(state->tasks.front());
            state->tasks.pop_front();
            state->running = true;
            lock.unlock();
            task();  // tasks catch their own failures
            task = nullptr;
            lock.lock();
            state->running = false;
            state->changed.notify_all();
        }
        state->finished = true;
        state->changed.notify_all();
    }).detach();
}

SerialQueue::~SerialQueue() {
    // After an explicit stop, its limit was the whole wait: a task that outlived it is left
    // to finish on its own rather than waited for a second time.
    bool stopped;
    {
        std::lock_guard lock(state_->mutex);
        stopped = state_->stopping;
    }
    if (!stopped) stop(std::chrono::seconds(10));
}

void SerialQueue::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
    state_->changed.notify_all();
}

bool SerialQueue::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running || !state_->tasks.empty();
}

bool SerialQueue::stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
    state_->changed.notify_all();
    return state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
}

}  // namespace platform
