#include "platform/http_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/error.h"

namespace platform::http {
namespace {

const std::vector<std::string> usualBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
const std::vector<std::string> usualFolders = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

using Certificate = std::unique_ptr<X509, void (*)(X509*)>;

// The files read so far, by identity: a link to one of them (such as a certificate folder's
// subject-hash names) is the same file, read once.
using FileIds = std::set<std::pair<dev_t, ino_t>>;

// The whole content of a file not read before; false when it cannot be read (missing, a folder,
// no permission) or was read already.
bool readOnce(const std::string& path, FileIds& read, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !read.emplace(st.st_dev, st.st_ino).second) {
        ::close(fd);
        return false;
    }
    out.clear();
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The certificates found so far: the text of each block read (a block seen before is not decoded
// again) and the encoding of each certificate (the same certificate in other text counts once).
struct Collected {
    std::unordered_set<std::string> blocks;
    std::set<std::string> encodings;
    std::vector<Certificate> certificates;
};

// Adds every well-formed certificate block of text that is not in found yet; other blocks and
// text between them are skipped.
void collectCertificates(const std::string& text, Collected& found) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) return;
        stop += end.size();
        std::string_view block(text.data() + at, stop - at);
        at = stop;
        if (!found.blocks.emplace(block).second) continue;
        std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                               BIO_free);
        Certificate cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
        ERR_clear_error();
        if (!cert) continue;
        unsigned char* der = nullptr;
        int length = i2d_X509(cert.get(), &der);
        if (length <= 0) continue;
        bool fresh =
            found.encodings.emplace(reinterpret_cast<char*>(der), static_cast<size_t>(length)).second;
        OPENSSL_free(der);
        if (fresh) found.certificates.push_back(std::move(cert));
    }
}

// The names in folder, sorted; none when it cannot be listed.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every certificate at sources, once, in the order found: the first readable bundle file, then
// each regular file of each folder (a link counts as what it leads to), by name.
std::vector<Certificate> readCertificates(const TrustSources& sources) {
    Collected found;
    FileIds read;
    std::string text;
    for (const std::string& file : sources.bundleFiles) {
        if (!readOnce(file, read, text)) continue;
        collectCertificates(text, found);
        break;
    }
    for (const std::string& folder : sources.folders) {
        for (const std::string& name : namesIn(folder)) {
            std::string path = folder + "/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (read.count({st.st_dev, st.st_ino})) continue;
            if (readOnce(path, read, text)) collectCertificates(text, found);
        }
    }
    return std::move(found.certificates);
}

std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find(separator, start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) parts.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

}  // namespace

TrustSources trustSources(const EnvLookup& env) {
    TrustSources sources;
    std::string file = env("SSL_CERT_FILE");
    sources.bundleFiles = file.empty() ? usualBundleFiles : std::vector<std::string>{file};
    std::string folders = env("SSL_CERT_DIR");
    sources.folders = folders.empty() ? usualFolders : splitList(folders, ':');
    return sources;
}

std::string trustedCertificates(const TrustSources& sources) {
    std::string out;
    std::unique_ptr<BIO, int (*)(BIO*)> pem(BIO_new(BIO_s_mem()), BIO_free);
    if (!pem) return out;
    for (const Certificate& cert : readCertificates(sources)) PEM_write_bio_X509(pem.get(), cert.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(pem.get(), &data);
    if (size > 0) out.assign(data, static_cast<size_t>(size));
    return out;
}

TrustStore trustStore(const TrustSources& sources) {
    TrustStore store(X509_STORE_new(), X509_STORE_free);
    if (!store) throw Error("X509_STORE_new failed");
    // As libcurl sets up a store of its own: an intermediate certificate in the store is trusted
    // as a root is, and the store is searched before the chain the server sends.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    for (const Certificate& cert : readCertificates(sources)) X509_STORE_add_cert(store.get(), cert.get());
    ERR_clear_error();
    return store;
}

namespace detail {

TrustStore processTrust() {
    static std::mutex mutex;
    static std::string cachedKey;
    static TrustStore cached;
    TrustSources sources = trustSources();
    std::string key;
    for (const std::string& f : sources.bundleFiles) key += f + '\n';
    key += '\0';
    for (const std::string& d : sources.folders) key += d + '\n';
    std::lock_guard lock(mutex);
    if (!cached || key != cachedKey) {
        cached = trustStore(sources);
        cachedKey = key;
    }
    return cached;
}

}  // namespace detail
}  // namespace platform::http
