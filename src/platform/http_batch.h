#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/http_session.h"

// The batch: the loop that runs the transfers of getAll over one multi handle.
namespace platform::http::detail {

// One run of a batch. Slots run one request each, at most `parallel` at once; a request that ends
// with a time to start again waits in a queue meanwhile. Each turn of run starts requests on free
// slots, pumps the multi handle, collects the transfers that finished, stops those no longer
// wanted, and waits for the network or the next request due.
class BatchRun {
public:
    BatchRun(const std::vector<Transfer*>& transfers, const Options& options, size_t parallel);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Runs every transfer to its end; raises Cancelled once a stop was asked.
    void run();

private:
    struct Slot;
    using Waiting = std::vector<std::pair<Clock::time_point, size_t>>;
    // A stop request wakes the wait of the loop at once.
    struct Wake {
        CURLM* multi;
        void operator()() const { curl_multi_wakeup(multi); }
    };

    // Free slots take the next requests in list order; new slots open up to the limit.
    void startFreeSlots();
    // Slot takes request i: asks it for its setup and starts its first hop.
    void start(Slot& slot, size_t i);
    // Starts the next hop of slot's request (ending the request when that fails at once).
    void startHop(Slot& slot);
    // Shuts down the idle HTTP/1 connections, of the transfers other than except, that are out
    // of step with their server.
    void shutDownConnectionsOutOfStep(const Slot& except);
    // Lets libcurl move the data of the running transfers.
    void pump();
    // Hands each transfer that finished a hop to its session: the next hop, or the request's end.
    void collectFinished();
    // Slot's request ended: the transfer says what comes next (a bound, a time to start again).
    void end(Slot& slot, std::exception_ptr failure);
    // Requests at or past the bound: those waiting are dropped, those running are stopped.
    void dropWaitingPastBound();
    void stopRunningPastBound();
    // The request a free slot takes: the first in list order of those put back whose time has
    // come, else the next one not yet started.
    std::optional<size_t> takeNext();
    Waiting::iterator due(Clock::time_point now);
    // Whether a slot is free, and whether a request is ready to take it.
    bool slotFree() const;
    bool requestReady();
    // Waits for the network, a stop, or the first request put back to come due.
    void wait();

    const std::vector<Transfer*>& transfers_;
    const Options& options_;
    size_t parallel_;
    // Outlives the multi handle, whose cleanup closes the kept connections and tells it so.
    KeptSockets kept_;
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::optional<std::stop_callback<Wake>> wake_;
    size_t next_ = 0;     // the first request not yet started
    size_t bound_;        // no request at or past it starts any more
    size_t running_ = 0;  // slots with a request under way
    Waiting waiting_;     // requests put back: when each may start, and which
};

}  // namespace platform::http::detail
