#include "platform/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/run_log.h"

namespace platform {

namespace {

// Tasks catch their own failures; one that still escapes is written to the log, never let out of
// the thread (which would end the process), and the next task runs as usual.
void runTask(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (...) {
        std::string what = "Unknown Error";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        try {
            runlog::write("a task of the window ended with a failure it did not handle: " + what, true);
        } catch (...) {
        }
    }
}

}  // namespace

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::function<void()>> tasks;
    bool running = false;   // a task is being run
    bool finished = false;  // the thread has left its loop
};

SerialQueue::SerialQueue()
    : state_(std::make_shared<State>()),
      // The thread holds the state too, so that a thread left behind by stop never outlives it.
      thread_([state = state_](std::stop_token stop) {
          std::unique_lock lock(state->mutex);
          for (;;) {
              if (!state->changed.wait(lock, stop, [&] { return !state->tasks.empty(); })) break;
              std::function<void()> task = std::move(state->tasks.front());
              state->tasks.pop_front();
              state->running = true;
              lock.unlock();
              runTask(task);
              task = nullptr;
              lock.lock();
              state->running = false;
              state->changed.notify_all();
          }
          state->finished = true;
          state->changed.notify_all();
      }) {}

SerialQueue::~SerialQueue() {
    // After an explicit stop, its limit was the whole wait: a task that outlived it is left
    // to finish on its own rather than waited for a second time.
    if (!thread_.get_stop_token().stop_requested()) stop(std::chrono::seconds(10));
}

void SerialQueue::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (thread_.get_stop_token().stop_requested()) return;
    state_->tasks.push_back(std::move(task));
    state_->changed.notify_all();
}

bool SerialQueue::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running || !state_->tasks.empty();
}

bool SerialQueue::stop(std::chrono::milliseconds limit) {
    bool ended;
    {
        std::unique_lock lock(state_->mutex);
        thread_.request_stop();
        state_->tasks.clear();
        ended = state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
    }
    if (!thread_.joinable()) return ended;
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return ended;
}

}  // namespace platform
