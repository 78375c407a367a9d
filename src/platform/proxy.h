#pragma once

#include <functional>
#include <string>

namespace platform::http {

// Reads an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string processEnv(const char* name);

// The proxy for a request to url, "" for a direct connection: HTTPS_PROXY/https_proxy for https,
// HTTP_PROXY/http_proxy for http (upper case first), except for hosts that NO_PROXY/no_proxy
// names and for loopback addresses, which are never proxied. A pure function of url and env.
std::string proxyFor(const std::string& url, const EnvLookup& env = processEnv);

}  // namespace platform::http
