#pragma once

#include <string>

#include "platform/error.h"

namespace pack {

// Makes a key pair for signing descriptions: the private key goes to a new file at out (PEM,
// mode 0600; an existing file is never replaced). Returns the public key in the form the
// installer's PACK_PUBLIC_KEY setting takes (base64 of its 32 bytes). The private key is never
// returned, printed or written anywhere else.
std::string keygen(const std::string& out);

// Signs the description file with the private key in keyFile: writes FILE.sig (base64 of the
// signature and a line end) next to it, replacing an older one, and returns that path.
std::string signDescription(const std::string& keyFile, const std::string& file);

// The signature of a description read from source (an http(s) address or a file) as the bytes
// text: fetched from the address plus ".sig", or read from the file plus ".sig", and verified
// with publicKey. Raises the installer's own failure when it does not hold.
void verifyDescription(const std::string& source, const std::string& text, const std::string& publicKey);

}  // namespace pack
