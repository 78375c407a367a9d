#pragma once

namespace testsupport {

// A socket bound to a loopback port the system picks, closed with the holder.
// Bound only, nothing answers on the port; listening, connections are made but never served.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port that was just free and is closed again: nothing listens there.
int closedLoopbackPort();

}  // namespace testsupport
