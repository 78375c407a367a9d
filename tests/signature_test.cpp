#include "engine/signature.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/resources.h"
#include "platform/ed25519.h"
#include "platform/http.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

namespace ed = platform::ed25519;
using installer::fetch;
using testsupport::ScratchDir;

namespace {

// The description's address and the pack key these tests hand to fetch, as the window hands it
// the built-in ones, and what the last fetch returned.
std::string descriptionAddress;
std::string packKey;
installer::description resourceDescription;

const std::string kDoesNotVerify = "the pack description's signature does not verify";

TEST(Base64, DecodesOnlyTheStandardPaddedForm) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"QQ", std::nullopt},        // padding left out
        {"QQ=", std::nullopt},       // cut short
        {"QR==", std::nullopt},      // unused bits set: a second text for "A"
        {"QUJ=", std::nullopt},      // likewise for "AB"
        {"Q===", std::nullopt},      // too much padding
        {"QQ==QQ==", std::nullopt},  // padding inside
        {"=QQ=", std::nullopt},
        {"QU JD", std::nullopt},  // white space
        {"QUJD\n", std::nullopt},
        {"QUJ-", std::nullopt},  // the URL alphabet
        {"QUJ_", std::nullopt},
        {std::string("QUJ\0", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ed::decodeBase64(c.text), c.want) << c.text;
        if (c.want) EXPECT_EQ(ed::encodeBase64(*c.want), c.text);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n = 0; n < 6; ++n)
        EXPECT_EQ(ed::decodeBase64(ed::encodeBase64(all.substr(0, 250 + n))), all.substr(0, 250 + n));
}

// Two keys made by the tool's own key generation, in a scratch folder.
struct Keys {
    ScratchDir dir;
    std::string authorFile = dir / "author.pem", otherFile = dir / "other.pem";
    std::string author = ed::encodeBase64(ed::generateKeyFile(authorFile));
    std::string other = ed::encodeBase64(ed::generateKeyFile(otherFile));
    std::string sign(const std::string& body, bool byOther = false) const {
        return ed::encodeBase64(ed::signWithKeyFile(byOther ? otherFile : authorFile, body)) + "\n";
    }
};

const Keys& keys() {
    static const Keys k;
    return k;
}

TEST(VerifySignature, HoldsOnlyForTheAuthorsKeyOverTheExactBytes) {
    const std::string body = R"({"version": 1})";
    const std::string good = keys().sign(body);
    const std::string bare = good.substr(0, good.size() - 1);
    ASSERT_EQ(bare.size(), 88u);
    struct Case {
        std::string name, body, signature, key;
        bool holds;
    } cases[] = {
        {"valid", body, good, keys().author, true},
        {"without a line end", body, bare, keys().author, true},
        {"with CRLF and spaces after", body, bare + " \r\n", keys().author, true},
        {"one byte changed", R"({"version": 2})", good, keys().author, false},
        {"one byte added", body + "\n", good, keys().author, false},
        {"another key's signature", body, keys().sign(body, true), keys().author, false},
        {"checked with another key", body, good, keys().other, false},
        {"truncated", body, bare.substr(0, 84), keys().author, false},
        {"truncated before the padding", body, bare.substr(0, 86), keys().author, false},
        {"not base64", body, std::string(86, '!') + "==", keys().author, false},
        {"white space before", body, " " + bare, keys().author, false},
        {"wrapped like base64(1)", body, bare.substr(0, 76) + "\n" + bare.substr(76), keys().author, false},
        {"a signature of 63 bytes", body, ed::encodeBase64(std::string(63, 'x')), keys().author, false},
        {"empty", body, "", keys().author, false},
        {"two signatures", body, bare + bare, keys().author, false},
        {"a second line after", body, good + "extra\n", keys().author, false},
        {"an error page", body, "<html><body>404 not found</body></html>", keys().author, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            installer::verifySignature(c.body, c.signature, c.key);
            EXPECT_TRUE(c.holds) << "verified";
        } catch (const installer::SignatureError& e) {
            EXPECT_FALSE(c.holds) << e.what();
            EXPECT_EQ(e.what(), kDoesNotVerify);
        }
    }
    for (const std::string& key :
         {std::string(""), std::string("abc"), keys().author.substr(0, 43),
          ed::encodeBase64(std::string(31, 'k')), ed::encodeBase64(std::string(33, 'k'))}) {
        try {
            installer::verifySignature(body, good, key);
            ADD_FAILURE() << "verified with key " << key;
        } catch (const installer::PublicKeyError& e) {
            EXPECT_STREQ(e.what(), "the pack public key is not the base64 of 32 bytes");
        }
    }
}

// A pack server whose answers may be gzip-encoded or redirects; it counts each path's requests
// as they arrive, before the answer leaves.
class SignedServer {
public:
    void serve(const std::string& path, std::string body, int status = 200,
               const std::string& encoding = "") {
        server_.route(path, [=](const httplib::Request&, httplib::Response& r) {
            r.status = status;
            if (!encoding.empty()) r.set_header("Content-Encoding", encoding);
            r.set_content(body, "application/octet-stream");
        });
    }
    void redirect(const std::string& path, const std::string& to) {
        server_.route(path, [=](const httplib::Request&, httplib::Response& r) { r.set_redirect(to, 302); });
    }
    void start() {}  // the server listens from the start
    std::string url(const std::string& path) const { return server_.url(path); }
    int requests(const std::string& path) { return server_.requests(path); }

private:
    testsupport::LoopbackServer server_;
};

// The process-wide settings of the test, restored afterwards.
struct Settings {
    std::string url = descriptionAddress, key = packKey;
    ~Settings() {
        descriptionAddress = url;
        packKey = key;
        resourceDescription = installer::description{};
    }
};

std::string fetchFailure() {
    try {
        // A refused description is tried again; the waits between attempts are shortened here.
        resourceDescription = fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                                    {4, std::chrono::milliseconds(10), 0.2});
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string gzip(const std::string& text) {
    std::string encoded;
    httplib::detail::gzip_compressor gzip;
    gzip.compress(text.data(), text.size(), true, [&](const char* data, size_t n) {
        encoded.append(data, n);
        return true;
    });
    return encoded;
}

// Each pack lives in its own folder /NAME/ with installer.json and installer.json.sig.
TEST(FetchSigned, VerifiesTheDescriptionBeforeDecodingIt) {
    Settings settings;
    const std::string doc = R"({"version": 1, "resources": [{"name": "a.jar", "checksum": "00"}]})";
    const std::string tampered = R"({"version": 1, "resources": [{"name": "a.jar", "checksum": "01"}]})";
    const std::string sig = keys().sign(doc);
    testsupport::LoopbackServer refusing(testsupport::LoopbackServer::Mode::Refusing);
    int closedPort = refusing.port();
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort) + "/gone.sig";

    SignedServer s;
    auto pack = [&](const std::string& name, const std::string& body, const std::string& signature,
                    int sigStatus = 200) {
        s.serve("/" + name + "/installer.json", body);
        s.serve("/" + name + "/installer.json.sig", signature, sigStatus);
    };
    pack("valid", doc, sig);
    pack("byte-changed", tampered, sig);
    pack("other-key", doc, keys().sign(doc, true));
    pack("truncated", doc, sig.substr(0, 60));
    pack("not-base64", doc, "this is not a signature\n");
    pack("oversized", doc, std::string(installer::signatureSizeLimit + 1, 'A'));
    // A good signature whose white space after it runs past the bound: refused for its size alone.
    pack("padded", doc, sig + std::string(installer::signatureSizeLimit, ' '));
    pack("sig-404", doc, "<html><body>404 not found</body></html>", 404);
    pack("sig-500", doc, sig, 500);  // even a good signature counts only with a success status
    // Not JSON at all: still refused for its signature, not for its syntax.
    pack("html", "<html>hacked</html>", sig);
    // The description arrives gzip-encoded; the signature covers the bytes after decoding.
    s.serve("/gzip/installer.json", gzip(doc), 200, "gzip");
    s.serve("/gzip/installer.json.sig", sig);
    // The .sig cannot be fetched at all: it redirects to a port where nothing listens.
    s.serve("/sig-unreachable/installer.json", doc);
    s.redirect("/sig-unreachable/installer.json.sig", unreachable);
    // The description moved: the signature is fetched from the address the installer asked for,
    // never from the one it was sent on to, whose .sig here is wrong.
    s.redirect("/moved/installer.json", "/valid/installer.json");
    s.serve("/moved/installer.json.sig", sig);
    s.start();

    packKey = keys().author;
    const std::string missing404 = "the pack description's signature is missing: \"" +
                                   s.url("/sig-404/installer.json.sig") + "\" answered with status 404";
    struct Case {
        std::string pack, want;  // want: empty for success
    } cases[] = {
        {"valid", ""},
        {"moved", ""},
        {"byte-changed", kDoesNotVerify},
        {"other-key", kDoesNotVerify},
        {"truncated", kDoesNotVerify},
        {"not-base64", kDoesNotVerify},
        {"oversized", kDoesNotVerify},
        {"padded", kDoesNotVerify},
        {"html", kDoesNotVerify},
        {"sig-404", missing404},
        {"sig-500", "the pack description's signature is missing: \"" + s.url("/sig-500/installer.json.sig") +
                        "\" answered with status 500"},
        {"sig-unreachable", "Get \"" + unreachable + "\": "},  // a prefix: the cause is the system's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        resourceDescription = installer::description{};
        descriptionAddress = s.url("/" + c.pack + "/installer.json");
        const int before = s.requests("/" + c.pack + "/installer.json.sig");
        std::string failure = fetchFailure();
        EXPECT_EQ(s.requests("/" + c.pack + "/installer.json.sig"), before + 1) << "one request for the .sig";
        if (c.want.empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(resourceDescription.Version, 1);
            ASSERT_EQ(resourceDescription.Resources.size(), 1u);
            EXPECT_EQ(resourceDescription.Resources[0].Checksum, "00");
        } else {
            EXPECT_EQ(failure.substr(0, c.want.size()), c.want);
            if (c.pack != "sig-unreachable") EXPECT_EQ(failure, c.want);
            // Nothing of a refused description is kept.
            EXPECT_EQ(resourceDescription.Version, 0);
            EXPECT_TRUE(resourceDescription.Resources.empty());
        }
    }
    EXPECT_EQ(s.requests("/valid/installer.json.sig"), 1) << "a redirect's target .sig was fetched";

    // A token in the description's address is not shown with the missing signature's.
    resourceDescription = installer::description{};
    const std::string sig404 = s.url("/sig-404/installer.json");
    descriptionAddress = "http://ghp_S3CRET@" + sig404.substr(7);
    EXPECT_EQ(fetchFailure(), "the pack description's signature is missing: \"http://***@" +
                                  sig404.substr(7) + ".sig\" answered with status 404");

    // gzip: the signature holds over the decoded bytes.
    resourceDescription = installer::description{};
    descriptionAddress = s.url("/gzip/installer.json");
    EXPECT_EQ(fetchFailure(), "");
    EXPECT_EQ(resourceDescription.Version, 1);
    EXPECT_EQ(s.requests("/gzip/installer.json.sig"), 1);

    // The setting empty: no .sig is asked for, and a description that no signature covers (or
    // one whose .sig would be refused) is read as it always was.
    packKey = "";
    for (const std::string& name : {"byte-changed", "sig-404", "sig-unreachable"}) {
        SCOPED_TRACE(name);
        resourceDescription = installer::description{};
        descriptionAddress = s.url("/" + name + "/installer.json");
        const int before = s.requests("/" + name + "/installer.json.sig");
        EXPECT_EQ(fetchFailure(), "");
        EXPECT_EQ(resourceDescription.Version, 1);
        EXPECT_EQ(s.requests("/" + name + "/installer.json.sig"), before) << "a .sig was requested";
    }
}

// A description that fails on its own is fetched first; its transfer failure comes before any
// .sig is requested.
TEST(FetchSigned, RaisesTheDescriptionsOwnTransferFailureFirst) {
    Settings settings;
    packKey = keys().author;
    testsupport::LoopbackServer refusing(testsupport::LoopbackServer::Mode::Refusing);
    descriptionAddress = refusing.url("/installer.json");
    const std::string prefix = "Get \"" + descriptionAddress + "\": ";
    EXPECT_EQ(fetchFailure().substr(0, prefix.size()), prefix);
}

}  // namespace

namespace {

// A signed build whose description itself is not given out names the description's answer, not
// the missing signature's; no .sig is asked for.
TEST(FetchSigned, ADescriptionTheServerDoesNotGiveOutIsNamedNotItsSignature) {
    Settings settings;
    packKey = keys().author;
    SignedServer s;
    s.serve("/gone/installer.json", "<html>Not here</html>", 404);
    s.serve("/gone/installer.json.sig", "<html>Not here</html>", 404);
    s.start();
    descriptionAddress = s.url("/gone/installer.json");
    try {
        resourceDescription = fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                                    {4, std::chrono::milliseconds(10), 0.2});
        FAIL() << "no failure";
    } catch (const platform::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Get \"" + descriptionAddress + "\": 404 Not Found");
        ASSERT_TRUE(e.answer());
        EXPECT_EQ(e.answer()->status, 404);
    }
    EXPECT_EQ(s.requests("/gone/installer.json.sig"), 0);
}

}  // namespace
