#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/download.h"
#include "engine/folders.h"
#include "engine/resources.h"
#include "platform/retry.h"

namespace installer {

// The downloads of a description begun while the player still reads the credits: Forge's
// installer when Forge is missing from the game folder, then every item, into the cache on a
// thread of their own, with the same limits, retries and resumption as Install's. Nothing outside
// the cache and the state folder is written. Install follows them where they are and fetches
// itself only what they did not finish.
class Prefetch {
public:
    // The two steps, one after the other: Forge's installer, then the items.
    enum class Part { forge, items };

    // What a follower hears, as downloadAll's progress and onPause tell it.
    struct Listener {
        std::function<void(size_t i)> progress;
        std::function<void(size_t i, const platform::retry::Pause&)> onPause;
    };

    // Hears at once of a part that ended with a failure (never of a stop), on the downloads' thread.
    using FailureListener = std::function<void(std::exception_ptr failure)>;

    // Starts at once. A stop through windowStop (the window closing) ends the downloads within
    // a second; a verified file stays in the cache and a partial one is continued next time.
    Prefetch(const Folders& folders, const description& desc, const std::stop_token& windowStop,
             const DownloadOptions& options = {}, FailureListener failed = {});
    // Stops what still runs and waits for it.
    ~Prefetch();
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Ends the downloads; returns at once.
    void stop() { stop_.request_stop(); }

    // Waits until part is over, telling listener first what the part told so far (every
    // progress in order, and the wait under way, if any) and then everything it tells as it
    // goes; the listener is called one call at a time, never after follow returned.
    // True when the part ended with its files in the cache and verified. False when there is
    // nothing to follow: the part was not begun (Forge was there), or it had ended without its
    // files before follow was called; the caller then fetches them itself. A failure that comes
    // while it is followed is raised; a stop through stop stops the downloads too and ends the
    // wait with Cancelled.
    bool follow(Part part, const Listener& listener, const std::stop_token& stop);

    // True once both parts are over, however they ended.
    bool finished();
    // Waits until both parts are over.
    void waitFinished();

private:
    enum class State { pending, running, verified, failed, skipped };
    struct PartRun {
        State state = State::pending;
        std::exception_ptr failure;
        std::vector<size_t> progressed;
        std::optional<std::pair<size_t, platform::retry::Pause>> waiting;
        const Listener* listener = nullptr;
    };

    void start();
    void run(bool forgeMissing);
    void runPart(Part part, const std::function<void(const platform::http::Options&, const DownloadOptions&,
                                                     const std::function<void(size_t)>&)>& work);
    PartRun& partRun(Part part) { return part == Part::forge ? forge_ : items_; }

    const Folders folders_;
    const description desc_;
    const DownloadOptions options_;
    const FailureListener failed_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> windowStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    PartRun forge_, items_;
    // Declared last: joined before the members it uses go.
    std::jthread thread_;
};

}  // namespace installer
