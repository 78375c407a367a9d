#include "platform/sentry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/cancel.h"
#include "platform/http.h"
#include "support/loopback_server.h"

namespace sentry = platform::sentry;
using namespace std::chrono_literals;

TEST(SentryDsn, ParsesGoodAndNamesWhatIsWrongWithBadOnes) {
    struct Case {
        std::string dsn, wantUrl, wantKey, wantReason;
    } cases[] = {
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/4505",
         "https://o1.ingest.sentry.io/api/4505/envelope/", "0123456789abcdef0123456789abcdef", ""},
        {"http://key@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/", "key", ""},
        {"https://key:secret@host/prefix/path/7/", "https://host/prefix/path/api/7/envelope/", "key", ""},
        {"ftp://key@host/1", "", "", "invalid scheme"},
        {"key@host/1", "", "", "invalid scheme"},
        {"https://host/1", "", "", "empty username"},
        {"https://:secret@host/1", "", "", "empty username"},
        {"https://key@/1", "", "", "empty host"},
        {"https://key@host:port/1", "", "", "invalid port"},
        {"https://key@host:99999/1", "", "", "invalid port"},
        {"https://key@host", "", "", "empty project id"},
        {"https://key@host/", "", "", "empty project id"},
        {"https://key@host/abc", "", "", "invalid project id"},
        {"https://key@ho st/1", "", "", "invalid url"},
    };
    for (const Case& c : cases) {
        std::string reason;
        std::optional<sentry::Dsn> dsn = sentry::parseDsn(c.dsn, &reason);
        if (c.wantReason.empty()) {
            ASSERT_TRUE(dsn) << c.dsn << ": " << reason;
            EXPECT_EQ(dsn->envelopeUrl, c.wantUrl) << c.dsn;
            EXPECT_EQ(dsn->publicKey, c.wantKey) << c.dsn;
        } else {
            EXPECT_FALSE(dsn) << c.dsn;
            EXPECT_EQ(reason, c.wantReason) << c.dsn;
            EXPECT_EQ(sentry::init(c.dsn), "[Sentry] DsnParseError: " + c.wantReason);
        }
    }
    // A malformed DSN leaves the client off: flushing has nothing to wait for.
    sentry::init("https://key@host/abc");
    sentry::captureException(std::runtime_error("lost"));
    EXPECT_TRUE(sentry::flush(0ns));
}

namespace {

struct Received {
    std::string path, auth, contentType, body;
};

// A loopback Sentry stand-in that records every envelope it gets.
class Receiver {
public:
    // status: what the stand-in answers to every envelope.
    explicit Receiver(int status = 200) {
        server_.route("/.*", [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content("{}", "application/json");
        });
    }
    std::string dsn(const std::string& path, const std::string& userinfo = "abc123") const {
        return server_.url(path, userinfo);
    }
    std::vector<Received> got() {
        std::vector<Received> got;
        for (const testsupport::LoggedRequest& r : server_.log())
            got.push_back({r.path, r.header("X-Sentry-Auth"), r.header("Content-Type"), r.body});
        return got;
    }

private:
    testsupport::LoopbackServer server_;
};

bool isLowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(SentryClient, SendsTheCapturedExceptionAsAnEnvelope) {
    Receiver receiver;
    std::string dsn = receiver.dsn("/sentry/42");
    ASSERT_EQ(sentry::init(dsn), std::nullopt);
    sentry::captureException(platform::http::RequestError("Get \"https://x/\": could not resolve host"));
    ASSERT_TRUE(sentry::flush(5s));

    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/sentry/api/42/envelope/");
    EXPECT_EQ(got[0].contentType, "application/x-sentry-envelope");
    EXPECT_TRUE(got[0].auth.starts_with("Sentry sentry_version=7, sentry_client=pemberoak.installer/"))
        << got[0].auth;
    EXPECT_TRUE(got[0].auth.ends_with(", sentry_key=abc123")) << got[0].auth;

    std::vector<std::string> parts = lines(got[0].body);
    ASSERT_EQ(parts.size(), 3u) << got[0].body;
    auto header = nlohmann::json::parse(parts[0]);
    auto item = nlohmann::json::parse(parts[1]);
    auto event = nlohmann::json::parse(parts[2]);
    EXPECT_EQ(header["dsn"], dsn);
    EXPECT_TRUE(header.contains("sent_at"));
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], parts[2].size());
    EXPECT_EQ(event["event_id"], header["event_id"]);
    std::string id = event["event_id"], timestamp = event["timestamp"];
    EXPECT_TRUE(id.size() == 32 && isLowerHex(id)) << id;
    EXPECT_EQ(timestamp.size(), 24u) << timestamp;  // 2024-05-01T12:00:00.123Z
    EXPECT_EQ(timestamp.substr(10, 1) + timestamp.substr(19, 1) + timestamp.substr(23), "T.Z") << timestamp;
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_TRUE(event["sdk"].contains("name"));
    ASSERT_EQ(event["exception"]["values"].size(), 1u);
    EXPECT_EQ(event["exception"]["values"][0]["type"], "platform::http::RequestError");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "Get \"https://x/\": could not resolve host");
}

TEST(SentryClient, TagsAndAnAttachmentTravelInTheSameEnvelope) {
    Receiver receiver;
    ASSERT_EQ(sentry::init(receiver.dsn("/sentry/42")), std::nullopt);
    const std::string log =
        "12:00:00.000 GET http://x/installer.json: 404 Not Found\n12:00:00.001 failed: x\n";
    sentry::captureException(std::runtime_error("x"), {{{"http_status", "404"}}, "installer.log", log});
    ASSERT_TRUE(sentry::flush(5s));
    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    // Items by their declared lengths: the event, then the attachment.
    const std::string& body = got[0].body;
    size_t at = body.find('\n') + 1;
    auto next = [&](size_t length) {
        size_t end = body.find('\n', at);
        auto header = nlohmann::json::parse(body.substr(at, end - at));
        std::string payload = body.substr(end + 1, length);
        at = end + 1 + length + 1;
        return std::make_pair(header, payload);
    };
    size_t end = body.find('\n', at);
    auto eventHeader = nlohmann::json::parse(body.substr(at, end - at));
    auto [h1, eventText] = next(eventHeader["length"].get<size_t>());
    auto event = nlohmann::json::parse(eventText);
    EXPECT_EQ(event["tags"]["http_status"], "404");
    EXPECT_EQ(event["tags"]["language"], "en");
    end = body.find('\n', at);
    auto attachmentHeader = nlohmann::json::parse(body.substr(at, end - at));
    EXPECT_EQ(attachmentHeader["type"], "attachment");
    EXPECT_EQ(attachmentHeader["filename"], "installer.log");
    EXPECT_EQ(attachmentHeader["content_type"], "text/plain");
    auto [h2, attached] = next(attachmentHeader["length"].get<size_t>());
    EXPECT_EQ(attached, log);
    EXPECT_EQ(at, body.size());
}

TEST(SentryClient, EmptyDsnTurnsReportingOff) {
    Receiver receiver;
    ASSERT_EQ(sentry::init(receiver.dsn("/1")), std::nullopt);
    ASSERT_EQ(sentry::init(""), std::nullopt);
    sentry::captureException(std::runtime_error("not sent"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sentry::flush(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // far below the limit

    // Reports go out in order: once a later one has arrived, the earlier one would have too.
    ASSERT_EQ(sentry::init(receiver.dsn("/1")), std::nullopt);
    sentry::captureException(std::logic_error("sent"));
    ASSERT_TRUE(sentry::flush(5s));
    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    auto event = nlohmann::json::parse(lines(got[0].body).at(2));
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::logic_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "sent");
}

TEST(SentryClient, FlushGivesUpAfterItsLimitWhenTheServerNeverAnswers) {
    // A listening socket that never accepts: the connection is made, no answer ever comes.
    testsupport::LoopbackServer silent(testsupport::LoopbackServer::Mode::Silent);
    std::string dsn = silent.url("/5", "key");

    ASSERT_EQ(sentry::init(dsn), std::nullopt);
    sentry::captureException(std::runtime_error("stuck"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sentry::flush(300ms));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);  // gives up, never waits for an answer
}

TEST(SentryClient, SecretOfTheDsnReachesTheAuthHeader) {
    struct Case {
        std::string userinfo, authEnd;
    } cases[] = {
        {"abc123", ", sentry_key=abc123"},
        {"abc123:s3cret", ", sentry_key=abc123, sentry_secret=s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userinfo);
        Receiver receiver;
        ASSERT_EQ(sentry::init(receiver.dsn("/3", c.userinfo)), std::nullopt);
        sentry::captureException(std::runtime_error("with or without a secret"));
        ASSERT_TRUE(sentry::flush(5s));
        std::vector<Received> got = receiver.got();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].auth.ends_with(c.authEnd)) << got[0].auth;
        EXPECT_EQ(got[0].auth.find("sentry_secret") != std::string::npos,
                  c.userinfo.find(':') != std::string::npos)
            << got[0].auth;
    }
    sentry::init("");
}

// The window cancels its own work when it closes; a report on its way must still arrive.
TEST(SentryClient, ReportIsDeliveredWhileTheWindowCancelsItsWork) {
    Receiver receiver;
    ASSERT_EQ(sentry::init(receiver.dsn("/4")), std::nullopt);
    std::stop_source window;
    window.request_stop();
    sentry::captureException(std::runtime_error("sent despite the cancel"));
    bool flushed = sentry::flush(5s);
    EXPECT_TRUE(flushed);
    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].body.find("sent despite the cancel"), std::string::npos);
    sentry::init("");
}

TEST(SentryClient, ReportThatCouldNotBeDeliveredIsNotFlushed) {
    struct Case {
        const char* name;
        std::function<std::string()> dsn;
    };
    Receiver refusing(500);
    testsupport::LoopbackServer closed(testsupport::LoopbackServer::Mode::Refusing);
    const Case cases[] = {
        {"nothing listens", [&] { return closed.url("/6", "key"); }},
        {"the server answers 500", [&] { return refusing.dsn("/6"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sentry::init(c.dsn()), std::nullopt);
        sentry::captureException(std::runtime_error("lost"));
        EXPECT_FALSE(sentry::flush(5s));
        // Once the client starts anew nothing is outstanding.
        ASSERT_EQ(sentry::init(""), std::nullopt);
        EXPECT_TRUE(sentry::flush(0ns));
    }
}

// The sender's request that fails by throwing (nothing listens) ends in the sender, which then
// delivers the next report; and a report never carries an address's user part.
TEST(SentryClient, ASendThatThrowsLeavesTheSenderWorkingAndNoTokenTravels) {
    testsupport::LoopbackServer closed(testsupport::LoopbackServer::Mode::Refusing);
    ASSERT_EQ(sentry::init(closed.url("/6", "key")), std::nullopt);
    sentry::captureException(std::runtime_error("lost"));
    EXPECT_FALSE(sentry::flush(5s));

    Receiver receiver;
    ASSERT_EQ(sentry::init(receiver.dsn("/sentry/42")), std::nullopt);
    sentry::captureException(platform::http::RequestError("Get \"http://ghp_S3CRETt0ken@h/x.jar\": EOF"));
    ASSERT_TRUE(sentry::flush(5s));
    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body.find("S3CRET"), std::string::npos) << got[0].body;
    auto event = nlohmann::json::parse(lines(got[0].body)[2]);
    EXPECT_EQ(event["exception"]["values"][0]["value"], "Get \"http://***@h/x.jar\": EOF");
    ASSERT_EQ(sentry::init(""), std::nullopt);
}

// Nothing a report carries shows a secret of an address: not the message, not a tag, not the
// log's lines sent along (a line the log took in unredacted, say from an older run's file).
TEST(SentryClient, AReportCarriesNoSecretOfAnyAddress) {
    Receiver receiver;
    ASSERT_EQ(sentry::init(receiver.dsn("/sentry/42")), std::nullopt);
    sentry::captureException(
        platform::http::RequestError("Get \"http://ghp_S3CRETt0ken@h/x.jar?access_token=S3CRET\": EOF"),
        {{{"address", "http://player:S3CRET@h/x"}},
         "installer.log",
         "12:00:00.000 GET http://ghp_S3CRETt0ken@h/x.jar?access_token=S3CRET&v=: 404 Not Found\n"});
    ASSERT_TRUE(sentry::flush(5s));
    std::vector<Received> got = receiver.got();
    ASSERT_EQ(got.size(), 1u);
    const std::string& body = got[0].body;
    EXPECT_EQ(body.find("S3CRET"), std::string::npos) << body;
    std::vector<std::string> parts = lines(body);
    ASSERT_GE(parts.size(), 5u) << body;
    auto event = nlohmann::json::parse(parts[2]);
    EXPECT_EQ(event["exception"]["values"][0]["value"], "Get \"http://***@h/x.jar?access_token=***\": EOF");
    EXPECT_EQ(event["tags"]["address"], "http://***@h/x");
    const std::string attached = "12:00:00.000 GET http://***@h/x.jar?access_token=***&v=: 404 Not Found";
    EXPECT_EQ(parts[4], attached);
    EXPECT_EQ(nlohmann::json::parse(parts[3])["length"], attached.size() + 1);
    ASSERT_EQ(sentry::init(""), std::nullopt);
}
