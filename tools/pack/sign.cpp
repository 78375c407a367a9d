#include "sign.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/signature.h"
#include "platform/ed25519.h"
#include "platform/fs.h"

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
    // Written beside and renamed into place, so that a server never hands out half a signature.
    const std::string target = file + ".sig";
    const std::string temporary = target + ".tmp";
    {
        fs::File f(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        f.writeAll(line.data(), line.size());
        f.close();
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw platform::FsError("rename", temporary, target, err);
    }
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
