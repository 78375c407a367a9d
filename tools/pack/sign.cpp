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
    installer::verifySignature(text, fs::readFile(source + ".sig"), publicKey);
}

}  // namespace pack
