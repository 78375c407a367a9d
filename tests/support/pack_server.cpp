#include "support/pack_server.h"

namespace testsupport {

PackServer::PackServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        counts_[req.path]++;
        if (held_.count(req.path)) {
            waiting_.insert(req.path);
            changed_.notify_all();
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
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PackServer::~PackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    server_.stop();
    thread_.join();
}

std::string PackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PackServer::serve(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    bodies_[path] = {status, std::move(body)};
}

int PackServer::requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
}

void PackServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
}

void PackServer::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    changed_.notify_all();
}

bool PackServer::waiting(const std::string& path) {
    std::lock_guard lock(mutex_);
    return waiting_.count(path) > 0;
}

}  // namespace testsupport
