#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// An incremental SHA-256 digest (OpenSSL EVP), for hashing data as it streams past.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything added, as 64 lower-case hexadecimal digits; ends the digest.
    std::string hexDigest();

private:
    EVP_MD_CTX* ctx_;
};

// The SHA-256 of data as lower-case hexadecimal.
std::string sha256Hex(std::string_view data);

}  // namespace platform
