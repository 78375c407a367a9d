#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// An address that cannot be parsed: `parse "ADDRESS": reason`, the address without its secrets.
class UrlError : public Error {
public:
    using Error::Error;
};

// The parts of an address; fields are as written (not percent-decoded), the scheme in lower case.
// A relative reference ("foo", "") has an empty scheme and host.
struct Url {
    std::string scheme;
    std::string user;
    std::string password;
    bool hasPassword = false;
    std::string host;  // an IPv6 literal keeps its brackets
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

// Parses an absolute address or a relative reference; raises UrlError for one that
// cannot be parsed (a malformed percent escape, a control character, a bad host or port).
Url parseUrl(const std::string& address);

// Parses an address as a link the player may open: as parseUrl, but the authority is split by
// hand rather than by curl, which refuses more than a link needs (a blank in the path, a port
// above 65535). Raises UrlError for a malformed percent escape, a control character, a missing
// scheme, a blank in the host or a port that is not digits.
Url parseLink(const std::string& address);

// The address as the program shows, logs, stores and reports it, without its secrets: a user
// part before "@" (a name, a token, a password) becomes "***", and so does every value of the
// query ("?access_token=***&page=***"; a query item without "=" counts as a value, an empty
// value stays empty) and every "key=value" value of the fragment. The rest is kept byte for byte:
// an address with neither a user part nor query values is unchanged, and so is one already
// redacted. Works on any text (a malformed address too) and never fails; the request itself
// always uses the whole address.
std::string redactedUrl(std::string_view address);
// text with every address in it ("scheme://..." up to a blank, a quote or an angle bracket;
// punctuation at its end left out) passed through redactedUrl: the last guard of the log, the
// screens and crash reports, for texts that may quote an address.
std::string redactedUrlsIn(std::string_view text);

// The address quoted for a failure text: in double quotes, with '"', '\' and
// control characters escaped.
std::string quoted(const std::string& text);

}  // namespace platform
