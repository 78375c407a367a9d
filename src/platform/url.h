#pragma once

#include <string>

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

// The address quoted for a failure text: in double quotes, with '"', '\' and
// control characters escaped.
std::string quoted(const std::string& text);

}  // namespace platform
