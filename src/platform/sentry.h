#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace platform::sentry {

// Starts the process-wide crash-report client. An empty DSN turns it off.
// Returns the error text for a malformed DSN ("[Sentry] DsnParseError: ..."); the client is then off.
std::optional<std::string> init(const std::string& dsn);

// Queues one event of level "error" carrying the exception's type name and message;
// it is sent in the background. Does nothing when the client is off.
void captureException(const std::exception& e);

// Waits at most limit for queued events to be sent; true when nothing is left.
bool flush(std::chrono::nanoseconds limit);

}  // namespace platform::sentry
