/*
 * Runs the downloads on one background thread and lets another thread join a part midway. The
 * thread takes Forge's installer first, then the items, and publishes each part's state, progress
 * and failure in its PartRun under mutex_. A caller of follow gets the stored calls replayed, then
 * hears new ones directly from the download thread until the state changes and changed_ wakes it.
 * The stops from the window, a follower and the destructor all meet in stop_, whose token the
 * transfers watch.
 */
#include "engine/prefetch.h"

#include <string>
#include <utility>

#include "engine/forge.h"
#include "platform/cancel.h"
#include "platform/run_log.h"

namespace installer {

// If windowStop has already been asked to stop, its callback runs inside this constructor, so
// stop_ has to be built before windowStop_. The thread starts last, when every member it reads
// exists.
Prefetch::Prefetch(const Folders& folders, const description& desc, const std::stop_token& windowStop,
                   const DownloadOptions& options, FailureListener failed)
    : folders_(folders),
      desc_(desc),
      options_(options),
      failed_(std::move(failed)),
      windowStop_(windowStop, [this] { stop_.request_stop(); }),
      thread_([this] { start(); }) {}

// The thread's function ignores the jthread's own stop token, so stop_ must be asked here or the
// join that follows would wait for the downloads to end by themselves.
Prefetch::~Prefetch() { stop_.request_stop(); }

void Prefetch::start() {
    // Nothing leaves this thread: a failure ends both parts, for Install to meet again on its own
    // path to the error screen, and is written to the log.
    try {
        run(!checkForge(folders_.game, desc_.Forge));
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        std::string what = "Unknown Error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // A failing log must not keep the states below from being set, or a follower would wait
        // forever.
        try {
            platform::runlog::write("prefetch: ended: " + what);
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        // A part that is already over keeps its outcome. When checkForge raises, both parts are
        // still pending and both become failed.
        for (PartRun* p : {&forge_, &items_}) {
            if (p->state == State::verified || p->state == State::failed || p->state == State::skipped)
                continue;
            p->state = State::failed;
            p->failure = failure;
        }
        changed_.notify_all();
    }
}

void Prefetch::run(bool forgeMissing) {
    platform::runlog::write("prefetch: " + std::to_string(desc_.Resources.size()) + " items" +
                            (forgeMissing ? " and Forge's installer" : ""));
    if (forgeMissing) {
        runPart(Part::forge, [this](const platform::http::Options& request, const DownloadOptions& options,
                                    const std::function<void(size_t)>&) {
            download(folders_, desc_.Forge, request, options);
        });
    } else {
        std::lock_guard lock(mutex_);
        forge_.state = State::skipped;
        changed_.notify_all();
    }
    // Runs even when Forge's part failed, since runPart stores what its work raises instead of
    // passing it on.
    runPart(Part::items, [this](const platform::http::Options& request, const DownloadOptions& options,
                                const std::function<void(size_t)>& progress) {
        downloadAll(folders_, desc_.Resources, progress, request, options);
    });
}

void Prefetch::runPart(Part part,
                       const std::function<void(const platform::http::Options&, const DownloadOptions&,
                                                const std::function<void(size_t)>&)>& work) {
    PartRun& p = partRun(part);
    {
        std::lock_guard lock(mutex_);
        p.state = State::running;
    }
    // Every call is kept for a follower still to come, and told to the one that follows now.
    DownloadOptions options = options_;
    // Replaces any onPause that came with options_. The listener is called with mutex_ held, so
    // follow cannot return during a call; a listener that called follow, finished or waitFinished
    // would deadlock.
    options.onPause = [&](size_t i, const platform::retry::Pause& pause) {
        std::lock_guard lock(mutex_);
        if (pause.waiting) {
            p.waiting.emplace(i, pause);
        } else {
            p.waiting.reset();
        }
        if (p.listener && p.listener->onPause) p.listener->onPause(i, pause);
    };
    auto progress = [&](size_t i) {
        std::lock_guard lock(mutex_);
        p.progressed.push_back(i);
        p.waiting.reset();
        if (p.listener && p.listener->progress) p.listener->progress(i);
    };
    State outcome = State::verified;
    std::exception_ptr failure;
    std::string line = part == Part::forge ? "Forge's installer" : "the items";
    try {
        work({.stop = stop_.get_token()}, options, progress);
        line += ": verified";
    } catch (const std::exception& e) {
        outcome = State::failed;
        failure = std::current_exception();
        line += std::string(": ended before Install: ") + e.what();
    } catch (...) {
        outcome = State::failed;
        failure = std::current_exception();
        line += ": ended before Install";
    }
    platform::runlog::write("prefetch: " + line);
    {
        std::lock_guard lock(mutex_);
        p.state = outcome;
        p.failure = failure;
        changed_.notify_all();
    }
    // Called without the lock and after the state is published, so the listener may ask finished.
    // It is called per failed part, so twice if both fail.
    if (failure && failed_ && !stop_.stop_requested()) failed_(failure);
}

bool Prefetch::follow(Part part, const Listener& listener, const std::stop_token& stop) {
    // The follower's stop ends the downloads; it is asked for outside the lock, as the transfers'
    // own stop handling runs in the caller of request_stop.
    std::stop_callback onStop(stop, [this] { stop_.request_stop(); });
    // Declared after onStop so that it is released first on return: destroying onStop can wait for
    // a callback still running on another thread.
    std::unique_lock lock(mutex_);
    PartRun& p = partRun(part);
    if (p.state == State::skipped || p.state == State::failed) return false;
    // The lock is held from this replay until the wait, so no call is lost or doubled: with 0 and
    // 1 stored, a report of 2 blocks until the wait releases the lock, then reaches the listener.
    for (size_t i : p.progressed) {
        if (listener.progress) listener.progress(i);
    }
    if (p.waiting && listener.onPause) listener.onPause(p.waiting->first, p.waiting->second);
    if (p.state == State::verified) return true;
    // There is one slot, holding a pointer to the caller's object: one follower per part at a
    // time, and it must be cleared before returning.
    p.listener = &listener;
    changed_.wait(lock, [&] { return p.state != State::pending && p.state != State::running; });
    p.listener = nullptr;
    if (p.state == State::verified) return true;
    if (p.state == State::skipped) return false;
    // The follower's own stop comes out as a cancellation, whatever error it caused in the
    // transfer; after any other stop the stored failure is raised.
    platform::throwIfStopped(stop);
    std::rethrow_exception(p.failure);
}

bool Prefetch::finished() {
    std::lock_guard lock(mutex_);
    // The items run last, so once they are over Forge's part is too.
    return items_.state != State::pending && items_.state != State::running;
}

void Prefetch::waitFinished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return items_.state != State::pending && items_.state != State::running; });
}

}  // namespace installer
