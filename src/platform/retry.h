#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"

// When and how long to wait before a request is tried again. Free of any transfer machinery:
// a sequential caller uses run(); a caller that drives several transfers at once asks decide()
// after each attempt and waits in its own way.
namespace platform::retry {

// How a request is tried again. The defaults are the installer's; a caller may shorten the waits.
struct Policy {
    int attempts = 4;                            // at most, the first one included
    std::chrono::milliseconds firstWait{1000};   // before the second attempt; doubled for each later one
    double jitter = 0.2;                         // a backoff wait varies by up to this fraction either way
    std::chrono::seconds longestRetryAfter{60};  // a server asking for more fails the request at once
};

// How one attempt ended, as far as a retry cares.
struct Outcome {
    long status = 0;                     // the final response's status; 0 when none arrived
    std::string retryAfter;              // that response's Retry-After header, "" without one
    std::optional<http::Cause> failure;  // set when the transfer failed
};

// 408, 429, 500, 502, 503 and 504: the server may well answer the next time.
bool transientStatus(long status);
// A refused, reset or timed-out connection, a stall, a cut-off body.
bool transientCause(http::Cause cause);
bool transient(const Outcome& outcome);

// A Retry-After value: a number of seconds (taken as asked, only held below a bound of about
// 10^15 s), or an HTTP date counted from now (a past date waits nothing); nullopt when it is neither.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The wait before attempt `next` (2, 3, ...) without a Retry-After: firstWait doubled for each
// attempt after the second, times a factor between 1 - jitter and 1 + jitter picked by random
// (a number in [0, 1)).
std::chrono::milliseconds backoff(const Policy& policy, int next, double random);

struct Decision {
    enum class Kind {
        Done,  // no further attempt: the outcome stands (success, a lasting failure, or no attempts left)
        Wait,  // wait, then try again
        ServerBusy,  // the server asked for a longer wait than the policy allows
    } kind = Kind::Done;
    std::chrono::milliseconds wait{0};  // Wait: before the next attempt; ServerBusy: what the server asked
};

// What follows attempt number `attempt` (1 for the first) that ended with outcome.
Decision decide(const Policy& policy, int attempt, const Outcome& outcome,
                std::chrono::system_clock::time_point now, double random);

// A server asked to wait longer than the installer waits: `Get "ADDRESS": the server asked to
// wait N s before trying again (status S)`.
class ServerBusyError : public Error {
public:
    using Error::Error;
};
std::string serverBusyText(const std::string& url, std::chrono::milliseconds asked, long status);
// The failure for that, carrying the server's answer.
ServerBusyError serverBusy(const std::string& url, std::chrono::milliseconds asked, long status);

// A number in [0, 1) for the jitter, from a generator of the calling thread.
double randomSample();

// Waits for duration unless stop is requested first (then at once); false when stopped.
bool waitFor(std::chrono::milliseconds duration, std::stop_token stop);

// A retry's wait: the attempt that follows, out of how many at most, and the wait. Told twice:
// as the wait begins (waiting) and as it ends, right before the attempt.
struct Pause {
    int nextAttempt = 0;
    int attempts = 0;
    std::chrono::milliseconds wait{0};
    bool waiting = true;
};
using PauseCallback = std::function<void(const Pause&)>;

// One attempt as run() sees it: its outcome, and the failure it caught (rethrown when it is the
// last attempt's).
struct Attempt {
    Outcome outcome;
    std::exception_ptr failure;
};

// Runs request and turns a transfer failure into an Attempt; any other failure travels on.
Attempt capture(const std::function<http::ResponseHead()>& request);

// Makes attempts (attempt receives its number, from 1) until one needs no further attempt; then
// rethrows that attempt's failure, if any, or returns. onPause hears of each wait;
// a stop during a wait raises Cancelled at once; a Retry-After beyond the policy raises
// ServerBusyError for url.
void run(const Policy& policy, const std::string& url, const std::function<Attempt(int attempt)>& attempt,
         const PauseCallback& onPause, std::stop_token stop);

}  // namespace platform::retry
