#include "platform/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/url.h"

namespace platform::runlog {
namespace {

// Room kept at the end for the final lines, so that the outcome is always there.
constexpr size_t finalRoom = 16 * 1024;

struct Log {
    std::mutex mutex;
    int fd = -1;
    std::string path;
    std::string home;
    size_t written = 0;
    size_t limit = 0;
    bool cut = false;
};

Log& log() {
    static Log* l = new Log;  // never destroyed: threads may still write while the process ends
    return *l;
}

std::string timeOfDay() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char out[32];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return out;
}

bool runLogName(const std::string& name) { return name.starts_with("run-") && name.ends_with(".log"); }

// Deletes the oldest run logs in folder until `keep` remain.
void prune(const std::string& folder, int keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (runLogName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + static_cast<size_t>(keep) < names.size(); ++i)
        ::unlink(joinPath(folder, names[i]).c_str());
}

void append(Log& l, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(l.fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses log lines, never the run
        data += n;
        left -= static_cast<size_t>(n);
    }
    l.written += text.size();
}

}  // namespace

std::string hideHome(const std::string& text, const std::string& home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.empty() || h == "/") return text;
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(h, at)) != std::string::npos;) {
        size_t after = found + h.size();
        bool whole = after == text.size() || text[after] == '/' || text[after] == '"' || text[after] == ' ' ||
                     text[after] == ':' || text[after] == ')' || text[after] == ',' || text[after] == '\n';
        out.append(text, at, found - at);
        out += whole ? "~" : h;
        at = after;
    }
    out.append(text, at);
    return out;
}

std::string open(const std::string& folder, const std::string& home, size_t limit, int keep) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    std::string p = joinPath(folder, "run-" + localTimeStamp() + "-" + std::to_string(::getpid()) + ".log");
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw FsError("open", p, errno);
    l.fd = fd;
    l.path = p;
    l.home = home;
    l.written = 0;
    l.limit = std::max(limit, finalRoom * 2);
    l.cut = false;
    prune(folder, std::max(1, keep));
    return p;
}

void write(const std::string& line, bool final) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    if (l.fd < 0) return;
    std::string text = timeOfDay() + " " + hideHome(redactedUrlsIn(line), l.home);
    std::replace(text.begin(), text.end(), '\n', ' ');
    text += '\n';
    size_t bound = final ? l.limit : l.limit - finalRoom;
    if (l.written + text.size() > bound) {
        if (final && l.written < l.limit) {
            text.resize(std::min(text.size(), l.limit - l.written - 1));
            append(l, text + "\n");
        } else if (!l.cut && !final) {
            l.cut = true;
            append(l, timeOfDay() + " (the log reached its size limit; later lines are left out)\n");
        }
        return;
    }
    append(l, text);
}

std::string path() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    return l.fd >= 0 ? l.path : "";
}

std::vector<std::string> tail(size_t n) {
    std::string p = path();
    std::deque<std::string> last;
    if (p.empty() || n == 0) return {};
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        last.push_back(line);
        if (last.size() > n) last.pop_front();
    }
    return {last.begin(), last.end()};
}

void close() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    l.path.clear();
}

}  // namespace platform::runlog
