#include "platform/http_batch.h"

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/cancel.h"
#include "platform/http_log.h"

// A batch (getAll) runs its requests in sessions of its own, up to six at once in one multi
// handle driven by the calling thread: their connections, DNS answers and TLS sessions live in
// that handle's cache and are shared by all of them, and HTTP/2 multiplexes them over one
// connection when the server offers it. The multi interface was chosen over the share interface
// for that: multiplexing happens only within one multi handle, one thread drives every transfer
// with no locks, and one wake-up ends them all at a stop.
namespace platform::http {
namespace detail {

// A slot runs one request at a time; there are as many as transfers may run at once.
struct BatchRun::Slot {
    explicit Slot(KeptSockets* kept) : session(kept) {}
    Session session;
    std::optional<Request> request;
    Sink sink;
    std::function<void(const ResponseHead&)> onHead;
    HeaderList headers{nullptr, curl_slist_free_all};
    size_t index = 0;
    bool running = false;
    std::optional<RequestNote> note;  // the current request's line in the run's log
};

BatchRun::BatchRun(const std::vector<Transfer*>& transfers, const Options& options, size_t parallel)
    : transfers_(transfers),
      options_(options),
      parallel_(std::max<size_t>(1, parallel)),
      multi_(curl_multi_init(), curl_multi_cleanup),
      bound_(transfers.size()) {
    if (!multi_) throw Error("curl_multi_init failed");
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 100L);
    wake_.emplace(options_.stop, Wake{multi_.get()});
}

// Every handle leaves the multi handle before either goes.
BatchRun::~BatchRun() {
    wake_.reset();
    for (auto& slot : slots_) {
        if (slot->running) curl_multi_remove_handle(multi_.get(), slot->session.easy());
    }
}

void BatchRun::run() {
    for (;;) {
        throwIfStopped(options_.stop);
        dropWaitingPastBound();
        startFreeSlots();
        if (running_ == 0) {
            if (next_ >= bound_ && waiting_.empty()) return;
            // Only requests put back remain: wait for the first (a stop wakes the wait).
            if (next_ >= bound_ && due(Clock::now()) == waiting_.end()) wait();
            continue;
        }
        pump();
        collectFinished();
        stopRunningPastBound();
        throwIfStopped(options_.stop);
        // A slot that came free takes its next request at once; otherwise wait for the network.
        if (running_ > 0 && !(slotFree() && requestReady())) wait();
    }
}

void BatchRun::startFreeSlots() {
    for (auto& slot : slots_) {
        if (slot->running) continue;
        if (std::optional<size_t> i = takeNext()) start(*slot, *i);
    }
    while (slots_.size() < parallel_) {
        std::optional<size_t> i = takeNext();
        if (!i) break;
        slots_.push_back(std::make_unique<Slot>(&kept_));
        start(*slots_.back(), *i);
    }
}

void BatchRun::start(Slot& slot, size_t i) {
    Transfer& transfer = *transfers_[i];
    slot.index = i;
    slot.running = true;
    ++running_;
    slot.note.emplace(transfer.url());
    slot.sink = [&transfer, &slot](const char* data, size_t size) {
        slot.note->body(size);
        transfer.body(data, size);
    };
    slot.request.emplace(Request{"Get", transfer.url()});
    slot.request->sink = &slot.sink;
    slot.request->options = options_;
    slot.headers.reset();
    Transfer::Setup setup = transfer.start();
    slot.headers = headerList(setup.headers);
    slot.request->headers = slot.headers.get();
    slot.request->acceptGzip = setup.acceptGzip;
    slot.onHead = [&transfer, &slot](const ResponseHead& head) {
        slot.note->head(head.status);
        transfer.head(head);
    };
    slot.request->onHead = &slot.onHead;
    try {
        slot.session.begin(*slot.request);
    } catch (...) {
        end(slot, std::current_exception());
        return;
    }
    startHop(slot);
}

void BatchRun::startHop(Slot& slot) {
    try {
        shutDownConnectionsOutOfStep(slot);
        slot.session.startHop();
    } catch (...) {
        end(slot, std::current_exception());
        return;
    }
    curl_multi_add_handle(multi_.get(), slot.session.easy());
}

// An idle HTTP/1 connection with bytes on it is out of step with its server: shut down, it is
// found dead and closed by libcurl instead of being reused.
void BatchRun::shutDownConnectionsOutOfStep(const Slot& except) {
    std::set<curl_socket_t> busy;
    for (auto& other : slots_) {
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (other->running && other.get() != &except &&
            curl_easy_getinfo(other->session.easy(), CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK)
            busy.insert(fd);
    }
    for (curl_socket_t fd : kept_.http1) {
        if (!busy.count(fd) && hasUnreadBytes(fd)) ::shutdown(fd, SHUT_RDWR);
    }
}

void BatchRun::pump() {
    int still = 0;
    curl_multi_perform(multi_.get(), &still);
}

void BatchRun::collectFinished() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = std::find_if(slots_.begin(), slots_.end(),
                               [&](auto& s) { return s->running && s->session.easy() == msg->easy_handle; });
        if (it == slots_.end()) continue;
        Slot& slot = **it;
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_.get(), slot.session.easy());
        try {
            if (slot.session.endHop(code)) {
                end(slot, nullptr);
            } else {
                startHop(slot);  // a redirect, or once more over a new connection
            }
        } catch (...) {
            end(slot, std::current_exception());
        }
    }
}

void BatchRun::end(Slot& slot, std::exception_ptr failure) {
    slot.running = false;
    --running_;
    if (slot.note) slot.note->end(failure);
    Transfer::Next next = transfers_[slot.index]->end(failure);
    bound_ = std::min(bound_, next.bound);
    if (next.at) {
        noteAgain(transfers_[slot.index]->url(), *next.at - Clock::now());
        waiting_.emplace_back(*next.at, slot.index);
    }
}

void BatchRun::dropWaitingPastBound() {
    std::erase_if(waiting_, [&](const auto& w) { return w.second >= bound_; });
}

void BatchRun::stopRunningPastBound() {
    for (auto& slot : slots_) {
        if (slot->running && slot->index >= bound_) {
            curl_multi_remove_handle(multi_.get(), slot->session.easy());
            slot->running = false;
            --running_;
        }
    }
}

BatchRun::Waiting::iterator BatchRun::due(Clock::time_point now) {
    auto found = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first <= now && (found == waiting_.end() || it->second < found->second)) found = it;
    }
    return found;
}

std::optional<size_t> BatchRun::takeNext() {
    auto found = due(Clock::now());
    if (found != waiting_.end()) {
        size_t i = found->second;
        waiting_.erase(found);
        return i;
    }
    if (next_ < bound_) return next_++;
    return std::nullopt;
}

bool BatchRun::slotFree() const {
    return slots_.size() < parallel_ ||
           std::any_of(slots_.begin(), slots_.end(), [](auto& s) { return !s->running; });
}

bool BatchRun::requestReady() { return next_ < bound_ || due(Clock::now()) != waiting_.end(); }

void BatchRun::wait() {
    // At most a second, and no longer than until the first request put back is due.
    auto timeout = std::chrono::milliseconds(1000);
    auto now = Clock::now();
    for (const auto& [at, i] : waiting_) {
        timeout = std::min(timeout, std::max(std::chrono::milliseconds(0),
                                             std::chrono::ceil<std::chrono::milliseconds>(at - now)));
    }
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(timeout.count()), nullptr);
}

}  // namespace detail

void getAll(const std::vector<Transfer*>& transfers, const Options& options, size_t parallel) {
    throwIfStopped(options.stop);
    if (transfers.empty()) return;
    detail::ensureGlobal();
    detail::BatchRun(transfers, options, parallel).run();
}

}  // namespace platform::http
