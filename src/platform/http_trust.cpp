#include "platform/http_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>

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

// The whole content of a file; false when it cannot be read (missing, a folder, no permission).
bool readWhole(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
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

// Appends every well-formed certificate block of text that is not in seen yet; other blocks
// and text between them are skipped.
void collectCertificates(const std::string& text, std::set<std::string>& seen, std::string& out) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) return;
        stop += end.size();
        std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(text.data() + at, static_cast<int>(stop - at)),
                                               BIO_free);
        std::unique_ptr<X509, void (*)(X509*)> cert(
            in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
        ERR_clear_error();
        at = stop;
        if (!cert) continue;
        unsigned char* der = nullptr;
        int length = i2d_X509(cert.get(), &der);
        if (length <= 0) continue;
        bool fresh = seen.emplace(reinterpret_cast<char*>(der), static_cast<size_t>(length)).second;
        OPENSSL_free(der);
        if (!fresh) continue;
        std::unique_ptr<BIO, int (*)(BIO*)> pem(BIO_new(BIO_s_mem()), BIO_free);
        char* data = nullptr;
        if (pem && PEM_write_bio_X509(pem.get(), cert.get()) == 1) {
            long size = BIO_get_mem_data(pem.get(), &data);
            if (size > 0) out.append(data, static_cast<size_t>(size));
        }
    }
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
    std::set<std::string> seen;
    std::string out, text;
    for (const std::string& file : sources.bundleFiles) {
        if (!readWhole(file, text)) continue;
        collectCertificates(text, seen, out);
        break;
    }
    for (const std::string& folder : sources.folders) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string path = folder + "/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (readWhole(path, text)) collectCertificates(text, seen, out);
        }
    }
    return out;
}

namespace detail {

// The certificates that the process's environment says to trust, read once per setting.
std::shared_ptr<const std::string> processTrust() {
    static std::mutex mutex;
    static std::string cachedKey;
    static std::shared_ptr<const std::string> cached;
    TrustSources sources = trustSources();
    std::string key;
    for (const std::string& f : sources.bundleFiles) key += f + '\n';
    key += '\0';
    for (const std::string& d : sources.folders) key += d + '\n';
    std::lock_guard lock(mutex);
    if (!cached || key != cachedKey) {
        cached = std::make_shared<const std::string>(trustedCertificates(sources));
        cachedKey = key;
    }
    return cached;
}

}  // namespace detail
}  // namespace platform::http
