/*
 * Tells passing failures from lasting ones and spaces out repeated requests. run drives the cycle:
 * an attempt yields an Outcome, decide turns it into stop, wait or give up, and waitFor sleeps
 * until the next attempt or a stop request. decide gets the clock and the random number as
 * arguments and keeps no state between calls. capture turns a plain request function into the
 * Attempt that run expects.
 */
#include "platform/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/cancel.h"
#include "platform/run_log.h"
#include "platform/url.h"

namespace platform::retry {

using std::chrono::milliseconds;

bool transientStatus(long status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

bool transientCause(http::Cause cause) {
    switch (cause) {
        case http::Cause::Refused:
        case http::Cause::Reset:
        case http::Cause::TimedOut:
        case http::Cause::Stalled:
        case http::Cause::CutOff:
            return true;
        default:
            return false;
    }
}

// A failed transfer is judged by its cause alone; the status counts only when there was no
// failure.
bool transient(const Outcome& outcome) {
    return outcome.failure ? transientCause(*outcome.failure) : transientStatus(outcome.status);
}

std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // What the server asked, however long; only a number too large for the arithmetic is
        // held at a bound (beyond thirty million years).
        while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
        // On return the seconds become milliseconds: fifteen digits stay below 10^18, which a
        // 64-bit count holds, while sixteen could pass its limit of about 9.2 * 10^18.
        if (value.size() > 15) return std::chrono::seconds(999'999'999'999'999LL);
        return std::chrono::seconds(std::stoll(std::string(value)));
    }
    // libcurl reads the three date forms HTTP allows (and a few more).
    time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    auto wait = std::chrono::system_clock::from_time_t(when) - now;
    // Rounded up so that the wait does not end before the date: 1.5 ms left waits 2 ms.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(wait));
}

milliseconds backoff(const Policy& policy, int next, double random) {
    // With the default policy, next = 4 gives 1000 * 2^2 = 4000 ms; a random of 0.75 makes the
    // factor 1 + 0.2 * 0.5 = 1.1, so 4400 ms. The clamp below keeps a jitter above 1 from giving a
    // negative wait.
    double base = static_cast<double>(policy.firstWait.count()) * std::ldexp(1.0, std::max(0, next - 2));
    double factor = 1.0 + policy.jitter * (2.0 * random - 1.0);
    return milliseconds(static_cast<long long>(std::llround(base * std::max(0.0, factor))));
}

Decision decide(const Policy& policy, int attempt, const Outcome& outcome,
                std::chrono::system_clock::time_point now, double random) {
    // Comes before Retry-After is read, so the last attempt ends as Done however long the server
    // asked for.
    if (!transient(outcome) || attempt >= policy.attempts) return {};
    if (!outcome.failure && !outcome.retryAfter.empty()) {
        if (std::optional<milliseconds> asked = parseRetryAfter(outcome.retryAfter, now)) {
            // An asked wait gets no jitter: under the default limit 60 s is still waited, 61 s
            // gives up.
            if (*asked > policy.longestRetryAfter) return {Decision::Kind::ServerBusy, *asked};
            return {Decision::Kind::Wait, *asked};
        }
    }
    return {Decision::Kind::Wait, backoff(policy, attempt + 1, random)};
}

std::string serverBusyText(const std::string& url, milliseconds asked, long status) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(asked).count();
    return "Get " + quoted(redactedUrl(url)) + ": the server asked to wait " + std::to_string(seconds) +
           " s before trying again (status " + std::to_string(status) + ")";
}

ServerBusyError serverBusy(const std::string& url, milliseconds asked, long status) {
    ServerBusyError e(serverBusyText(url, asked, status));
    e.noteAnswer(status, url);
    return e;
}

double randomSample() {
    // One generator per thread, seeded on that thread's first call, needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool waitFor(milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    // Nothing notifies this: only the stop token or the timeout ends the wait.
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Ends early only once stop is requested; spurious wake-ups wait on.
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

Attempt capture(const std::function<http::ResponseHead()>& request) {
    Attempt a;
    try {
        http::ResponseHead head = request();
        a.outcome.status = head.status;
        a.outcome.retryAfter = head.header("Retry-After");
    } catch (const http::TransferError& e) {
        a.outcome.failure = e.cause();
        // Keeps the original exception, type and all, for run to rethrow; status stays 0, since
        // request returned no head.
        a.failure = std::current_exception();
    }
    return a;
}

void run(const Policy& policy, const std::string& url, const std::function<Attempt(int attempt)>& attempt,
         const PauseCallback& onPause, std::stop_token stop) {
    // The loop has no bound of its own: decide answers Done once n reaches policy.attempts, so
    // even a policy of 0 attempts makes one.
    for (int n = 1;; ++n) {
        Attempt a = attempt(n);
        Decision d = decide(policy, n, a.outcome, std::chrono::system_clock::now(), randomSample());
        switch (d.kind) {
            case Decision::Kind::Done:
                // A last attempt that ended with a status such as 503 has no failure to rethrow,
                // so run returns normally and the caller must look at the status itself.
                if (a.failure) std::rethrow_exception(a.failure);
                return;
            case Decision::Kind::ServerBusy:
                throw serverBusy(url, d.wait, a.outcome.status);
            case Decision::Kind::Wait:
                runlog::write("GET " + redactedUrl(url) + ": waiting " + std::to_string(d.wait.count()) +
                              " ms, then attempt " + std::to_string(n + 1) + " of " +
                              std::to_string(policy.attempts));
                if (onPause) onPause({n + 1, policy.attempts, d.wait, true});
                // A stop throws before the second onPause call, so the callback then hears only of
                // the wait's start.
                if (!waitFor(d.wait, stop)) throw Cancelled();
                if (onPause) onPause({n + 1, policy.attempts, d.wait, false});
                break;
        }
    }
}

}  // namespace platform::retry
