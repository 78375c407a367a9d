#include "platform/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/text.h"

namespace platform {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The address is quoted without its secrets: the failure is shown and logged.
[[noreturn]] void fail(const std::string& address, const std::string& reason) {
    throw UrlError("parse " + quoted(redactedUrl(address)) + ": " + reason);
}

// Every '%' must start a two-digit hexadecimal escape. The query is sent as written,
// so it is not checked (a literal "%" in a query is common and harmless).
void checkEscapes(const std::string& address, std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') continue;
        if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) {
            fail(address, "invalid URL escape " + quoted(std::string(part.substr(i, 3))));
        }
        i += 2;
    }
}

// Splits "rest" into path, query and fragment.
void splitTail(std::string_view rest, Url& url) {
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    url.path = rest;
}

// The scheme of an absolute address: letters first, then letters, digits, "+", "-", "."
// up to the first ":". Returns false for a relative reference.
bool splitScheme(const std::string& address, std::string& scheme) {
    for (size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if (std::isalpha(static_cast<unsigned char>(c))) continue;
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return false;
            continue;
        }
        if (c == ':') {
            if (i == 0) fail(address, "missing protocol scheme");
            scheme = text::lower(address.substr(0, i));
            return true;
        }
        return false;
    }
    return false;
}

// What follows the scheme (stored in url), or the whole of a relative reference, whose first
// segment may then hold no ":" (it would read as a scheme).
std::string afterScheme(const std::string& address, Url& url) {
    if (splitScheme(address, url.scheme)) return address.substr(url.scheme.size() + 1);
    size_t colon = address.find(':');
    if (address.rfind("//", 0) != 0 && colon != std::string::npos && colon < address.find('/'))
        fail(address, "first path segment in URL cannot contain colon");
    return address;
}

// What stands in the shown address for each secret.
constexpr std::string_view secretMask = "***";

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The "&"-separated items of a query or a fragment with every value masked. An item without "="
// is masked whole when bareIsValue (in a query it is often a token itself); a fragment's is a
// place in the page ("#top") and stays. An empty value or item hides nothing and stays.
std::string maskedValues(std::string_view items, bool bareIsValue) {
    std::string out;
    for (size_t from = 0;;) {
        size_t end = items.find('&', from);
        std::string_view item = items.substr(from, end == std::string_view::npos ? end : end - from);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos) {
            out.append(item.substr(0, eq + 1));
            if (eq + 1 < item.size()) out += secretMask;
        } else {
            out += bareIsValue && !item.empty() ? secretMask : item;
        }
        if (end == std::string_view::npos) return out;
        out += '&';
        from = end + 1;
    }
}

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

std::string part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// The authority, path, query and fragment of "scheme://..." through curl's URL parser.
void parseHierarchical(const std::string& address, const std::string& forCurl, Url& url) {
    UrlHandle handle(curl_url(), curl_url_cleanup);
    if (!handle) throw Error("out of memory");
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, forCurl.c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (code != CURLUE_OK) {
        std::string reason = curl_url_strerror(code);
        if (!reason.empty())
            reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        fail(address, reason);
    }
    url.user = part(handle.get(), CURLUPART_USER);
    char* password = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PASSWORD, &password, 0) == CURLUE_OK && password) {
        url.password = password;
        url.hasPassword = true;
        curl_free(password);
    }
    url.host = part(handle.get(), CURLUPART_HOST);
    url.port = part(handle.get(), CURLUPART_PORT);
    url.path = part(handle.get(), CURLUPART_PATH);
    url.query = part(handle.get(), CURLUPART_QUERY);
    url.fragment = part(handle.get(), CURLUPART_FRAGMENT);
}

// The authority "user:password@host:port" of a link, split by hand.
void splitAuthority(const std::string& address, std::string_view authority, Url& url) {
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        size_t colon = info.find(':');
        url.user = info.substr(0, colon);
        if (colon != std::string_view::npos) {
            url.password = info.substr(colon + 1);
            url.hasPassword = true;
        }
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) fail(address, "missing ']' in host");
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            fail(address, "invalid port " + quoted(std::string(after)) + " after host");
        if (!after.empty()) port = after.substr(1);
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            fail(address, "invalid port " + quoted(":" + std::string(port)) + " after host");
    }
    for (char c : host) {
        if (c == ' ') fail(address, "invalid character \" \" in host name");
    }
    url.host = host;
    url.port = port;
}

}  // namespace

std::string redactedUrl(std::string_view address) {
    constexpr auto npos = std::string_view::npos;
    // The authority follows "scheme://" (or the "//" of a network-path reference); a "://" further
    // on belongs to the path or the query.
    size_t start = npos;
    size_t scheme = address.find("://");
    if (scheme != npos && address.find_first_of("/?#") == scheme + 1)
        start = scheme + 3;
    else if (address.starts_with("//"))
        start = 2;
    std::string out;
    size_t tail = 0;
    if (start != npos) {
        size_t end = std::min(address.find_first_of("/?#", start), address.size());
        size_t at = address.substr(0, end).rfind('@');
        out.append(address.substr(0, start));
        if (at != npos && at > start) {
            out += secretMask;
            out.append(address.substr(at, end - at));
        } else {
            out.append(address.substr(start, end - start));
        }
        tail = end;
    }
    std::string_view rest = address.substr(tail);
    size_t hash = rest.find('#');
    std::string_view beforeFragment = rest.substr(0, hash);
    size_t question = beforeFragment.find('?');
    out.append(beforeFragment.substr(0, question));
    if (question != npos) out += "?" + maskedValues(beforeFragment.substr(question + 1), true);
    if (hash != npos) out += "#" + maskedValues(rest.substr(hash + 1), false);
    return out;
}

std::string redactedUrlsIn(std::string_view text) {
    std::string out;
    size_t from = 0;
    for (size_t mark; (mark = text.find("://", from)) != std::string_view::npos;) {
        // The address runs from its scheme's first letter to the first blank, quote or angle
        // bracket after it, less the punctuation that ends a sentence or a clause around it.
        size_t begin = mark;
        while (begin > from && isSchemeChar(text[begin - 1])) --begin;
        size_t end = std::min(text.find_first_of(" \t\r\n\"'<>", mark), text.size());
        size_t last = end;
        while (last > mark + 3 &&
               std::string_view(".,;:!?)]}").find(text[last - 1]) != std::string_view::npos)
            --last;
        out.append(text.substr(from, begin - from));
        out += redactedUrl(text.substr(begin, last - begin));
        out.append(text.substr(last, end - last));
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

Url parseLink(const std::string& address) {
    for (char byte : address) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7f) fail(address, "invalid control character in URL");
    }
    Url url;
    std::string rest = afterScheme(address, url);
    std::string_view tail = rest;
    if (rest.rfind("//", 0) == 0) {
        size_t end = rest.find_first_of("/?#", 2);
        if (end == std::string::npos) end = rest.size();
        splitAuthority(address, std::string_view(rest).substr(2, end - 2), url);
        tail = std::string_view(rest).substr(end);
    }
    splitTail(tail, url);
    // As parseUrl: every "%" before the query, and in the fragment, starts an escape.
    std::string_view checked = address;
    checked = checked.substr(0, checked.find('#'));
    checkEscapes(address, checked.substr(0, checked.find('?')));
    checkEscapes(address, url.fragment);
    return url;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

Url parseUrl(const std::string& address) {
    for (char byte : address) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7f) fail(address, "invalid control character in URL");
    }
    {
        std::string_view checked = address;
        std::string_view fragment;
        size_t hash = checked.find('#');
        if (hash != std::string_view::npos) {
            fragment = checked.substr(hash + 1);
            checked = checked.substr(0, hash);
        }
        checked = checked.substr(0, checked.find('?'));
        checkEscapes(address, checked);
        checkEscapes(address, fragment);
    }

    Url url;
    std::string rest = afterScheme(address, url);

    if (rest.rfind("//", 0) != 0) {
        // No authority: a relative reference, or an opaque address such as mailto:x@y.
        splitTail(rest, url);
        return url;
    }
    size_t authorityEnd = rest.find_first_of("/?#", 2);
    if (authorityEnd == 2 || rest.size() == 2) {
        // "http:///x" names no host; curl would take "x" as the host, so keep it empty.
        splitTail(rest.substr(2), url);
        return url;
    }
    // curl needs a scheme; a network-path reference ("//host/x") borrows one.
    std::string scheme = url.scheme;
    parseHierarchical(address, url.scheme.empty() ? "http:" + rest : address, url);
    url.scheme = scheme;
    return url;
}

}  // namespace platform
