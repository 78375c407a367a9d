#include "sizes.h"

#include <charconv>
#include <chrono>
#include <exception>

#include "platform/http.h"

namespace pack {
namespace {

// Raised at a response's head to end its transfer before the body.
struct HeadSeen {};

bool parseSize(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

uint64_t announcedTotal(const std::vector<std::string>& urls) {
    if (urls.empty()) return 0;
    std::vector<uint64_t> sizes(urls.size(), 0);
    std::vector<bool> known(urls.size(), false);
    platform::http::Batch batch;
    batch.urls = urls;
    batch.extras = [](size_t) { return platform::http::Batch::Extras{{}, false}; };
    batch.onHead = [&](size_t i, const platform::http::ResponseHead& head) {
        if (head.status >= 200 && head.status <= 299)
            known[i] = parseSize(head.header("Content-Length"), sizes[i]);
        throw HeadSeen{};
    };
    batch.sink = [](size_t, const char*, size_t) {};
    batch.ended = [](size_t, std::exception_ptr) { return SIZE_MAX; };
    platform::http::Options options;
    options.connect = std::chrono::seconds(10);
    options.stall = std::chrono::seconds(10);
    try {
        platform::http::getAll(batch, options);
    } catch (const std::exception&) {
        return 0;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (!known[i]) return 0;
        total += sizes[i];
    }
    return total;
}

}  // namespace pack
