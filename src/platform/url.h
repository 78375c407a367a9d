#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// An address that cannot be parsed: `parse "ADDRESS": reason`.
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

// The address as the log, the lines below a failure's first line and crash reports show it: the
// whole user part before "@" (a name, a token, a password) as "***", the host and path kept.
// Every address the program logs or shows there goes through this.
std::string hideUser(std::string_view address);
// text with every address in it ("scheme://...") passed through hideUser: the log's last guard.
std::string hideUsersIn(std::string_view text);

// The address quoted for a failure text: in double quotes, with '"', '\' and
// control characters escaped.
std::string quoted(const std::string& text);

}  // namespace platform
