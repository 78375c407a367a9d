#include "platform/http_limits.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace platform::http::detail {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TransferState*>(user);
    size_t n = size * count;
    t->headerBytes += static_cast<curl_off_t>(n);
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        size_t space = line.find(' ');
        t->status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
        t->location = false;
        t->redirect = false;
        t->head = {t->status, {}};
    } else if (trim(line).empty()) {
        if (t->status >= 200 || t->status < 100) {  // 1xx answers are followed by the real one
            t->redirect = t->followRedirects && isRedirect(t->status) && t->location;
            t->began = !t->redirect;
            if (t->began && t->onHead && *t->onHead) {
                try {
                    (*t->onHead)(t->head);
                } catch (...) {
                    t->failure = std::current_exception();
                    return 0;  // aborts the transfer
                }
            }
        }
    } else {
        if (startsWithNoCase(line, "location:")) t->location = !trim(line.substr(9)).empty();
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    return n;
}

namespace {

// Hands bytes to the sink; false (with failure set) when the sink raised.
bool deliver(TransferState& t, const char* data, size_t size) {
    try {
        (*t.sink)(data, size);
        return true;
    } catch (...) {
        t.failure = std::current_exception();
        return false;
    }
}

}  // namespace

bool flushBody(TransferState& t) {
    if (t.pending.empty()) return true;
    bool delivered = deliver(t, t.pending.data(), t.pending.size());
    t.pending.clear();
    return delivered;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TransferState*>(user);
    size_t n = size * count;
    if (t->redirect) return n;
    t->wrote = true;
    if (t->sink) {
        // Small pieces are gathered into sinkChunk bytes, never more: the gathering string keeps
        // the size it was given once. A piece that does not fit tops the gathered bytes up to
        // that size; what is left of it goes straight through when large, or is gathered.
        if (!t->pending.empty() && t->pending.size() + n >= sinkChunk) {
            size_t fill = sinkChunk - t->pending.size();
            t->pending.append(data, fill);
            if (!flushBody(*t)) return CURL_WRITEFUNC_ERROR;
            data += fill;
            n -= fill;
        }
        if (n >= sinkChunk) return deliver(*t, data, n) ? size * count : CURL_WRITEFUNC_ERROR;
        if (n > 0) {
            if (t->pending.capacity() < sinkChunk) t->pending.reserve(sinkChunk);
            t->pending.append(data, n);
        }
        return size * count;
    }
    try {
        if (t->collect) t->collect->append(data, n);
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

CURLcode onSslContext(CURL*, void* context, void* user) {
    auto* t = static_cast<TransferState*>(user);
    t->handshakeStart = Clock::now();
    // The context takes a reference of its own: the store is shared, never copied.
    if (t->trust) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), t->trust.get());
    return CURLE_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<TransferState*>(user);
    if (t->options.stop.stop_requested()) return 1;
    // What arrived since the last call reaches the sink now, not only once more has gathered.
    if (!flushBody(*t)) return 1;
    auto now = Clock::now();
    curl_off_t moved = down + up + t->headerBytes;
    if (moved != t->lastMoved) {
        t->lastMoved = moved;
        t->lastActivity = now;
    } else if (now - t->lastActivity >= t->options.stall) {
        t->timedOut = "no data received for " + seconds(t->options.stall);
        t->timedOutCause = Cause::Stalled;
        return 1;
    }
    // The request is sent once the connection (a reused one included) is ready.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 && moved == 0) {
        if (t->handshakeStart) {
            if (now - *t->handshakeStart >= t->options.handshake) {
                t->timedOut = "TLS handshake timed out after " + seconds(t->options.handshake);
                t->timedOutCause = Cause::TimedOut;
                return 1;
            }
        } else if (now - t->hopStart >= t->options.connect) {
            t->timedOut = "connect timed out after " + seconds(t->options.connect);
            t->timedOutCause = Cause::TimedOut;
            return 1;
        }
        return 0;
    }
    // The rate is the average over the last few seconds, as a meter shows it; a transfer fails
    // once that has stayed below the minimum for the whole window.
    const auto window = t->options.slowWindow;
    const auto span = std::min<std::chrono::seconds>(window, std::chrono::seconds(5));
    if (t->samples.empty() || now - t->samples.back().first >= std::chrono::milliseconds(100)) {
        t->samples.emplace_back(now, moved);
    }
    // The front sample becomes the last one taken at least a span ago.
    while (t->samples.size() >= 2 && t->samples[1].first <= now - span) t->samples.pop_front();
    const auto& [since, count] = t->samples.front();
    double elapsed = std::chrono::duration<double>(now - since).count();
    bool slow = elapsed <= 0 ||
                static_cast<double>(moved - count) < static_cast<double>(t->options.minRate) * elapsed;
    if (!slow) {
        t->slowSince.reset();
    } else if (!t->slowSince) {
        t->slowSince = now;
    } else if (now - *t->slowSince >= window) {
        t->timedOut = "less than " + std::to_string(t->options.minRate) + " bytes a second received for " +
                      seconds(window);
        t->timedOutCause = Cause::Stalled;
        return 1;
    }
    return 0;
}

Cause causeOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return Cause::Refused;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Cause::Reset;
        case CURLE_OPERATION_TIMEDOUT:
            return Cause::TimedOut;
        case CURLE_PARTIAL_FILE:
            return Cause::CutOff;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Cause::NameNotFound;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Cause::Insecure;
        default:
            return Cause::Other;
    }
}

}  // namespace platform::http::detail
