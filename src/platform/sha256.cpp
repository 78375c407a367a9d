#include "platform/sha256.h"

#include <openssl/evp.h>

#include "platform/error.h"

namespace platform {
namespace {

// Bytes as lower-case hexadecimal.
std::string hexEncode(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xf];
    }
    return out;
}

// SHA-256's implementation, looked up once: a digest started with EVP_sha256() looks it up among
// the providers again every time, which costs more than hashing a short text.
const EVP_MD* sha256() {
    static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw Error("sha256: cannot start digest");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, size_t size) {
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) throw Error("sha256: digest update failed");
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) throw Error("sha256: digest failed");
    return hexEncode(digest, length);
}

std::string sha256Hex(std::string_view data) {
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.hexDigest();
}

}  // namespace platform
