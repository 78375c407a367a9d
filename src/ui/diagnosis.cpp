#include "ui/diagnosis.h"

#include <cerrno>
#include <optional>

#include "engine/checksum_error.h"
#include "engine/install.h"
#include "engine/java.h"
#include "engine/journal.h"
#include "engine/preflight.h"
#include "engine/signature.h"
#include "i18n/main.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/http_status.h"
#include "platform/retry.h"
#include "platform/url.h"

namespace installer {
namespace {

namespace http = platform::http;

const platform::Answer* answerOf(const std::exception& failure) {
    const auto* e = dynamic_cast<const platform::Error*>(&failure);
    return e && e->answer() ? &*e->answer() : nullptr;
}

// A file operation that found its disk full.
const platform::FsError* diskFull(const std::exception& failure) {
    const auto* e = dynamic_cast<const platform::FsError*>(&failure);
    return e && (e->code() == ENOSPC || e->code() == EDQUOT) ? e : nullptr;
}

// The folder whose disk a failed file operation's message names: the folder that holds its path.
std::string folderOf(const std::string& message) {
    // "op path: reason": the path is the second word up to the reason's colon.
    size_t start = message.find(' ');
    size_t end = message.rfind(": ");
    if (start == std::string::npos || end == std::string::npos || end <= start) return "";
    std::string path = message.substr(start + 1, end - start - 1);
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? path : path.substr(0, slash);
}

// The next step after a transfer that failed, by what ended it.
std::optional<i18n::text> transferStep(http::Cause cause) {
    switch (cause) {
        case http::Cause::Refused:
        case http::Cause::TimedOut:
            return i18n::ServerUnreachable;
        case http::Cause::NameNotFound:
            return i18n::ServerNameUnknown;
        case http::Cause::Insecure:
            return i18n::ServerInsecure;
        case http::Cause::Reset:
        case http::Cause::Stalled:
        case http::Cause::CutOff:
            return i18n::TransferBroke;
        case http::Cause::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> explain(const std::exception& failure) {
    using i18n::Fill;
    using i18n::Localise;
    std::vector<std::string> lines;
    if (const platform::Answer* answer = answerOf(failure)) {
        lines.push_back(Fill(Localise(i18n::ServerAnswered),
                             {http::statusText(answer->status), platform::redactedUrl(answer->url)}));
        bool passes = platform::retry::transientStatus(answer->status) || answer->status >= 500;
        lines.push_back(Localise(passes ? i18n::ServerTrouble : i18n::ServerLacksFile));
        return lines;
    }
    if (dynamic_cast<const JavaNotFoundError*>(&failure)) lines.push_back(Localise(i18n::InstallJava));
    if (dynamic_cast<const SignatureError*>(&failure)) lines.push_back(Localise(i18n::SignatureMismatch));
    if (const auto* e = dynamic_cast<const http::TransferError*>(&failure)) {
        if (std::optional<i18n::text> step = transferStep(e->cause())) lines.push_back(Localise(*step));
    }
    if (const auto* e = dynamic_cast<const ChecksumError*>(&failure)) {
        // A body that broke off on the last attempt is no wrong file.
        std::optional<i18n::text> step = e->brokeOff() ? transferStep(*e->brokeOff()) : std::nullopt;
        lines.push_back(Localise(step.value_or(i18n::ChecksumMismatch)));
    }
    if (const auto* e = dynamic_cast<const SpaceError*>(&failure)) {
        lines.push_back(
            Fill(Localise(i18n::NotEnoughSpace), {e->folder(), sizeText(e->needed()), sizeText(e->free())}));
    }
    if (const platform::FsError* e = diskFull(failure)) {
        std::string folder = folderOf(e->what());
        uint64_t free = 0;
        try {
            free = platform::fs::freeSpace(platform::fs::existingAncestor(folder)).free;
        } catch (const std::exception&) {
        }
        lines.push_back(Fill(Localise(i18n::DiskFull), {folder, sizeText(free)}));
    }
    return lines;
}

bool mayPass(const std::exception& failure) {
    // A key built into the installer that is not one, or a signature the server does not publish,
    // stays so until the pack's author acts.
    if (dynamic_cast<const PublicKeyError*>(&failure) || dynamic_cast<const SignatureMissingError*>(&failure))
        return false;
    // A description that does not match its signature, or a file that arrived whole and is not
    // the pack's, may be mid-way through the author's upload or a cache on the way: both are
    // fetched anew on a second try (a file that failed its checksum is never kept in the cache).
    return answerOf(failure) || dynamic_cast<const http::TransferError*>(&failure) ||
           dynamic_cast<const platform::retry::ServerBusyError*>(&failure) ||
           dynamic_cast<const SignatureError*>(&failure) || dynamic_cast<const ChecksumError*>(&failure) ||
           dynamic_cast<const JavaNotFoundError*>(&failure) || dynamic_cast<const SpaceError*>(&failure) ||
           diskFull(failure);
}

std::vector<std::pair<std::string, std::string>> reportTags(const std::exception& failure) {
    if (const platform::Answer* answer = answerOf(failure))
        return {{"http_status", std::to_string(answer->status)}};
    return {};
}

}  // namespace installer
