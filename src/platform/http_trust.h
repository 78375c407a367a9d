#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/proxy.h"

// The certificates an https request trusts: the system's bundle files and certificate folders,
// or those the environment names instead.
namespace platform::http {

// Where trusted certificates come from: the first readable of bundleFiles, and every
// certificate file in folders.
struct TrustSources {
    std::vector<std::string> bundleFiles;
    std::vector<std::string> folders;
};

// SSL_CERT_FILE and SSL_CERT_DIR (a colon-separated list) when set, each in place of the
// system's usual bundle files or folders.
TrustSources trustSources(const EnvLookup& env = processEnv);

// The PEM certificates found at sources, each once, as one PEM text.
std::string trustedCertificates(const TrustSources& sources);

namespace detail {

// The certificates that the process's environment says to trust, read once per setting.
std::shared_ptr<const std::string> processTrust();

}  // namespace detail
}  // namespace platform::http
