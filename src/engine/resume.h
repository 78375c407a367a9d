#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

// Continuing a download that broke off: which responses may be continued, the request that
// continues one, whether its answer may be appended, and the note kept beside the partial file.
// The file's checksum still covers the whole file, so nothing here decides that a file is complete.
namespace installer::resume {

// What a partial file was fetched as: its address and the validator of the response it began
// with (a strong ETag, or else the Last-Modified date).
struct Validator {
    std::string url;
    std::string value;
    bool operator==(const Validator&) const = default;
};

// The validator of a 200 response whose body can be continued later: the server said
// "Accept-Ranges: bytes", the body is not content-encoded (offsets count the stored bytes), and
// there is a strong ETag or a Last-Modified date. nullopt otherwise.
std::optional<std::string> validatorOf(const platform::http::ResponseHead& head);

// The request headers that ask for the rest of a file from offset, only if it is still the
// version that validator names.
std::vector<std::string> rangeHeaders(uint64_t offset, const std::string& validator);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// What to do with the answer to a range request for offset.. under validator.
enum class Reply {
    Append,   // 206 for exactly the bytes from offset on, of the same version: append the body
    Restart,  // any other complete answer (200: the range was ignored or the file changed; an
              // error page): the body replaces the partial file from its first byte
    Refused,  // 416, or a 206 that does not fit: drop the partial file, the body is of no use
};
Reply judge(const platform::http::ResponseHead& head, uint64_t offset, const std::string& validator);

// The note of the partial file at path, kept in the installer's state folder state.
std::string notePath(const std::string& state, const std::string& path);
// The note, when there is one for the partial file fetched from url; nullopt when there is none,
// it was written for another address, or it cannot be read as one (a note not of mode 0600
// included). The file holds a digest of the address and the validator, never the address.
std::optional<Validator> loadNote(const std::string& state, const std::string& path, const std::string& url);
// Writes the note, of mode 0600.
void saveNote(const std::string& state, const std::string& path, const Validator& validator);
// Deletes the note; a missing one counts as deleted.
void dropNote(const std::string& state, const std::string& path);

}  // namespace installer::resume
