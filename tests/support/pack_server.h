#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace testsupport {

// A modpack server on 127.0.0.1 (port picked by the system) serving fixed bodies by path.
// A path can be held: its request waits until released, so tests can watch work in flight.
class PackServer {
public:
    PackServer();
    ~PackServer();

    // Paths may be given with or without their leading "/".
    std::string url(const std::string& path) const;
    void serve(const std::string& path, std::string body, int status = 200);
    // Serves content at /name and returns its address.
    std::string add(const std::string& name, const std::string& content);
    int requests(const std::string& path);
    int totalRequests();
    void hold(const std::string& path);
    void release(const std::string& path);
    // True once a request for path is waiting in hold.
    bool waiting(const std::string& path);

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::pair<int, std::string>> bodies_;
    std::map<std::string, int> counts_;
    std::set<std::string> held_, waiting_;
    bool stopping_ = false;
};

}  // namespace testsupport
