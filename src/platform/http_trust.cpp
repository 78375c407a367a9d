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
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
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

Certificate decode(const std::string& der) {
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    return Certificate(d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
}

// The hash of a name as OpenSSL files names (X509_NAME_hash_ex of its canonical form).
std::optional<unsigned long> nameHash(const X509_NAME* name) {
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (!ok) return std::nullopt;
    return hash;
}

// The hash of the subject of a certificate's DER encoding, read from its place in the encoding
// without decoding the rest of the certificate: Certificate ::= SEQUENCE { tbsCertificate
// SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer, validity, subject, ... } ... }.
// Nothing when the encoding is not laid out so.
std::optional<unsigned long> subjectHash(const std::string& der) {
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = at + der.size();
    long length = 0;
    int tag = 0, kind = 0;
    // Reads the next header; false unless it is whole and of the class and tag asked for.
    auto header = [&](int wantTag, int wantClass) {
        const unsigned char* start = at;
        int flags = ASN1_get_object(&at, &length, &tag, &kind, end - at);
        if ((flags & 0x80) || tag != wantTag || kind != wantClass) {
            at = start;
            return false;
        }
        return true;
    };
    auto skip = [&](int wantTag, int wantClass) {
        if (!header(wantTag, wantClass)) return false;
        at += length;
        return true;
    };
    if (!header(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) || !header(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL))
        return std::nullopt;
    skip(0, V_ASN1_CONTEXT_SPECIFIC);
    if (!skip(V_ASN1_INTEGER, V_ASN1_UNIVERSAL) || !skip(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) ||
        !skip(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) || !skip(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL)) {
        return std::nullopt;
    }
    const unsigned char* subject = at;
    if (!skip(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL)) return std::nullopt;
    std::unique_ptr<X509_NAME, void (*)(X509_NAME*)> name(d2i_X509_NAME(nullptr, &subject, at - subject),
                                                          X509_NAME_free);
    ERR_clear_error();
    if (!name) return std::nullopt;
    return nameHash(name.get());
}

// The certificates found so far, each kept as its DER encoding (the same certificate in other
// text counts once), in the order found, with the hash of its subject.
struct Collected {
    std::unordered_set<std::string> encodings;
    std::vector<std::pair<unsigned long, const std::string*>> certificates;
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
        std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(text.data() + at, static_cast<int>(stop - at)),
                                               BIO_free);
        at = stop;
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        bool read = in && PEM_read_bio(in.get(), &name, &header, &data, &length) == 1;
        std::string der;
        if (read) der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        ERR_clear_error();
        if (!read) continue;
        std::optional<unsigned long> subject = subjectHash(der);
        if (!subject) continue;
        auto [kept, fresh] = found.encodings.insert(std::move(der));
        if (fresh) found.certificates.emplace_back(*subject, &*kept);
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
Collected readCertificates(const TrustSources& sources) {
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
    return found;
}

// A store's certificates that no verification has asked for yet, as DER encodings filed by the
// hash of their subject. A store starts with none decoded: when a verification looks for a
// subject that the store does not hold, the certificates filed under its hash are decoded and
// added to the store, once; most of the system's certificates are never decoded at all.
struct Undecoded {
    std::mutex mutex;
    std::unordered_map<unsigned long, std::vector<std::string>> bySubject;
};

// The store's lookup by subject (OpenSSL asks it only for subjects that the store does not hold).
// As OpenSSL's own lookups do, it answers with the store's certificate, which the store keeps,
// without a reference of the answer's own: the caller takes one.
int lookUpSubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    if (type != X509_LU_X509) return 0;
    auto* undecoded = static_cast<Undecoded*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    std::optional<unsigned long> hash = nameHash(name);
    if (!undecoded || !store || !hash) return 0;
    // Held until the store holds what was filed under the hash: another verification that asks
    // for the same subject meanwhile waits for it, rather than finding nothing.
    std::lock_guard lock(undecoded->mutex);
    if (auto filed = undecoded->bySubject.find(*hash); filed != undecoded->bySubject.end()) {
        for (const std::string& der : filed->second) {
            if (Certificate cert = decode(der)) X509_STORE_add_cert(store, cert.get());
        }
        undecoded->bySubject.erase(filed);
        ERR_clear_error();
    }
    if (!X509_STORE_lock(store)) return 0;
    X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* cert = held ? X509_OBJECT_get0_X509(held) : nullptr;
    bool answered = cert && X509_OBJECT_set1_X509(ret, cert) == 1;
    X509_STORE_unlock(store);
    if (!answered) return 0;
    X509_free(cert);  // the answer's own reference, see above
    return 1;
}

X509_LOOKUP_METHOD* undecodedLookup() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("certificates decoded when asked for");
        if (!m) return m;
        X509_LOOKUP_meth_set_get_by_subject(m, lookUpSubject);
        X509_LOOKUP_meth_set_free(m, [](X509_LOOKUP* lookup) {
            delete static_cast<Undecoded*>(X509_LOOKUP_get_method_data(lookup));
        });
        return m;
    }();
    return method;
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
    for (const auto& [subject, der] : readCertificates(sources).certificates) {
        if (Certificate cert = decode(*der)) PEM_write_bio_X509(pem.get(), cert.get());
    }
    ERR_clear_error();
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
    X509_LOOKUP_METHOD* method = undecodedLookup();
    X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store.get(), method) : nullptr;
    if (!lookup) throw Error("X509_STORE_add_lookup failed");
    // The lookup owns what it is handed from here on, and lives as long as the store does.
    auto* undecoded = new Undecoded;
    X509_LOOKUP_set_method_data(lookup, undecoded);
    Collected found = readCertificates(sources);
    for (auto& [subject, der] : found.certificates) {
        undecoded->bySubject[subject].push_back(std::move(found.encodings.extract(*der).value()));
    }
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
