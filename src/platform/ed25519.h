#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

// Ed25519 signatures (OpenSSL) and the base64 text that carries keys and signatures.
namespace platform::ed25519 {

constexpr size_t publicKeySize = 32;
constexpr size_t signatureSize = 64;

// A key file that cannot be used: not readable as PEM, or not an Ed25519 private key.
class KeyError : public Error {
public:
    using Error::Error;
};

// Standard base64 with padding, as written by encodeBase64; nullopt for anything else: a length
// that is not a multiple of four, a character outside the alphabet (white space included),
// padding anywhere but at the end, or unused bits that are not zero.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// True when signature (signatureSize bytes) is publicKey's (publicKeySize raw bytes) signature
// over message; false for anything else, keys and signatures of the wrong size included.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Makes a new key pair: the private key goes to a new file at path (PEM, PKCS#8), created with
// mode 0600 and never readable by anyone else, not even for a moment; an existing file or link
// at path is an error ("open PATH: file exists"). Returns the raw public key.
std::string generateKeyFile(const std::string& path);

// The signature of message by the private key in the PEM file at keyPath; KeyError when the file
// holds no Ed25519 private key.
std::string signWithKeyFile(const std::string& keyPath, std::string_view message);

// The raw public key that belongs to the private key in the PEM file at keyPath.
std::string publicKeyOfKeyFile(const std::string& keyPath);

}  // namespace platform::ed25519
