/*
 * Makes, reads and uses Ed25519 keys with OpenSSL, and turns raw bytes into base64 text and back.
 * generateKeyFile writes a new private key as a PEM file and returns its raw public half;
 * signWithKeyFile and publicKeyOfKeyFile load such a file again on each call, while verify needs
 * no file, only raw bytes. OpenSSL objects and open files sit in unique_ptrs, so a throw or an
 * early return frees them. Malformed base64 gives nullopt and a signature that does not fit gives
 * false, while trouble with key files throws.
 */
#include "platform/ed25519.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/fs.h"

namespace platform::ed25519 {
namespace {

// The position in this string is the six-bit value; valueOf is the reverse and must agree with it.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 also answers for '=', spaces and line breaks, so decodeBase64 refuses padding in mid-text
// and wrapped text.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The Ed25519 private key in the PEM file at path.
Pkey readPrivateKey(const std::string& path) {
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    if (!f) throw FsError("open", path, errno);
    Pkey key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw KeyError(path + " holds no Ed25519 private key in PEM form");
    return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
    std::string out(publicKeySize, '\0');
    size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
        size != publicKeySize)
        throw Error("ed25519: cannot read the public key");
    return out;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const size_t data = text.size() - padding;
    unsigned bits = 0;
    int count = 0;
    // Each character adds six bits, and a byte leaves as soon as eight are there. "TQ==" has two
    // data characters, 19 and 16: bits is 1232 with 12 held, 1232 >> 4 is 77, "M", and the four
    // bits left are zero. "TR==" leaves a 1 and is refused.
    for (size_t i = 0; i < data; ++i) {
        int v = valueOf(text[i]);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // The bits left over from the last character must be zero, or two texts would decode alike.
    if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8u;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

bool verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != publicKeySize || signature.size() != signatureSize) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.data()),
                                         publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    // Ed25519 hashes the message itself: no digest is named, and the message goes in whole.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL may return a negative number for an error, which would count as true; only 1 means
    // the signature fits.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::string generateKeyFile(const std::string& path) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw Error("ed25519: cannot make a key");
    // O_EXCL: never an existing file, and never through a link; 0600 from the first moment (the
    // umask can only narrow it, and fchmod sets it exactly).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw FsError("open", path, errno);
    std::unique_ptr<FILE, FileClose> f(::fdopen(fd, "wb"));
    // A failed fdopen leaves the descriptor with us, so it is closed by hand; errno is saved
    // first, as close and unlink may change it.
    if (!f) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw FsError("open", path, err);
    }
    // fflush moves the bytes from the stream to the system before fsync sends them to the disk;
    // the other way round, fsync would miss them.
    bool written = ::fchmod(fd, 0600) == 0 &&
                   PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                   std::fflush(f.get()) == 0 && ::fsync(fd) == 0;
    int err = errno;
    // fclose runs whether or not the writing worked, and release() keeps the unique_ptr from
    // closing a second time. The first error is the one kept.
    if (std::fclose(f.release()) != 0 && written) {
        written = false;
        err = errno;
    }
    // The partial file goes, or O_EXCL would refuse the next try at this path. OpenSSL can fail
    // without setting errno, so 0 becomes EIO.
    if (!written) {
        ::unlink(path.c_str());
        throw FsError("write", path, err != 0 ? err : EIO);
    }
    return rawPublicKey(key.get());
}

std::string signWithKeyFile(const std::string& keyPath, std::string_view message) {
    Pkey key = readPrivateKey(keyPath);
    MdCtx ctx(EVP_MD_CTX_new());
    std::string out(signatureSize, '\0');
    size_t size = out.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signatureSize)
        throw Error("ed25519: cannot sign with " + keyPath);
    return out;
}

std::string publicKeyOfKeyFile(const std::string& keyPath) {
    // The temporary key lives until the whole expression ends, so the bare pointer stays valid
    // during the call.
    return rawPublicKey(readPrivateKey(keyPath).get());
}

}  // namespace platform::ed25519
