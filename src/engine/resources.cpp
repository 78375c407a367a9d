#include "engine/resources.h"

#include <map>
#include <vector>

#include "engine/description_json.h"
#include "engine/signature.h"
#include "platform/cancel.h"
#include "platform/http.h"
#include "platform/http_status.h"
#include "platform/path.h"
#include "platform/run_log.h"

namespace installer {

const std::string resourceDescriptionURL = PEMBEROAK_RESOURCE_DESCRIPTION_URL;

namespace {

void checkNames(const std::vector<const resource*>& items) {
    std::map<std::string, const resource*> byName;  // by cleaned name, the first item of each
    for (const resource* r : items) {
        const std::string clean = platform::cleanPath(r->Name);
        if (clean == "." || clean == ".." || clean.starts_with("../")) continue;
        auto [first, fresh] = byName.emplace(clean, r);
        if (!fresh && (first->second->URL != r->URL || first->second->Checksum != r->Checksum))
            throw DescriptionNameError("name \"" + r->Name + "\" is used by two different items");
    }
}

std::string tooLarge(size_t limit) {
    constexpr size_t mib = size_t{1} << 20;
    std::string amount =
        limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
    return "resource description is larger than " + amount;
}

}  // namespace

void checkItemNames(const std::vector<resource>& items) {
    std::vector<const resource*> all;
    for (const resource& r : items) all.push_back(&r);
    checkNames(all);
}

void checkItemNames(const description& d) {
    std::vector<const resource*> all{&d.Forge};
    for (const resource& r : d.Resources) all.push_back(&r);
    checkNames(all);
}

description fetch(const std::string& url, const std::string& publicKey, size_t sizeLimit,
                  const std::stop_token& stop, const platform::retry::Policy& retry,
                  const platform::retry::PauseCallback& onPause) {
    namespace http = platform::http;
    // Read through a bound, so that a body that keeps coming (or a small gzip stream that
    // inflates to gigabytes) is refused once it passes the limit instead of filling memory.
    std::string body;
    auto sink = [&](const char* data, size_t size) {
        if (size > sizeLimit - body.size()) throw DescriptionLimitError(tooLarge(sizeLimit));
        body.append(data, size);
    };
    // A busy server or a broken connection gets further attempts.
    long status = 0;
    platform::retry::run(
        retry, url,
        [&](int) {
            body.clear();
            platform::retry::Attempt a = platform::retry::capture(
                [&] { return http::get(url, sink, http::GetOptions{.request = {.stop = stop}}); });
            status = a.outcome.status;
            return a;
        },
        onPause, stop);
    // A server still busy after the last attempt is named as such: its error page is no description.
    if (platform::retry::transientStatus(status)) throw http::StatusError(url, status);
    // A signed build asks for the signature only of a description the server gave out: an error
    // page in its place is the description's failure, not a missing signature's.
    if (!publicKey.empty() && !http::success(status)) throw http::StatusError(url, status);
    // Any other answer's body is decoded whatever its status, as before; a failure of it names the
    // status when it was not a success.
    try {
        // With a pack key built in, not one field is read before the signature holds.
        if (!publicKey.empty()) verifyPublishedSignature(url, body, publicKey, stop);
        description decoded = decodeDescription(body);
        if (decoded.Version != resourceDescriptionVersion)
            throw DescriptionVersionError("installer resource description has version " +
                                          std::to_string(decoded.Version) + " but version " +
                                          std::to_string(resourceDescriptionVersion) +
                                          " is required (try updating the installer)");
        checkItemNames(decoded);
        platform::runlog::write("description: " + std::to_string(decoded.Resources.size()) +
                                " items, Forge " + decoded.Forge.Target + ", " +
                                std::to_string(decoded.Remove.size()) + " remove and " +
                                std::to_string(decoded.Ignore.size()) + " ignore patterns");
        return decoded;
    } catch (platform::Error& e) {
        e.noteAnswer(status, url);
        throw;
    }
}

}  // namespace installer
