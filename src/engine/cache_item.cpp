#include "engine/cache_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "engine/checksum_error.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/run_log.h"

namespace installer {

namespace fs = platform::fs;
namespace retry = platform::retry;
using Clock = std::chrono::steady_clock;

CacheItem::CacheItem(const resource& res, std::string path, std::string state, const retry::Policy& policy)
    : res_(res), path_(std::move(path)), stateFolder_(std::move(state)), policy_(policy) {}

CacheItem::~CacheItem() {
    try {
        finishWriter();
    } catch (...) {
    }
    if (state_ == State::New || state_ == State::Verified) return;
    if (kept_ && fileSize(path_) > 0) return;
    ::unlink(path_.c_str());
    try {
        resume::dropNote(stateFolder_, path_);
    } catch (...) {
    }
}

bool CacheItem::reuse(const CacheRecord& record) {
    const struct timespec since = CacheRecord::clock();
    struct stat facts;
    const bool seen = fs::lstatErrno(path_, &facts) == 0;
    if (seen && record.trusts(path_, res_.Checksum, facts)) {
        resume::dropNote(stateFolder_, path_);
        platform::runlog::write("cache hit: " + res_.Name);
        enter(State::Verified);
        return true;
    }
    struct stat st;
    if (fs::statErrno(path_, &st) != 0) {
        resume::dropNote(stateFolder_, path_);
        enter(State::Due);
        return false;
    }
    try {
        if (fileMatches(path_, res_.Checksum)) {
            resume::dropNote(stateFolder_, path_);
            platform::runlog::write("cache hit: " + res_.Name);
            if (seen) hashed_.emplace(facts, since);
            enter(State::Verified);
            return true;
        }
    } catch (const platform::FsError& e) {
        // Gone since it was seen: fetched like any missing item.
        if (e.code() != ENOENT) throw;
        resume::dropNote(stateFolder_, path_);
        enter(State::Due);
        return false;
    }
    // A partial file from an earlier run is continued when its note says how.
    std::optional<resume::Validator> note = resume::loadNote(stateFolder_, path_, res_.URL);
    if (note && st.st_size > 0) {
        kept_ = std::move(note);
    } else {
        fs::removeFile(path_);
        resume::dropNote(stateFolder_, path_);
    }
    enter(State::Due);
    return false;
}

void CacheItem::teach(CacheRecord& record) const {
    if (state_ == State::New) return;
    if (hashed_)
        record.verified(path_, res_.Checksum, hashed_->first, hashed_->second);
    else if (!verified())
        record.forget(path_);
}

platform::http::Transfer::Setup CacheItem::begin() {
    pause_.reset();
    offset_ = kept_ ? fileSize(path_) : 0;
    enter(State::Asking);
    status_ = 0;
    retryAfter_.clear();
    digest_.reset();
    // The file is created once the response has begun, so a failed request writes nothing.
    writer_ = std::make_unique<CacheWriter>(path_);
    platform::http::Transfer::Setup setup;
    if (offset_ > 0) {
        setup.headers = resume::rangeHeaders(offset_, kept_->value);
        setup.acceptGzip = false;
    }
    return setup;
}

void CacheItem::head(const platform::http::ResponseHead& head) {
    status_ = head.status;
    retryAfter_ = head.header("Retry-After");
    // An answer worth another attempt leaves what is in the cache as it is.
    if (retry::transientStatus(head.status)) {
        enter(State::Discarding);
        return;
    }
    resume::Reply reply = offset_ > 0 ? resume::judge(head, offset_, kept_->value) : resume::Reply::Restart;
    if (reply == resume::Reply::Append) {
        enter(State::Appending);
        writer_->startAppend();
    } else if (reply == resume::Reply::Refused) {
        enter(State::Refused);
    } else {
        startFresh(head);
    }
}

// The body replaces the file from its first byte; it may be continued later when the server
// says how.
void CacheItem::startFresh(const platform::http::ResponseHead& head) {
    enter(State::Replacing);
    kept_.reset();
    resume::dropNote(stateFolder_, path_);
    writer_->startFresh();
    if (std::optional<std::string> v = resume::validatorOf(head)) {
        kept_ = resume::Validator{res_.URL, *v};
        resume::saveNote(stateFolder_, path_, *kept_);
    }
}

void CacheItem::body(const char* data, size_t size) {
    if (state_ != State::Discarding && state_ != State::Refused) writer_->add(data, size);
}

void CacheItem::finishWriter() {
    std::unique_ptr<CacheWriter> writer = std::move(writer_);
    if (writer && writer->started()) digest_ = writer->finish();
}

CacheItem::Next CacheItem::end(std::exception_ptr failure) {
    retry::Outcome outcome{status_, retryAfter_, std::nullopt};
    std::exception_ptr lasting;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const platform::http::BodyError& e) {
            // A body that broke off is caught by the checksum below, unless tried again.
            outcome.failure = e.cause();
        } catch (const platform::http::TransferError& e) {
            outcome.failure = e.cause();
            lasting = failure;
        }
    }
    finishWriter();
    if (state_ == State::Refused) {
        // The server cannot continue this file: it is fetched again from its first byte.
        forget();
        enter(State::Due);
        return {false, Clock::now(), std::nullopt};
    }
    retry::Decision d =
        retry::decide(policy_, number_, outcome, std::chrono::system_clock::now(), retry::randomSample());
    if (d.kind == retry::Decision::Kind::Wait) {
        pause_ = retry::Pause{++number_, policy_.attempts, d.wait, true};
        enter(State::Due);
        return {false, Clock::now() + d.wait, pause_};
    }
    bool transient = retry::transient(outcome);
    if (d.kind == retry::Decision::Kind::ServerBusy) {
        enter(State::Failed);
        forgetUnlessResumable(true);
        throw retry::serverBusy(res_.URL, d.wait, status_);
    }
    if (lasting) {
        enter(State::Failed);
        forgetUnlessResumable(transient);
        std::rethrow_exception(lasting);
    }
    if (digest_ && *digest_ == res_.Checksum) {
        resume::dropNote(stateFolder_, path_);
        enter(State::Verified);
        return {true};
    }
    if (digest_ && state_ == State::Appending && !transient && round_ == 1) {
        // A continued file that fails is fetched once more from its first byte: whatever went
        // wrong with the part kept on disk, a fresh copy is what decides.
        forget();
        number_ = 1;
        round_ = 2;
        enter(State::Due);
        return {false, Clock::now(), std::nullopt};
    }
    // What the pack's author needs to find the wrong file: both digests and the size received.
    std::string received = digest_
                               ? "received " + *digest_ + ", " + std::to_string(fileSize(path_)) + " bytes"
                               : "received no file";
    platform::runlog::write("checksum of " + res_.Name + " does not match: expected SHA-256 " +
                            res_.Checksum + ", " + received + " (status " + std::to_string(status_) + ")");
    // A body that broke off (or a busy server) on the last attempt leaves the partial file with
    // its note for the next run; anything else is not kept.
    enter(State::Failed);
    forgetUnlessResumable(transient);
    throw ChecksumError(res_.Name, status_, res_.URL, outcome.failure);
}

void CacheItem::enter(State next) {
    const bool attempt = state_ == State::Asking || state_ == State::Replacing ||
                         state_ == State::Appending || state_ == State::Discarding ||
                         state_ == State::Refused;
    bool allowed = false;
    switch (next) {
        case State::New:
            break;
        case State::Due:
        case State::Verified:
            allowed = state_ == State::New || attempt;
            break;
        case State::Asking:
            allowed = state_ == State::Due;
            break;
        case State::Replacing:
        case State::Appending:
        case State::Discarding:
        case State::Refused:
            allowed = state_ == State::Asking;
            break;
        case State::Failed:
            allowed = attempt;
            break;
    }
    if (!allowed)
        throw std::logic_error("the cache item " + res_.Name + " cannot go from state " +
                               std::to_string(static_cast<int>(state_)) + " to " +
                               std::to_string(static_cast<int>(next)));
    state_ = next;
}

void CacheItem::forget() {
    kept_.reset();
    ::unlink(path_.c_str());
    resume::dropNote(stateFolder_, path_);
}

void CacheItem::forgetUnlessResumable(bool transient) {
    if (!transient || !kept_ || fileSize(path_) == 0) forget();
}

}  // namespace installer
