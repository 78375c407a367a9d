#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "check.h"
#include "engine/signature.h"
#include "platform/ed25519.h"
#include "platform/fs.h"
#include "sign.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

namespace ed = platform::ed25519;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Sets the umask for the holder's life.
struct ScopedUmask {
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(PackKeygen, WritesAPrivateKeyOnlyItsOwnerCanReadAndPrintsThePublicKey) {
    ScratchDir dir;
    // Whatever the umask, the file is 0600: never more (umask 0), never less (a narrow umask).
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        const std::string key = dir / ("key-" + std::to_string(mask) + ".pem");
        const std::string publicKey = pack::keygen(key);
        EXPECT_EQ(modeOf(key), 0600u);
        EXPECT_TRUE(readFile(key).starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PEM";
        // The printed form is the build setting's: base64 of the 32 raw bytes of this key.
        ASSERT_EQ(publicKey.size(), 44u);
        EXPECT_EQ(ed::decodeBase64(publicKey), ed::publicKeyOfKeyFile(key));
        EXPECT_EQ(publicKey.find(readFile(key).substr(28, 20)), std::string::npos);
    }
    // Two runs make two different keys.
    EXPECT_NE(pack::keygen(dir / "a.pem"), pack::keygen(dir / "b.pem"));
}

TEST(PackKeygen, NeverReplacesOrFollowsAnythingAtItsPath) {
    ScratchDir dir;
    writeFile(dir / "taken.pem", "an older key");
    EXPECT_EQ(failureOf([&] { pack::keygen(dir / "taken.pem"); }),
              "open " + (dir / "taken.pem") + ": file exists");
    EXPECT_EQ(readFile(dir / "taken.pem"), "an older key");
    // A link (even one to a missing file) is not written through.
    ASSERT_EQ(::symlink((dir / "elsewhere.pem").c_str(), (dir / "link.pem").c_str()), 0);
    EXPECT_EQ(failureOf([&] { pack::keygen(dir / "link.pem"); }),
              "open " + (dir / "link.pem") + ": file exists");
    EXPECT_FALSE(exists(dir / "elsewhere.pem"));
    EXPECT_EQ(failureOf([&] { pack::keygen(dir / "no/such/folder.pem"); }),
              "open " + (dir / "no/such/folder.pem") + ": no such file or directory");
}

TEST(PackSign, WritesTheSignatureBesideTheDescriptionAndCheckVerifiesIt) {
    ScratchDir dir;
    const std::string key = dir / "author.pem", description = dir / "installer.json";
    const std::string publicKey = pack::keygen(key);
    const std::string other = pack::keygen(dir / "other.pem");
    writeFile(description, "{\"version\": 1}\n");

    EXPECT_EQ(pack::signDescription(key, description), description + ".sig");
    const std::string sig = readFile(description + ".sig");
    ASSERT_EQ(sig.size(), 89u);
    EXPECT_EQ(sig.back(), '\n');
    EXPECT_NO_THROW(installer::verifySignature(readFile(description), sig, publicKey));
    EXPECT_FALSE(exists(description + ".sig.tmp"));

    // check --public-key on the file: ok; with another key, or after a change, the installer's text.
    const std::string refusal = "the pack description's signature does not verify";
    auto checkFile = [&](const std::string& k) {
        return pack::checkSignature(description, readFile(description), k);
    };
    EXPECT_EQ(checkFile(publicKey).state, pack::Cell::Ok);
    EXPECT_EQ(checkFile(other).detail, refusal);
    writeFile(description, "{\"version\": 1} \n");
    EXPECT_EQ(checkFile(publicKey).detail, refusal);
    // Signing again replaces the old signature.
    pack::signDescription(key, description);
    EXPECT_EQ(checkFile(publicKey).state, pack::Cell::Ok);

    pack::Report report;
    report.version = 1;
    report.signature = checkFile(other);
    EXPECT_EQ(report.faults(), std::vector<std::string>{"description: signature: " + refusal});
    EXPECT_NE(pack::formatReport(report).find("description signature: FAIL\n"), std::string::npos);

    // A signature file past the installer's bound is read no further, and refused as it refuses it.
    const std::string good = readFile(description + ".sig");
    writeFile(description + ".sig", good + std::string(installer::signatureSizeLimit, ' '));
    EXPECT_EQ(checkFile(publicKey).detail, refusal);
    writeFile(description + ".sig", good + std::string(installer::signatureSizeLimit - good.size(), ' '));
    EXPECT_EQ(checkFile(publicKey).state, pack::Cell::Ok);

    // No signature file at all.
    writeFile(dir / "unsigned.json", "{}");
    EXPECT_EQ(pack::checkSignature(dir / "unsigned.json", "{}", publicKey).detail,
              "open " + (dir / "unsigned.json.sig") + ": no such file or directory");
}

TEST(PackSign, RefusesAKeyFileThatHoldsNoPrivateKey) {
    ScratchDir dir;
    writeFile(dir / "installer.json", "{}");
    const std::string publicKey = pack::keygen(dir / "author.pem");
    writeFile(dir / "public.txt", publicKey + "\n");
    EXPECT_EQ(failureOf([&] { pack::signDescription(dir / "public.txt", dir / "installer.json"); }),
              dir / "public.txt" + " holds no Ed25519 private key in PEM form");
    EXPECT_EQ(failureOf([&] { pack::signDescription(dir / "missing.pem", dir / "installer.json"); }),
              "open " + (dir / "missing.pem") + ": no such file or directory");
    EXPECT_FALSE(exists(dir / "installer.json.sig"));
}

// Over http: the signature at the description's address plus ".sig", as the installer fetches it.
TEST(PackSign, CheckVerifiesAPublishedSignature) {
    ScratchDir dir;
    const std::string publicKey = pack::keygen(dir / "author.pem");
    const std::string text = R"({"version": 1})";
    writeFile(dir / "installer.json", text);
    pack::signDescription(dir / "author.pem", dir / "installer.json");
    testsupport::LoopbackServer server;
    server.serve("/installer.json", text);
    server.serve("/installer.json.sig", readFile(dir / "installer.json.sig"));
    server.serve("/unsigned.json", text);

    const std::string url = server.url("/installer.json");
    EXPECT_EQ(pack::checkSignature(url, pack::loadDescriptionText(url), publicKey).state, pack::Cell::Ok);
    EXPECT_EQ(server.requests("/installer.json.sig"), 1);
    const std::string unsigned_ = server.url("/unsigned.json");
    EXPECT_EQ(
        pack::checkSignature(unsigned_, text, publicKey).detail,
        "the pack description's signature is missing: \"" + unsigned_ + ".sig\" answered with status 404");
}

}  // namespace
