#include "sign.h"

#include "engine/signature.h"
#include "platform/ed25519.h"
#include "platform/fs.h"
#include "write.h"

namespace pack {
namespace {

namespace fs = platform::fs;

bool isUrl(const std::string& s) { return s.starts_with("http://") || s.starts_with("https://"); }

}  // namespace

std::string keygen(const std::string& out) {
    return platform::ed25519::encodeBase64(platform::ed25519::generateKeyFile(out));
}

std::string signDescription(const std::string& keyFile, const std::string& file) {
    const std::string text = fs::readFile(file);
    const std::string line =
        platform::ed25519::encodeBase64(platform::ed25519::signWithKeyFile(keyFile, text)) + "\n";
    // Renamed into place, so that a server never hands out half a signature.
    const std::string target = file + ".sig";
    writeFileReplacing(target, line);
    return target;
}

void verifyDescription(const std::string& source, const std::string& text, const std::string& publicKey) {
    if (isUrl(source)) {
        installer::verifyPublishedSignature(source, text, publicKey);
        return;
    }
    // Read up to the installer's own bound: a file larger than that is no signature.
    std::optional<std::string> signature = fs::readFileUpTo(source + ".sig", installer::signatureSizeLimit);
    if (!signature) throw installer::SignatureError(installer::signatureDoesNotVerify);
    installer::verifySignature(text, *signature, publicKey);
}

}  // namespace pack
