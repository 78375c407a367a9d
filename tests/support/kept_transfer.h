#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace testsupport {

// A request of a batch that keeps what it received: the body, and the text of the failure that
// ended it ("" for none). ended, when set, hears of its end.
class KeptTransfer final : public platform::http::Transfer {
public:
    explicit KeptTransfer(std::string url, std::function<void()> ended = {})
        : url_(std::move(url)), ended_(std::move(ended)) {}
    const std::string& url() const override { return url_; }
    void body(const char* data, size_t size) override { got.append(data, size); }
    Next end(std::exception_ptr failure) override {
        if (ended_) ended_();
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            this->failure = e.what();
        }
        return Next::done();
    }

    std::string got, failure;

private:
    std::string url_;
    std::function<void()> ended_;
};

// The batch's requests, as getAll takes them.
inline std::vector<platform::http::Transfer*> batchOf(std::vector<KeptTransfer>& requests) {
    std::vector<platform::http::Transfer*> out;
    for (KeptTransfer& r : requests) out.push_back(&r);
    return out;
}

}  // namespace testsupport
