/*
 * Decides which proxy a URL's request goes through, from the URL and environment variables alone.
 * proxyFor parses the URL, picks the variable by scheme, then looks for reasons to connect
 * directly: localhost, a loopback address, or a NO_PROXY entry matched by exempted. Addresses are
 * compared in the 16-byte form that parseIp gives, so IPv4 and IPv6 share the loopback and network
 * tests; host names are not resolved.
 */
#include "platform/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/env.h"
#include "platform/text.h"
#include "platform/url.h"

namespace platform::http {
namespace {

// A variable set to an empty value counts as unset, so the lower-case one is then read.
std::string firstSet(const EnvLookup& env, const char* upper, const char* lower) {
    std::string value = env(upper);
    return value.empty() ? env(lower) : value;
}

// An address as 16 bytes, IPv4 mapped into IPv6 so that both compare alike.
using Ip = std::array<unsigned char, 16>;

std::optional<Ip> parseIp(const std::string& text) {
    Ip ip{};
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ip[10] = ip[11] = 0xff;
        std::memcpy(ip.data() + 12, &v4, 4);
        return ip;
    }
    if (inet_pton(AF_INET6, text.c_str(), ip.data()) == 1) return ip;
    return std::nullopt;
}

bool isLoopback(const Ip& ip) {
    static const Ip v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool mapped = std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                  ip[10] == 0xff && ip[11] == 0xff;
    return ip == v6Loopback || (mapped && ip[12] == 127);
}

bool inNetwork(const Ip& ip, const Ip& network, int bits) {
    for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((ip[i] & mask) != (network[i] & mask)) return false;
    }
    return true;
}

// "host:port" or "[v6]:port" into its parts; false for a bare host.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return true;
    }
    size_t colon = text.find(':');
    // A second colon means a bare IPv6 address, not a port.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

// True when an entry of NO_PROXY exempts host:port.
bool exempted(const std::string& noProxy, const std::string& host, const std::string& port) {
    std::optional<Ip> hostIp = parseIp(host);
    for (const std::string& field : text::split(noProxy, ',')) {
        std::string entry = text::lower(text::trim(field));
        if (entry.empty()) continue;
        if (entry == "*") return true;
        size_t slash = entry.find('/');
        if (slash != std::string::npos) {  // a network such as 10.0.0.0/8
            std::optional<Ip> network = parseIp(entry.substr(0, slash));
            // A host given by name matches no network, as it is not looked up.
            if (!network || !hostIp) continue;
            int bits = std::atoi(entry.c_str() + slash + 1);
            // An IPv4 prefix length counts from after the 12 mapped bytes: /8 becomes 104 bits.
            if (entry.find(':') == std::string::npos) bits += 96;
            if (inNetwork(*hostIp, *network, bits)) return true;
            continue;
        }
        std::string entryHost = entry, entryPort;
        if (!splitHostPort(entry, entryHost, entryPort)) {
            entryHost = entry;
            entryPort.clear();
        }
        bool portMatches = entryPort.empty() || entryPort == port;
        if (std::optional<Ip> entryIp = parseIp(entryHost)) {
            if (hostIp && *hostIp == *entryIp && portMatches) return true;
            continue;
        }
        // front() below needs a character, and an entry such as ":8080" has no host.
        if (entryHost.empty()) continue;
        // "*.example.com" becomes ".example.com", which covers subdomains only, while
        // "example.com" covers itself too. The dot put in front of the latter keeps
        // "badexample.com" from matching.
        if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
        bool matchesItself = entryHost.front() != '.';
        if (matchesItself) entryHost = "." + entryHost;
        bool suffix = host.size() >= entryHost.size() && host.ends_with(entryHost);
        if ((suffix || (matchesItself && host == entryHost.substr(1))) && portMatches) return true;
    }
    return false;
}

}  // namespace

std::string processEnv(const char* name) { return getEnv(name); }

std::string proxyFor(const std::string& url, const EnvLookup& env) {
    Url parsed;
    try {
        parsed = parseUrl(url);
    } catch (const UrlError&) {
        return "";
    }
    std::string proxy;
    if (parsed.scheme == "https") {
        proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    } else if (parsed.scheme == "http") {
        proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    }
    if (proxy.empty()) return "";

    std::string host = text::lower(parsed.host);
    // inet_pton takes an IPv6 address only without brackets: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return "";
    if (std::optional<Ip> ip = parseIp(host); ip && isLoopback(*ip)) return "";
    // Filled in so that an entry such as "example.com:443" matches an https URL that names no
    // port.
    std::string port = parsed.port.empty() ? (parsed.scheme == "https" ? "443" : "80") : parsed.port;
    if (exempted(firstSet(env, "NO_PROXY", "no_proxy"), host, port)) return "";
    // "proxy:3128" means an HTTP proxy.
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return proxy;
}

}  // namespace platform::http
