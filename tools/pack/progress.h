#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace pack {

// "0 B", "512 B", "1.5 kB", "12.6 MB": 1000-based, as the installer shows sizes.
std::string formatBytes(uint64_t bytes);

// Bytes per second as formatBytes shows them, followed by "/s"; "-" for no time.
std::string formatRate(uint64_t bytes, double seconds);

// "45 s", "3 min", "2 h 5 min": a time left, rounded up.
std::string formatDuration(double seconds);

// Reports the downloads of `check`, one item after another. On a terminal it redraws one line,
// a bar over the items with the current item's bytes and rate; once the total size is known
// (setTotal), the bar measures bytes and the line adds the bytes of the whole run out of the
// total and the time left. Elsewhere it writes one plain line per finished item. Safe to update
// from a second thread.
class Progress {
public:
    Progress(std::ostream& out, bool terminal, int count);

    // The bytes of all items together; 0: unknown.
    void setTotal(uint64_t bytes);
    void start(const std::string& name);
    void bytes(uint64_t n);
    void finish(bool ok);

private:
    double seconds() const;
    std::string barLineLocked(double seconds) const;

    mutable std::mutex mutex_;
    std::ostream& out_;
    bool terminal_;
    int count_;
    int done_ = 0;
    std::string name_;
    uint64_t bytes_ = 0;
    uint64_t total_ = 0;
    uint64_t doneBytes_ = 0;  // of the finished items
    bool inItem_ = false;     // between start and finish: bytes_ is not yet in doneBytes_
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point runStarted_ = std::chrono::steady_clock::now();
};

}  // namespace pack
