#include "platform/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "support/failure.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using platform::http::Cause;
using platform::retry::Decision;
using platform::retry::Outcome;
using platform::retry::Policy;

namespace {

using Kind = Decision::Kind;

// 2015-10-21 07:28:00 UTC.
const auto dateNow = std::chrono::system_clock::from_time_t(1445412480);

TEST(Retry, OnlyTransientFailuresAreTriedAgain) {
    for (long status : {408L, 429L, 500L, 502L, 503L, 504L})
        EXPECT_TRUE(platform::retry::transientStatus(status)) << status;
    for (long status : {0L, 200L, 206L, 301L, 400L, 401L, 403L, 404L, 416L, 501L, 505L, 511L})
        EXPECT_FALSE(platform::retry::transientStatus(status)) << status;
    for (Cause cause : {Cause::Refused, Cause::Reset, Cause::TimedOut, Cause::Stalled, Cause::CutOff})
        EXPECT_TRUE(platform::retry::transientCause(cause));
    // TLS, name resolution, an unsupported scheme, redirects: not the kind that passes.
    EXPECT_FALSE(platform::retry::transientCause(Cause::Other));
    EXPECT_FALSE(platform::retry::transientCause(Cause::NameNotFound));
    EXPECT_FALSE(platform::retry::transientCause(Cause::Insecure));
    // A failed transfer is judged by its cause, whatever status had arrived.
    EXPECT_TRUE(platform::retry::transient({200, "", Cause::CutOff}));
    EXPECT_FALSE(platform::retry::transient({503, "", Cause::Other}));
}

TEST(Retry, RetryAfterIsSecondsOrAnHttpDate) {
    struct Case {
        const char* value;
        std::optional<std::chrono::milliseconds> want;
    } cases[] = {
        {"1", 1s},
        {" 5 ", 5s},
        {"0", 0s},
        {"3600", 3600s},
        {"99999999", 99999999s},                     // as the server asked, however long
        {"0099999999999", 99999999999s},             // leading zeros are no digits of their own
        {"99999999999999999999", 999999999999999s},  // held below overflow
        {"Wed, 21 Oct 2015 07:28:30 GMT", 30s},      // IMF-fixdate
        {"Wednesday, 21-Oct-15 07:29:00 GMT", 60s},  // RFC 850
        {"Wed Oct 21 07:28:10 2015", 10s},           // asctime
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0s},       // past: no wait
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::retry::parseRetryAfter(c.value, dateNow), c.want) << c.value;
    }
}

TEST(Retry, ALongWaitIsReportedAsTheServerAskedIt) {
    auto e = platform::retry::serverBusy("http://h/x.json",
                                         *platform::retry::parseRetryAfter("99999999", dateNow), 503);
    EXPECT_STREQ(e.what(),
                 "Get \"http://h/x.json\": the server asked to wait 99999999 s before trying again "
                 "(status 503)");
    ASSERT_TRUE(e.answer());
    EXPECT_EQ(e.answer()->status, 503);
    // The address without its secrets.
    EXPECT_STREQ(
        platform::retry::serverBusy("http://ghp_S3CRET@h/x.json?access_token=S3CRET",
                                    std::chrono::seconds(3600), 429)
            .what(),
        "Get \"http://***@h/x.json?access_token=***\": the server asked to wait 3600 s before trying "
        "again (status 429)");
}

TEST(Retry, BackoffDoublesWithJitterOnEitherSide) {
    Policy p;
    struct Case {
        int next;
        double random;
        std::chrono::milliseconds want;
    } cases[] = {
        {2, 0.5, 1000ms},   {3, 0.5, 2000ms},  {4, 0.5, 4000ms},  // the middle of the jitter: exact
        {2, 0.0, 800ms},    {4, 0.0, 3200ms},                     // least
        {2, 0.999, 1200ms}, {3, 0.75, 2200ms},                    // most
    };
    for (const Case& c : cases) {
        auto got = platform::retry::backoff(p, c.next, c.random);
        EXPECT_NEAR(got.count(), c.want.count(), 1) << c.next << " " << c.random;
    }
    Policy fast{4, 10ms, 0.0};
    EXPECT_EQ(platform::retry::backoff(fast, 3, 0.3), 20ms);
}

TEST(Retry, DecisionAfterEachAttempt) {
    Policy p;
    struct Case {
        const char* name;
        int attempt;
        Outcome outcome;
        Kind kind;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"success", 1, {200}, Kind::Done, 0ms},
        {"not found", 1, {404}, Kind::Done, 0ms},
        {"forbidden", 1, {403}, Kind::Done, 0ms},
        {"503 first", 1, {503}, Kind::Wait, 1000ms},
        {"503 second", 2, {503}, Kind::Wait, 2000ms},
        {"503 third", 3, {503}, Kind::Wait, 4000ms},
        {"503 fourth: no attempts left", 4, {503}, Kind::Done, 0ms},
        {"429 asks 1 s: exactly that", 1, {429, "1"}, Kind::Wait, 1000ms},
        {"503 asks 60 s: still honoured", 2, {503, "60"}, Kind::Wait, 60000ms},
        {"429 asks 61 s: too long", 1, {429, "61"}, Kind::ServerBusy, 61000ms},
        {"429 asks 3600 s", 1, {429, "3600"}, Kind::ServerBusy, 3600000ms},
        {"429 asks 3600 s on the last attempt: its own failure", 4, {429, "3600"}, Kind::Done, 0ms},
        {"429 asks by date", 1, {429, "Wed, 21 Oct 2015 07:28:05 GMT"}, Kind::Wait, 5000ms},
        {"malformed Retry-After: backoff", 1, {503, "later"}, Kind::Wait, 1000ms},
        {"Retry-After on a 404 is ignored", 1, {404, "1"}, Kind::Done, 0ms},
        {"reset", 1, {0, "", Cause::Reset}, Kind::Wait, 1000ms},
        {"refused", 2, {0, "", Cause::Refused}, Kind::Wait, 2000ms},
        {"cut-off body", 1, {200, "", Cause::CutOff}, Kind::Wait, 1000ms},
        {"stall", 3, {200, "", Cause::Stalled}, Kind::Wait, 4000ms},
        {"timed out", 1, {0, "", Cause::TimedOut}, Kind::Wait, 1000ms},
        {"TLS or name failure", 1, {0, "", Cause::Other}, Kind::Done, 0ms},
    };
    for (const Case& c : cases) {
        Decision d = platform::retry::decide(p, c.attempt, c.outcome, dateNow, 0.5);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.wait, c.wait) << c.name;
    }
}

// run() with scripted attempts: each entry is one attempt's outcome; a transfer failure carries a
// message naming its attempt.
struct Scripted {
    std::vector<Outcome> script;
    int made = 0;
    platform::retry::Attempt operator()(int n) {
        EXPECT_EQ(n, made + 1);
        Outcome o = script.at(made++);
        platform::retry::Attempt a{o, nullptr};
        if (o.failure) {
            a.failure = std::make_exception_ptr(
                platform::http::RequestError("attempt " + std::to_string(n) + " failed", *o.failure));
        }
        return a;
    }
};

TEST(Retry, RunMakesAttemptsUntilOneNeedsNoMore) {
    const Policy fast{4, 1ms, 0.2};
    struct Case {
        const char* name;
        std::vector<Outcome> script;
        int attempts;
        std::string failure;
    } cases[] = {
        {"success at once", {{200}}, 1, ""},
        {"503 twice then 200", {{503}, {503}, {200}}, 3, ""},
        {"404 at once", {{404}, {200}}, 1, ""},
        {"503 four times: the last one stands", {{503}, {503}, {503}, {503}, {200}}, 4, ""},
        {"refused four times: the last failure",
         {{0, "", Cause::Refused}, {0, "", Cause::Refused}, {0, "", Cause::Refused}, {0, "", Cause::Refused}},
         4,
         "attempt 4 failed"},
        {"reset, then a lasting failure",
         {{0, "", Cause::Reset}, {0, "", Cause::Other}},
         2,
         "attempt 2 failed"},
        {"the server asks too much",
         {{429, "3600"}, {200}},
         1,
         "Get \"http://example.org/a.jar\": the server asked to wait 3600 s before trying again (status "
         "429)"},
    };
    for (const Case& c : cases) {
        Scripted attempt{c.script};
        std::vector<platform::retry::Pause> pauses;
        std::string failure = testsupport::failureOf([&] {
            platform::retry::run(
                fast, "http://example.org/a.jar", std::ref(attempt),
                [&](const platform::retry::Pause& p) { pauses.push_back(p); }, std::stop_token{});
        });
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(attempt.made, c.attempts) << c.name;
        // Every wait is told as it begins and as it ends, numbering the attempt that follows.
        ASSERT_EQ(pauses.size(), 2u * static_cast<size_t>(c.attempts - 1)) << c.name;
        for (size_t i = 0; i < pauses.size(); ++i) {
            EXPECT_EQ(pauses[i].nextAttempt, static_cast<int>(i / 2) + 2) << c.name;
            EXPECT_EQ(pauses[i].attempts, 4) << c.name;
            EXPECT_EQ(pauses[i].waiting, i % 2 == 0) << c.name;
        }
    }
}

TEST(Retry, AStopEndsAWaitAtOnce) {
    // The wait would last an hour; the stop arrives once it has begun.
    const Policy slow{4, std::chrono::hours(1), 0.0};
    std::stop_source stop;
    Scripted attempt{{{503}, {200}}};
    std::thread stopper;
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            platform::retry::run(
                slow, "http://example.org/a.jar", std::ref(attempt),
                [&](const platform::retry::Pause& p) {
                    if (p.waiting) stopper = std::thread([&] { stop.request_stop(); });
                },
                stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::atomic<bool> ended{false};
    std::thread watch([&] {
        runner.join();
        ended = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended.load(); }));
    watch.join();
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(attempt.made, 1);
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), platform::Cancelled);
}

TEST(Retry, WaitEndsAtOnceForAStopAlreadyMadeAndRunsItsTimeOtherwise) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(platform::retry::waitFor(std::chrono::hours(1), stop.get_token()));
    EXPECT_TRUE(platform::retry::waitFor(1ms, std::stop_token{}));
    // A stop requested while a wait runs (the window's, from its own thread) ends it at once.
    std::stop_source later;
    std::atomic<int> result{-1};
    std::jthread waiter(
        [&] { result = platform::retry::waitFor(std::chrono::hours(1), later.get_token()) ? 1 : 0; });
    later.request_stop();
    waiter.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
