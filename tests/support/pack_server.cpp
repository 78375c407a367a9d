/*
 * An httplib server on a thread of its own answers GETs from a map of bodies and counts each
 * request under its path. One mutex guards the maps, the sets and the stop flag, which the handler
 * shares with the test's calls. A held request marks its path as waiting and sleeps on the
 * condition variable until release or the destructor wakes it.
 */
#include "support/pack_server.h"

#include <stdexcept>

namespace testsupport {

namespace {
// The maps are keyed as req.path arrives, with the slash, so "a.zip" and "/a.zip" name one entry.
std::string rooted(const std::string& path) { return path.rfind('/', 0) == 0 ? path : "/" + path; }
}  // namespace

PackServer::PackServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        // Counted before the hold and the lookup, so held requests and 404s count too.
        counts_[req.path]++;
        if (held_.count(req.path)) {
            waiting_.insert(req.path);
            changed_.notify_all();
            // Waiting gives up the mutex, so the test can call serve or release meanwhile. The
            // body is looked up only afterwards: one served during the hold is what goes out.
            changed_.wait(lock, [&] { return stopping_ || !held_.count(req.path); });
            waiting_.erase(req.path);
        }
        auto found = bodies_.find(req.path);
        if (found == bodies_.end()) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
            return;
        }
        res.status = found->second.first;
        res.set_content(found->second.second, "application/octet-stream");
    });
    // One request per connection: the client keeps connections for reuse, and stop()
    // would otherwise wait for the server's keep-alive time to run out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PackServer::~PackServer() {
    {
        // Held handlers must be woken before the join below, which would otherwise wait for them
        // forever. The block ends before stop() because they need the mutex to go on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    server_.stop();
    thread_.join();
}

std::string PackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + rooted(path);
}

void PackServer::serve(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    bodies_[rooted(path)] = {status, std::move(body)};
}

std::string PackServer::add(const std::string& name, const std::string& content) {
    serve(name, content);
    return url(name);
}

int PackServer::requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[rooted(path)];
}

int PackServer::totalRequests() {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, n] : counts_) total += n;
    return total;
}

void PackServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(rooted(path));
}

void PackServer::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(rooted(path));
    changed_.notify_all();
}

bool PackServer::waiting(const std::string& path) {
    std::lock_guard lock(mutex_);
    return waiting_.count(rooted(path)) > 0;
}

}  // namespace testsupport
