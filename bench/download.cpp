// Benchmark driver for the download cache.
//   bench_download serve DIR                      serves DIR's files on 127.0.0.1, prints the port
//   bench_download download URL CACHE NAME SUM    one download into CACHE
//   bench_download verify CACHE NAME SUM          one verify of CACHE/NAME
// The timed modes print "seconds=S maxrss_kib=K" (peak resident memory of this process).
#include "engine/download.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/folders.h"

namespace {

// Blocks in listen_after_bind while the server runs, so the handler may capture dir by reference.
// The port is bound before it is printed, and std::endl flushes it so that a script reading
// through a pipe gets it at once.
int serve(const std::string& dir) {
    httplib::Server server;
    // Matches a single path segment: /a.jar is looked up in dir, /sub/a.jar matches no route.
    server.Get(R"(/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string path = dir + "/" + std::string(req.matches[1]);
        int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            res.status = 404;
            return;
        }
        // Shared because httplib keeps the provider in a copyable std::function and calls it after
        // this handler has returned.
        auto buffer = std::make_shared<std::vector<char>>(1 << 20);
        // From here the descriptor belongs to the response: the last lambda closes it when httplib
        // releases the provider, whether or not the transfer succeeded.
        res.set_content_provider(
            static_cast<size_t>(st.st_size), "application/octet-stream",
            [fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                // Each call sends at most 1 MiB, and httplib calls again with the offset advanced:
                // 2.5 MiB takes at least three calls.
                ssize_t got =
                    ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
                // The length is already promised, so a read error or a file that has shrunk can
                // only abort the response.
                if (got <= 0) return false;
                return sink.write(buffer->data(), static_cast<size_t>(got));
            },
            [fd](bool) { ::close(fd); });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::cout << port << std::endl;
    server.listen_after_bind();
    return 0;
}

// Takes the elapsed time first, so getrusage and printing stay out of it. ru_maxrss is in KiB on
// Linux and covers the whole process, not just the timed call.
void report(std::chrono::steady_clock::time_point start) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.4f maxrss_kib=%ld\n", seconds, usage.ru_maxrss);
}

}  // namespace

// Exits with 2 on wrong usage and 1 on an exception, which prints no timing line.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "serve" && argc == 3) return serve(argv[2]);
        if (mode == "download" && argc == 6) {
            const installer::Folders folders{argv[3], "", "", std::string(argv[3]) + "-state"};
            installer::resource res;
            res.URL = argv[2];
            res.Name = argv[4];
            res.Checksum = argv[5];
            auto start = std::chrono::steady_clock::now();
            installer::download(folders, res);
            report(start);
            return 0;
        }
        if (mode == "verify" && argc == 5) {
            installer::resource res;
            res.Name = argv[3];
            res.Checksum = argv[4];
            auto start = std::chrono::steady_clock::now();
            bool ok = installer::verify(argv[2], res);
            report(start);
            // A mismatch also exits with 1, but after the timing line.
            return ok ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: bench_download serve DIR | download URL CACHE NAME SUM | verify CACHE NAME SUM\n");
    return 2;
}
