#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// A task that runs until the test lets it go; shared, as the queue's thread may outlive the test.
struct Gate {
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
};

}  // namespace

TEST(SerialQueue, StopIsTheOnlyWaitForATaskThatDoesNotEnd) {
    auto gate = std::make_shared<Gate>();
    auto queue = std::make_unique<platform::SerialQueue>();
    queue->post([gate] {
        gate->started = true;
        waitUntil([gate] { return gate->open.load(); });
    });
    ASSERT_TRUE(waitUntil([gate] { return gate->started.load(); }));

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue->stop(200ms));
    queue.reset();  // stopped already: the queue goes without waiting a second time
    auto took = std::chrono::steady_clock::now() - start;
    gate->open = true;
    EXPECT_LT(took, 5s);  // the stop's 200 ms, far from another full wait
}

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
    auto order = std::make_shared<std::vector<int>>();
    {
        platform::SerialQueue queue;
        for (int k = 0; k < 50; ++k) queue.post([order, k] { order->push_back(k); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        queue.post([done] { *done = true; });
        ASSERT_TRUE(waitUntil([done] { return done->load(); }));
    }
    ASSERT_EQ(order->size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ((*order)[k], k);
}

// A task's failure that escapes it stays in the queue's thread (escaping, it would end the
// process): the next task runs as usual.
TEST(SerialQueue, ATaskThatThrowsLeavesTheQueueRunning) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    platform::SerialQueue queue;
    queue.post([] { throw std::runtime_error("a handler's own failure"); });
    queue.post([] { throw 42; });
    queue.post([ran] { *ran = true; });
    EXPECT_TRUE(waitUntil([ran] { return ran->load(); }));
}
