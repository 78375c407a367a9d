/*
 * Shows how a run of downloads is going, either as one terminal line redrawn in place or as a
 * plain line per finished item. setTotal is optional; each item then goes through start, bytes and
 * finish, where bytes takes the item's count so far and not an increment. These calls take the
 * mutex before they change the counters or write, and barLineLocked relies on its caller holding
 * it.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace pack {
namespace {

constexpr int barWidth = 24;

}  // namespace

std::string formatDuration(double seconds) {
    // Adding 0.999 before the cast rounds a started second up: 44.2 gives 45.
    long s = seconds <= 0 ? 0 : static_cast<long>(seconds + 0.999);
    if (s < 60) return std::to_string(s) + " s";
    // Minutes round up too: 61 s becomes 2 min, and 3541 s becomes 60 minutes, shown as 1 h 0 min.
    long minutes = (s + 59) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string Progress::barLineLocked(double seconds) const {
    uint64_t sofar = doneBytes_ + (inItem_ ? bytes_ : 0);
    int filled = count_ > 0 ? done_ * barWidth / count_ : barWidth;
    // With a known total the bar measures bytes: 5 MB of 20 MB fills 5 * 24 / 20 = 6 cells. The
    // min stops filled at barWidth when more arrives than was announced; otherwise barWidth -
    // filled would be negative and the cast would turn it into a huge length.
    if (total_ > 0) filled = static_cast<int>(std::min<uint64_t>(sofar, total_) * barWidth / total_);
    std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
    std::string line = bar + " " + std::to_string(done_ + 1 > count_ ? count_ : done_ + 1) + "/" +
                       std::to_string(count_) + " " + name_ + "  " + formatBytes(bytes_) + "  " +
                       formatRate(bytes_, seconds);
    if (total_ == 0) return line;
    line += "  " + formatBytes(sofar) + " of " + formatBytes(total_);
    double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted_).count();
    // The rate of the whole run so far, applied to what is left.
    if (sofar > 0 && run > 0 && sofar < total_)
        line += ", " +
                formatDuration(static_cast<double>(total_ - sofar) * run / static_cast<double>(sofar)) +
                " left";
    return line;
}

std::string formatBytes(uint64_t bytes) {
    // 1000-based kB, MB and GB, the units the installer shows players, with a decimal more where
    // it rounds (an author compares 300.0 kB with 310.0 kB, which players see as 0.3 MB).
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1000;
    int u = 0;
    // The limit is 999.95 because %.1f would print such a value as 1000.0: 999950 bytes become 1.0
    // MB, not 1000.0 kB. TB is the last unit, so larger values just grow in it.
    while (v >= 999.95 && u < 3) {
        v /= 1000;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

std::string formatRate(uint64_t bytes, double seconds) {
    if (seconds <= 0) return "-";
    return formatBytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

Progress::Progress(std::ostream& out, bool terminal, int count)
    : out_(out), terminal_(terminal), count_(count) {}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Progress::setTotal(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    total_ = bytes;
    runStarted_ = std::chrono::steady_clock::now();  // the time left counts from the downloads' start
}

void Progress::start(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
    bytes_ = 0;
    inItem_ = true;
    started_ = std::chrono::steady_clock::now();
    if (terminal_) out_ << "\r" << barLineLocked(0) << "\x1b[K" << std::flush;
}

void Progress::bytes(uint64_t n) {
    std::lock_guard lock(mutex_);
    bytes_ = n;
    if (terminal_) out_ << "\r" << barLineLocked(seconds()) << "\x1b[K" << std::flush;
}

void Progress::finish(bool ok) {
    std::lock_guard lock(mutex_);
    double s = seconds();
    ++done_;
    doneBytes_ += bytes_;
    // The item's bytes now count in doneBytes_, so barLineLocked must stop adding bytes_ or it
    // would count them twice.
    inItem_ = false;
    if (terminal_) {
        // The bar ends cleared once the last item is in, so the table starts on a clean line.
        if (done_ >= count_) {
            out_ << "\r\x1b[K" << std::flush;
        } else {
            out_ << "\r" << barLineLocked(s) << "\x1b[K" << std::flush;
        }
        return;
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f s", s);
    out_ << done_ << "/" << count_ << " " << name_ << ": " << formatBytes(bytes_) << " in " << secs << " ("
         << formatRate(bytes_, s) << ")" << (ok ? "" : ", failed") << "\n"
         << std::flush;
}

}  // namespace pack
