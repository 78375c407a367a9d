#include "platform/http.h"

#include <curl/curl.h>

#include <atomic>
#include <exception>
#include <memory>

#include "platform/cancel.h"

// First, minimal client: one easy handle per request. To be completed with connection
// reuse, proxies, certificate settings and redirect rules.
namespace platform::http {
namespace {

std::atomic<long> stallSeconds{60};

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureGlobal() { static CurlGlobal global; }

struct Transfer {
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    std::exception_ptr failure;
    bool receivedBody = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->receivedBody = true;
    try {
        if (t->sink) (*t->sink)(data, n);
        if (t->collect) t->collect->append(data, n);
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelRequested() ? 1 : 0; }

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;

Easy newEasy(const std::string& url, Transfer& t, char* errorBuffer) {
    ensureGlobal();
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, stallSeconds.load());
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 9L);
    curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return easy;
}

long perform(CURL* easy, const std::string& verb, const std::string& url, Transfer& t, const char* errorBuffer) {
    CURLcode code = curl_easy_perform(easy);
    if (t.failure) std::rethrow_exception(t.failure);
    if (code != CURLE_OK) {
        if (cancelRequested()) throw Cancelled();
        std::string cause = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        std::string message = verb + " \"" + redactedUrl(url) + "\": " + cause;
        if (t.receivedBody) throw BodyError(message);
        throw RequestError(message);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

long get(const std::string& url, const Sink& sink) {
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.sink = &sink;
    Easy easy = newEasy(url, t, errorBuffer);
    return perform(easy.get(), "Get", url, t, errorBuffer);
}

std::string getBody(const std::string& url) {
    std::string body;
    get(url, [&](const char* data, size_t n) { body.append(data, n); });
    return body;
}

Response post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
              std::chrono::milliseconds timeout) {
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Transfer t;
    Response response;
    t.collect = &response.body;
    Easy easy = newEasy(url, t, errorBuffer);
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> listHolder(list, curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    response.status = perform(easy.get(), "Post", url, t, errorBuffer);
    return response;
}

void setStallTimeout(std::chrono::seconds limit) { stallSeconds.store(static_cast<long>(limit.count())); }

std::string redactedUrl(std::string_view url) {
    std::string out(url);
    size_t scheme = out.find("://");
    if (scheme == std::string::npos) return out;
    size_t authorityStart = scheme + 3;
    size_t authorityEnd = out.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = out.size();
    size_t at = out.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityStart) return out;
    size_t colon = out.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) return out;
    return out.substr(0, colon + 1) + "***" + out.substr(at);
}

}  // namespace platform::http
