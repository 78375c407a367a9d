#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "engine/cache_record.h"
#include "engine/cache_writer.h"
#include "engine/resources.h"
#include "engine/resume.h"
#include "platform/http.h"
#include "platform/retry.h"

namespace installer {

// One item's file in the cache while a download makes it: every decision about that file, taken
// between the steps of its request. reuse looks at what an earlier run left; each attempt then
// runs begin, head, body (chunk by chunk) and end, and end says what comes next. A file that is
// not verified never stays, except a partial one with its note (a server that allows ranges, a
// transient last failure or a stop), which the next run continues.
class CacheItem {
public:
    // What follows an attempt that did not fail for good (end raises then).
    struct Next {
        bool verified = false;  // the file is complete and matches its checksum
        // Otherwise the next attempt starts at this time; pause is set when it is a retry's wait.
        std::chrono::steady_clock::time_point at{};
        std::optional<platform::retry::Pause> pause{};
    };

    // res's file at path in the cache; its note lives in the state folder state.
    CacheItem(const resource& res, std::string path, std::string state,
              const platform::retry::Policy& policy);
    // A file begun and not verified goes, unless its note says how to continue it.
    ~CacheItem();
    CacheItem(const CacheItem&) = delete;
    CacheItem& operator=(const CacheItem&) = delete;

    // Looks at the file in the cache: true when it matches (and is done), which record vouches
    // for while the file's facts are unchanged, and its bytes decide otherwise. A partial file
    // whose note names this address is kept to be continued; anything else goes.
    bool reuse(const CacheRecord& record);
    // What the record learns from reuse: a file hashed and found to match, or no file to trust.
    void teach(CacheRecord& record) const;
    // An attempt starts: its request headers (a range that continues the partial file).
    platform::http::Transfer::Setup begin();
    // The final response's head: whether its body replaces the file, continues it, or is not
    // the file's at all (a busy server's page, a range that does not fit).
    void head(const platform::http::ResponseHead& head);
    void body(const char* data, size_t size);
    // The attempt ended (failure: how the transfer failed, null when the response arrived in
    // full). Raises the item's failure when no attempt follows and the file is not verified.
    Next end(std::exception_ptr failure);

    bool verified() const { return state_ == State::Verified; }
    // The retry's wait the item is in, if any; told again as the next attempt begins.
    const std::optional<platform::retry::Pause>& pause() const { return pause_; }

private:
    // What the item's file is going through. reuse leaves New for Verified or Due; each attempt
    // goes from Due to Asking, head decides what its body is, and end leads back to Due (another
    // attempt follows), to Verified, or to Failed (end raises).
    enum class State {
        New,         // reuse has not looked: what is in the cache is not this item's to drop
        Due,         // no verified file (at most a partial one kept to continue): an attempt is due
        Asking,      // an attempt was sent; no answer yet
        Replacing,   // the body replaces the file from its first byte
        Appending,   // the body continues the partial file
        Discarding,  // the body is not the file's (a busy server's page): the file stays as it is
        Refused,     // the range did not fit: the file starts again at once
        Verified,    // complete and matching its checksum
        Failed,      // no attempt follows
    };
    // Every change of state_ goes through here; one the item never makes raises.
    void enter(State next);

    // Drops the partial file and its note; the next attempt starts from the first byte.
    void forget();
    // A file that failed stays for the next run only after a transient failure and with a note.
    void forgetUnlessResumable(bool transient);
    void startFresh(const platform::http::ResponseHead& head);
    void finishWriter();

    const resource& res_;
    std::string path_, stateFolder_;
    const platform::retry::Policy& policy_;
    State state_ = State::New;
    std::optional<resume::Validator> kept_;  // the note of the partial file, when it can be continued
    std::optional<platform::retry::Pause> pause_;
    // The file's facts (lstat) when reuse hashed it and found it matching, and the clock before them.
    std::optional<std::pair<struct stat, struct timespec>> hashed_;
    std::unique_ptr<CacheWriter> writer_;
    std::optional<std::string> digest_;  // of the file the last attempt wrote
    // The current round of attempts, and its current attempt.
    int round_ = 1;        // 2 once a continued file failed and the file is fetched from its first byte
    int number_ = 1;       // of the attempts of this round
    uint64_t offset_ = 0;  // the bytes kept on disk that a range request asks to continue
    long status_ = 0;
    std::string retryAfter_;
};

}  // namespace installer
