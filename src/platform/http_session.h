#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/http_limits.h"

// The session: one libcurl easy handle and the connections it keeps, and the single blocking
// request path (run) that get and post take.
namespace platform::http::detail {

// libcurl's global state, set up once.
void ensureGlobal();

// A request's extra header list ("Name: value" each) as libcurl takes it; null for none.
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
HeaderList headerList(const std::vector<std::string>& headers);

// One request as the session runs it.
struct Request {
    const char* verb;
    const std::string& url;
    const Sink* sink = nullptr;
    std::string* collect = nullptr;
    curl_slist* headers = nullptr;
    const std::string* body = nullptr;
    Options options{};
    const std::function<void(const ResponseHead&)>* onHead = nullptr;
    bool acceptGzip = true;
};

// True when bytes are waiting on a socket that no transfer is reading.
bool hasUnreadBytes(curl_socket_t fd);

// The sockets of the kept connections of one connection cache (an easy handle's own, or a
// batch's multi handle) that speak HTTP/1.x; a socket leaves when libcurl closes it.
struct KeptSockets {
    std::set<curl_socket_t> http1;
    static int onClose(void* user, curl_socket_t fd);
};

// The one owner of a libcurl easy handle, its error buffer and its transfer's state.
class Session {
public:
    // batch: the sockets of the multi handle this session's transfers run in; none for a
    // session that runs its transfers itself.
    explicit Session(KeptSockets* batch = nullptr) : batch_(batch), kept_(batch ? batch : &own_) { open(); }
    ~Session() { curl_easy_cleanup(easy_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs r to its end, following redirects; returns the final response's status.
    long run(const Request& r);

    // The same in steps, for a multi handle that performs the hops: begin, then for every hop
    // startHop, the transfer of easy(), and endHop with its result, which gives the final
    // status, or nothing when another hop is due.
    void begin(const Request& r);
    void startHop();
    std::optional<long> endHop(CURLcode code);
    CURL* easy() const { return easy_; }

    bool busy = false;  // a request of this thread is running on it

private:
    // A fresh handle with every option that never changes.
    void open();
    // Closes every connection kept for reuse by starting over with a fresh handle.
    void renew() {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        own_.http1.clear();
        open();
    }
    // The options of one hop of r, to url.
    void configure(const Request& r, const std::string& url);
    // An idle HTTP/1 connection has nothing to say until it is asked; if bytes wait on one, the
    // server sent more than its last response declared, and every connection of the handle goes.
    void dropConnectionsOutOfStep();
    // Notes whether the connection that the last transfer left for reuse speaks HTTP/1.x.
    void noteKeptConnection();

    KeptSockets* batch_;
    KeptSockets own_;
    KeptSockets* kept_;
    CURL* easy_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE];
    TransferState t_;
    // The request under way, where its current hop goes, and how it got there.
    const Request* request_ = nullptr;
    std::string current_;
    int redirects_ = 0;
    bool retried_ = false;
    bool fresh_ = false;       // the next hop makes a new connection
    TrustStore verifiedWith_;  // the store the kept connections were verified against
};

// Runs r to its end on the calling thread's session, or on a fresh one when that is already in
// use further up the stack; returns the final response's status.
long run(const Request& r);

}  // namespace platform::http::detail
