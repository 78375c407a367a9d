#pragma once

#include <openssl/types.h>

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

// A certificate store, shared by the TLS contexts it is handed to (each holds a reference).
using TrustStore = std::shared_ptr<X509_STORE>;

// The certificates found at sources, each once, in a store that trusts them.
TrustStore trustStore(const TrustSources& sources);

namespace detail {

// The store of the certificates that the process's environment says to trust: built once per
// setting, and the same store for every connection of every thread.
TrustStore processTrust();

}  // namespace detail
}  // namespace platform::http
