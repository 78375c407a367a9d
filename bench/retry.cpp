// How many requests a 200-item pack costs when responses fail now and then.
//   bench_retry [ITEMS] [RUNS]
// Serves ITEMS items of 64 KiB on loopback and downloads them through the installer's download
// (retries and resumed bodies included). One response in ten fails, each item at most once: a
// body cut halfway (continued with a range) or a 503 (asked again), in turn. The first run picks
// every tenth response; the others pick each response with a chance of one in ten. Waits between
// attempts are shortened to 10 ms; the installer's own waits are printed as their sum.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "engine/download.h"
#include "engine/folders.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

using testsupport::LoopbackServer;

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
    testsupport::ScratchDir scratch;
    std::string body(64 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 13 + i / 97) % 26);
    const std::string sum = platform::sha256Hex(body);

    for (int run = 0; run < runs; ++run) {
        std::mutex mutex;
        std::mt19937 random(static_cast<unsigned>(run));
        int responses = 0, failures = 0;
        long long bytes = 0;
        std::set<std::string> failed;
        LoopbackServer server(LoopbackServer::RawRequestScript([&](const testsupport::LoggedRequest& r) {
            std::lock_guard lock(mutex);
            ++responses;
            bool fail = run == 0 ? responses % 10 == 0 : random() % 10 == 0;
            LoopbackServer::Fault fault;
            if (fail && failed.insert(r.path).second) {
                fault = (failures++ % 2 == 0)
                            ? LoopbackServer::Fault{LoopbackServer::Fault::Kind::CutAfter, body.size() / 2}
                            : LoopbackServer::Fault{LoopbackServer::Fault::Kind::Status, 0, 503};
            }
            LoopbackServer::RawReply reply = LoopbackServer::rangedReply(r, body, "\"v1\"", fault);
            bytes += static_cast<long long>(reply.bytes.size());
            return reply;
        }));
        const std::string cache = scratch / ("cache" + std::to_string(run));
        platform::fs::mkdirAll(cache, 0755);
        const installer::Folders folders{cache, "", "", cache + "-state"};
        installer::DownloadOptions options{{4, std::chrono::milliseconds(10), 0.2}, {}};
        double waited = 0;  // what the installer's own policy would have waited
        options.onPause = [&](size_t, const platform::retry::Pause& p) {
            if (p.waiting)
                waited +=
                    platform::retry::backoff(platform::retry::Policy{}, p.nextAttempt, 0.5).count() / 1000.0;
        };
        for (int i = 0; i < items; ++i) {
            installer::resource res{server.url("/item" + std::to_string(i) + ".jar"),
                                    "item" + std::to_string(i) + ".jar",
                                    sum,
                                    "mods",
                                    false,
                                    {}};
            installer::download(folders, res, {}, options);
        }
        std::lock_guard lock(mutex);
        std::printf(
            "run %2d (%s): items=%d requests=%d failed-once=%d extra=%d bytes-sent=%lld (%.3f of the pack) "
            "installer waits=%.0f s in sequence\n",
            run, run == 0 ? "every 10th" : "p = 0.1  ", items, responses, failures, responses - items, bytes,
            static_cast<double>(bytes) / (static_cast<double>(items) * static_cast<double>(body.size())),
            waited);
    }
    return 0;
}
