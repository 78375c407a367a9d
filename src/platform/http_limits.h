#pragma once

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/http.h"
#include "platform/http_trust.h"

// What one transfer saw so far, and the libcurl callbacks that fill it in and hold it to its
// time limits: a stall, a rate too low for too long, a connect or TLS handshake that takes too
// long.
namespace platform::http::detail {

using Clock = std::chrono::steady_clock;

// The size from which gathered body bytes go to the sink.
constexpr size_t sinkChunk = 128 * 1024;

// The state of one request: where its body goes, its settings, and what the current hop saw.
struct TransferState {
    CURL* easy = nullptr;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    TrustStore trust;  // for https: what a new connection's TLS context trusts
    bool followRedirects = true;
    Options options{};
    std::exception_ptr failure;
    long status = 0;
    bool location = false;
    bool redirect = false;  // the current response is a redirect we follow: its body is dropped
    bool began = false;     // the final response's headers are complete
    curl_off_t headerBytes = 0;
    bool wrote = false;  // body bytes arrived for the sink
    // Body bytes not yet handed to the sink: small pieces are gathered, so that the sink (a file
    // write and a digest update) runs once per many of them.
    std::string pending;
    Clock::time_point hopStart;
    std::optional<Clock::time_point> handshakeStart;  // a TLS handshake began then
    // Stall detection: the last moment a byte moved, and the count seen then.
    Clock::time_point lastActivity;
    curl_off_t lastMoved = 0;
    // Slow transfers: the byte count at moments of the last few seconds (oldest first), and
    // since when the rate has been too low.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    std::optional<Clock::time_point> slowSince;
    std::string timedOut;  // the cause, when one of the limits above ended the transfer
    Cause timedOutCause = Cause::Other;
    // The current response's head; handed to onHead once it is the final one.
    ResponseHead head;
    const std::function<void(const ResponseHead&)>* onHead = nullptr;

    void resetForHop() {
        status = 0;
        location = false;
        redirect = false;
        began = false;
        headerBytes = 0;
        wrote = false;
        hopStart = lastActivity = Clock::now();
        handshakeStart.reset();
        lastMoved = 0;
        samples.clear();
        slowSince.reset();
        timedOut.clear();
        timedOutCause = Cause::Other;
        head = {};
        failure = nullptr;
        pending.clear();
    }
};

// libcurl's header callback: notes the status, Location and the head, and hands the final head
// to onHead; user is the TransferState.
size_t onHeader(char* data, size_t size, size_t count, void* user);

// libcurl's write callback: hands the body (not a followed redirect's) to the sink, gathered into
// pieces of at least sinkChunk bytes (the rest follows at the next progress call or the end of
// the hop), or to collect.
size_t onWrite(char* data, size_t size, size_t count, void* user);

// Hands the gathered body bytes to the sink; false (with failure set) when the sink raised.
bool flushBody(TransferState& t);

// libcurl calls this just before it starts a TLS handshake, once the TCP connection is made, with
// the connection's TLS context (an OpenSSL SSL_CTX), which it is given the trusted store.
CURLcode onSslContext(CURL*, void* context, void* user);

// libcurl calls this while data moves and about once a second while nothing does, connecting
// included. Returns 1 to end the transfer: a stop was asked, or a time limit was reached.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);

// What a failed transfer's code says about the failure, for the retry's choice.
Cause causeOf(CURLcode code);

}  // namespace platform::http::detail
