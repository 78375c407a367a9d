#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::sentry {

// The parts of a DSN (scheme://publickey[:secretkey]@host[:port][/prefix]/projectid) a report needs.
struct Dsn {
    std::string publicKey;
    std::string secretKey;
    std::string projectId;
    std::string envelopeUrl;  // scheme://host[:port][/prefix]/api/<projectid>/envelope/
};

// Parses a DSN; on failure returns nothing and sets reason ("invalid scheme", "empty username", ...).
std::optional<Dsn> parseDsn(const std::string& dsn, std::string* reason);

// Starts the process-wide crash-report client. An empty DSN turns it off.
// Returns the error text for a malformed DSN ("[Sentry] DsnParseError: ..."); the client is then off.
std::optional<std::string> init(const std::string& dsn);

// The language the installer speaks ("en", "de"), tagged on every report from now on; "en" until
// set. Kept across init.
void setLanguage(const std::string& tag);

// Queues one event of level "error" carrying the exception's type name and message;
// it is sent in the background. Does nothing when the client is off.
void captureException(const std::exception& e);

// What a report may carry besides the exception: tags of its own (beside the language), and a
// plain-text file sent as an attachment item of the same envelope (none when its name is empty).
struct Extras {
    std::vector<std::pair<std::string, std::string>> tags;
    std::string attachmentName;
    std::string attachment;
};
void captureException(const std::exception& e, const Extras& extras);

// Waits at most limit for queued events to be sent. True only when nothing is left and every
// event captured since init was delivered (a 2xx answer); a lost one makes it false.
bool flush(std::chrono::nanoseconds limit);

}  // namespace platform::sentry
