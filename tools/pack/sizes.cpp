/*
 * Asks servers for file sizes without downloading the files. announcedSizeEach runs one SizeProbe
 * per address through getAll; each probe notes Content-Length at the head and throws HeadSeen to
 * stop there. announcedTotal adds the results up.
 */
#include "sizes.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "platform/http.h"

namespace pack {
namespace {

// Raised at a response's head to end its transfer before the body.
struct HeadSeen {};

// Accepts only a number that fills the whole text and fits 64 bits. For "12a" out is already 12
// when false comes back, so callers must go by the result.
bool parseSize(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads one response's announced size at its head and ends the transfer there.
class SizeProbe final : public platform::http::Transfer {
public:
    explicit SizeProbe(std::string url) : url_(std::move(url)) {}
    const std::string& url() const override { return url_; }
    Setup start() override { return {{}, false}; }
    void head(const platform::http::ResponseHead& head) override {
        if (head.status >= 200 && head.status <= 299) known = parseSize(head.header("Content-Length"), size);
        throw HeadSeen{};
    }
    void body(const char*, size_t) override {}
    Next end(std::exception_ptr) override { return Next::done(); }

    uint64_t size = 0;
    bool known = false;

private:
    std::string url_;
};

}  // namespace

std::vector<std::optional<uint64_t>> announcedSizeEach(const std::vector<std::string>& urls) {
    std::vector<std::optional<uint64_t>> out(urls.size());
    if (urls.empty()) return out;
    // The batch points into this vector, so it must not grow or move once the pointers are taken.
    std::vector<SizeProbe> probes(urls.begin(), urls.end());
    std::vector<platform::http::Transfer*> batch;
    for (SizeProbe& p : probes) batch.push_back(&p);
    platform::http::Options options;
    options.connect = std::chrono::seconds(10);
    options.stall = std::chrono::seconds(10);
    try {
        platform::http::getAll(batch, options);
    } catch (const std::exception&) {
        // Drops every size, including those already read.
        return out;
    }
    for (size_t i = 0; i < probes.size(); ++i)
        if (probes[i].known) out[i] = probes[i].size;
    return out;
}

uint64_t announcedTotal(const std::vector<std::string>& urls) {
    if (urls.empty()) return 0;
    uint64_t total = 0;
    for (const std::optional<uint64_t>& size : announcedSizeEach(urls)) {
        // One unknown size voids the sum, as a partial total would understate the run.
        if (!size) return 0;
        total += *size;
    }
    return total;
}

}  // namespace pack
