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

#include "i18n/main.h"
#include "platform/sentry.h"
#include "engine/resources.h"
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
    std::mutex m;
    std::vector<std::string> bodies;
    server.server().Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        bodies.push_back(req.body);
        res.set_content("{}", "application/json");
    });
    server.start();
    EXPECT_EQ(sentry::init("http://key@127.0.0.1:" + std::to_string(server.port()) + "/7"), std::nullopt);
    sentry::captureException(e);
    EXPECT_TRUE(sentry::flush(10s));
    sentry::init("");
    std::lock_guard lock(m);
    if (bodies.size() != 1) {
        ADD_FAILURE() << bodies.size() << " envelopes";
        return {};
    }
    std::istringstream lines(bodies[0]);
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

    struct Case {
        i18n::language lang;
        std::string tag;
    } cases[] = {{i18n::en, "en"}, {i18n::de, "de"}};
    for (const Case& c : cases) {
        i18n::lang = c.lang;
        nlohmann::json event = captureOne(std::runtime_error("boom"));
        EXPECT_EQ(event["release"], "pemberoak-modpack-installer@1.0.0+" + encoded);
        EXPECT_EQ(event["contexts"], (nlohmann::json{{"os", {{"name", osName}, {"version", osVersion}}}}));
        EXPECT_EQ(event["tags"], (nlohmann::json{{"language", c.tag}}));
        std::vector<std::string> keys;
        for (auto& [key, value] : event.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"contexts", "event_id", "exception", "level", "platform",
                                                  "release", "sdk", "tags", "timestamp"}));
    }
    i18n::lang = i18n::defaultLang;
}
