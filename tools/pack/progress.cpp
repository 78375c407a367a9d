#include "progress.h"

#include <cstdio>

namespace pack {
namespace {

constexpr int barWidth = 24;

std::string barLineLocked(int done, int count, const std::string& name, uint64_t bytes, double seconds) {
    int filled = count > 0 ? done * barWidth / count : barWidth;
    std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    return bar + " " + std::to_string(done + 1 > count ? count : done + 1) + "/" + std::to_string(count) +
           " " + name + "  " + formatBytes(bytes) + "  " + formatRate(bytes, seconds);
}

}  // namespace

std::string formatBytes(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) {
        v /= 1024;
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

void Progress::start(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
    bytes_ = 0;
    started_ = std::chrono::steady_clock::now();
    if (terminal_) out_ << "\r" << barLineLocked(done_, count_, name_, bytes_, 0) << "\x1b[K" << std::flush;
}

void Progress::bytes(uint64_t n) {
    std::lock_guard lock(mutex_);
    bytes_ = n;
    if (terminal_)
        out_ << "\r" << barLineLocked(done_, count_, name_, bytes_, seconds()) << "\x1b[K" << std::flush;
}

void Progress::finish(bool ok) {
    std::lock_guard lock(mutex_);
    double s = seconds();
    ++done_;
    if (terminal_) {
        // The bar ends cleared once the last item is in, so the table starts on a clean line.
        if (done_ >= count_) {
            out_ << "\r\x1b[K" << std::flush;
        } else {
            out_ << "\r" << barLineLocked(done_, count_, name_, bytes_, s) << "\x1b[K" << std::flush;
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
