// The fields a crash report carries so that a pack author can act on it, and no more.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resources.h"
#include "i18n/main.h"
#include "platform/sentry.h"
#include "support/loopback_server.h"

namespace sentry = platform::sentry;
using namespace std::chrono_literals;

namespace {

// The system's name and version as a shell reads os-release, the way it is meant to be read.
std::pair<std::string, std::string> systemNameAndVersion() {
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        ::popen("sh -c '. /etc/os-release 2>/dev/null || . /usr/lib/os-release; "
                "printf \"%s\\n%s\\n\" \"$NAME\" \"${VERSION_ID:-$VERSION}\"'",
                "r"),
        ::pclose);
    std::array<char, 512> buf{};
    std::string out;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    std::istringstream lines(out);
    std::string name, version;
    std::getline(lines, name);
    std::getline(lines, version);
    return {name, version};
}

nlohmann::json captureOne(const std::exception& e) {
    testsupport::LoopbackServer server;
    server.serve("/api/7/envelope/", "{}", 200, "application/json");
    EXPECT_EQ(sentry::init(server.url("/7", "key")), std::nullopt);
    sentry::captureException(e);
    EXPECT_TRUE(sentry::flush(10s));
    sentry::init("");
    std::vector<testsupport::LoggedRequest> envelopes = server.log();
    if (envelopes.size() != 1) {
        ADD_FAILURE() << envelopes.size() << " envelopes";
        return {};
    }
    std::istringstream lines(envelopes[0].body);
    std::string header, item, event;
    std::getline(lines, header);
    std::getline(lines, item);
    std::getline(lines, event);
    return nlohmann::json::parse(event);
}

}  // namespace

TEST(SentryContext, EventNamesReleaseSystemAndLanguageAndNothingElseAboutThePlayer) {
    // The address this test binary was built with: nothing has changed it yet in this process.
    std::string built = installer::resourceDescriptionURL;
    std::string encoded;
    for (char c : built) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    auto [osName, osVersion] = systemNameAndVersion();
    ASSERT_FALSE(osName.empty());

    // The tag is set once at start from the language the window speaks, and outlives init.
    for (std::string tag : {i18n::languageTag(i18n::en), i18n::languageTag(i18n::de)}) {
        sentry::setLanguage(tag);
        nlohmann::json event = captureOne(std::runtime_error("boom"));
        EXPECT_EQ(event["release"], "pemberoak-modpack-installer@1.0.0+" + encoded);
        EXPECT_EQ(event["contexts"], (nlohmann::json{{"os", {{"name", osName}, {"version", osVersion}}}}));
        EXPECT_EQ(event["tags"], (nlohmann::json{{"language", tag}}));
        std::vector<std::string> keys;
        for (auto& [key, value] : event.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"contexts", "event_id", "exception", "level", "platform",
                                                  "release", "sdk", "tags", "timestamp"}));
    }
    sentry::setLanguage("en");
}

TEST(SentryContext, LanguageTagsNameBothLanguages) {
    EXPECT_EQ(i18n::languageTag(i18n::en), "en");
    EXPECT_EQ(i18n::languageTag(i18n::de), "de");
}
