#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "platform/error.h"

namespace installer {

// The description's signature is malformed, made by another key, or made over other bytes.
class SignatureError : public platform::Error {
public:
    using Error::Error;
};

// The server has no signature for the description: the .sig answered with a non-success status.
class SignatureMissingError : public platform::Error {
public:
    using Error::Error;
};

// A public key that is not the base64 of an Ed25519 key's 32 bytes.
class PublicKeyError : public platform::Error {
public:
    using Error::Error;
};

// The pack author's Ed25519 public key (base64 of its 32 bytes), fixed when the program is
// built. Empty: descriptions are not signed, and no signature is ever requested.
extern const std::string packPublicKey;

// A signature file is base64 of 64 bytes (88 characters) and perhaps a line end; a body longer
// than this is no signature and is not read further. The bound is generous so that a server's
// error page normally arrives whole and its status is reported as a missing signature.
constexpr size_t signatureSizeLimit = size_t{64} << 10;

// What every refusal of a present signature reads.
extern const char* const signatureDoesNotVerify;

// Where the signature of the description at url lives: the same address plus ".sig".
std::string signatureUrl(const std::string& url);

// Raises SignatureError unless signatureText (base64, then only white space) is publicKey's
// signature over exactly body; PublicKeyError when publicKey itself is malformed.
void verifySignature(const std::string& body, const std::string& signatureText, const std::string& publicKey);

// Downloads the signature of the description fetched from url (never an address it was
// redirected to) and verifies it over body. A failed transfer is raised unchanged, a
// non-success status as SignatureMissingError, a bad signature as SignatureError; a stop
// requested through stop ends the transfer with Cancelled.
void verifyPublishedSignature(const std::string& url, const std::string& body, const std::string& publicKey,
                              const std::stop_token& stop = {});

}  // namespace installer
