#include "engine/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "engine/folders.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace installer::resume {
namespace {

namespace fs = platform::fs;
using platform::text::equalsNoCase;

// A body sent with a content encoding other than identity (gzip, say) reaches the file decoded,
// so its offsets are not the server's.
bool encoded(const platform::http::ResponseHead& head) {
    std::string coding = head.header("Content-Encoding");
    return !coding.empty() && !equalsNoCase(coding, "identity");
}

bool isStrongEtag(std::string_view etag) {
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::optional<std::string> validatorOf(const platform::http::ResponseHead& head) {
    if (head.status != 200 || !equalsNoCase(head.header("Accept-Ranges"), "bytes") || encoded(head))
        return std::nullopt;
    std::string etag = head.header("ETag");
    if (isStrongEtag(etag)) return etag;
    std::string modified = head.header("Last-Modified");
    if (!modified.empty()) return modified;
    return std::nullopt;
}

std::vector<std::string> rangeHeaders(uint64_t offset, const std::string& validator) {
    return {"Range: bytes=" + std::to_string(offset) + "-", "If-Range: " + validator};
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    if (value.size() < 6 || !equalsNoCase(value.substr(0, 6), "bytes ")) return std::nullopt;
    value.remove_prefix(6);
    size_t dash = value.find('-');
    size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    std::optional<uint64_t> first = number(value.substr(0, dash));
    std::optional<uint64_t> last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = number(total);
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

Reply judge(const platform::http::ResponseHead& head, uint64_t offset, const std::string& validator) {
    if (head.status == 416) return Reply::Refused;
    if (head.status != 206) return Reply::Restart;
    std::optional<ContentRange> range = parseContentRange(head.header("Content-Range"));
    if (!range || range->first != offset || encoded(head)) return Reply::Refused;
    // The If-Range guard should have made the server send the whole file if the version changed;
    // a server that answers the range regardless is caught by the validator it sends along.
    std::string now = isStrongEtag(validator) ? head.header("ETag") : head.header("Last-Modified");
    if (!now.empty() && now != validator) return Reply::Refused;
    return Reply::Append;
}

// Named after the cached file's path, hashed: no item's name can pick a note's name.
std::string notePath(const std::string& state, const std::string& path) {
    return statePath(state, "partial/" + platform::sha256Hex(path));
}

std::optional<Validator> loadNote(const std::string& state, const std::string& path, const std::string& url) {
    std::optional<std::string> text = fs::readPrivateFile(notePath(state, path), 64 * 1024);
    if (!text) return std::nullopt;
    size_t first = text->find('\n');
    if (first == std::string::npos || text->back() != '\n') return std::nullopt;
    if (text->substr(0, first) != platform::sha256Hex(url)) return std::nullopt;
    Validator v{url, text->substr(first + 1, text->size() - first - 2)};
    if (v.value.empty() || hasLineBreak(v.value)) return std::nullopt;
    return v;
}

// The note names the address by its digest: enough to know whether the same address is
// continued, while a token or password in it is stored nowhere. The note is the player's alone.
void saveNote(const std::string& state, const std::string& path, const Validator& validator) {
    if (hasLineBreak(validator.value)) {
        dropNote(state, path);
        return;
    }
    const std::string note = notePath(state, path);
    fs::mkdirAll(platform::parentPath(note), 0700);
    fs::File file(note, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    // A note left by an earlier version may have been made readable by others.
    if (::fchmod(file.fd(), 0600) != 0) throw platform::FsError("chmod", note, errno);
    std::string text = platform::sha256Hex(validator.url) + "\n" + validator.value + "\n";
    file.writeAll(text.data(), text.size());
    file.close();
}

void dropNote(const std::string& state, const std::string& path) {
    const std::string note = notePath(state, path);
    if (::unlink(note.c_str()) != 0 && errno != ENOENT) throw platform::FsError("remove", note, errno);
}

}  // namespace installer::resume
