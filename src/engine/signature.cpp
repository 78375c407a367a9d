/*
 * Checks a detached Ed25519 signature over a downloaded body, the signature being base64 text
 * published at a sibling address. verifyPublishedSignature gathers that text under a size cap,
 * turns a status outside 200 to 299 into its own error, then hands over to verifySignature, which
 * decodes key and signature and tests them against the body. Success is a plain return; failure is
 * an exception.
 */
#include "engine/signature.h"

#include <optional>
#include <string_view>

#include "platform/ed25519.h"
#include "platform/http.h"
#include "platform/url.h"

namespace installer {

const std::string packPublicKey = PEMBEROAK_PACK_PUBLIC_KEY;

const char* const signatureDoesNotVerify = "the pack description's signature does not verify";

std::string signatureUrl(const std::string& url) { return url + ".sig"; }

void verifySignature(const std::string& body, const std::string& signatureText,
                     const std::string& publicKey) {
    namespace ed = platform::ed25519;
    std::optional<std::string> key = ed::decodeBase64(publicKey);
    // A malformed key gets its own error type, so a wrong argument is not mistaken for a bad
    // signature.
    if (!key || key->size() != ed::publicKeySize)
        throw PublicKeyError("the pack public key is not the base64 of 32 bytes");
    // A line end (or any white space) after the text is allowed; nothing before it or inside.
    size_t end = signatureText.find_last_not_of(" \t\r\n");
    // Text of only white space gives an empty view; "abc=\r\n" gives end 3, so length 4.
    std::string_view text(signatureText.data(), end == std::string::npos ? 0 : end + 1);
    std::optional<std::string> signature = ed::decodeBase64(text);
    if (!signature || !ed::verify(*key, body, *signature)) throw SignatureError(signatureDoesNotVerify);
}

void verifyPublishedSignature(const std::string& url, const std::string& body, const std::string& publicKey,
                              const std::stop_token& stop) {
    const std::string address = signatureUrl(url);
    std::string text;
    long status = platform::http::get(address,
                                      [&](const char* data, size_t size) {
                                          // The text never outgrows the limit, so this subtraction
                                          // cannot wrap; with a limit of 100 and 90 held, 10 more
                                          // fit and 11 throw.
                                          if (size > signatureSizeLimit - text.size())
                                              throw SignatureError(signatureDoesNotVerify);
                                          text.append(data, size);
                                      },
                                      {.stop = stop});
    if (status < 200 || status > 299) {
        SignatureMissingError e("the pack description's signature is missing: \"" +
                                platform::redactedUrl(address) + "\" answered with status " +
                                std::to_string(status));
        e.noteAnswer(status, address);
        throw e;
    }
    verifySignature(body, text, publicKey);
}

}  // namespace installer
