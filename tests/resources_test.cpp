/*
 * Calls fetch against a loopback HTTP server and compares the description it returns, or the
 * failure it throws, with what the served answer calls for. The tests share three namespace-level
 * variables: a test puts the server's URL in descriptionAddress, fetch gets it together with
 * packKey, and the result lands in resourceDescription. That assignment happens only once fetch
 * has returned, so a version still at 0 after a failure shows that nothing was stored. Each test
 * opens with a RestoreUrl, which empties the key at once and puts the shared state back at the
 * end, so no test depends on what another one left behind.
 */
#include "engine/resources.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "engine/signature.h"
#include "platform/http.h"
#include "support/description_text.h"
#include "support/failure.h"
#include "support/loopback_server.h"

using installer::decodeDescription;
using installer::description;
using installer::fetch;

namespace {

// The description's address and the pack key these tests hand to fetch, as the window hands it
// the built-in ones, and what the last fetch returned.
std::string descriptionAddress;
std::string packKey;
description resourceDescription;

// Gives the message of what fetch throws, or an empty string when it succeeds and its result has
// been stored. After a throw resourceDescription keeps its former value, so a caller that checks
// it must start from a cleared one.
std::string fetchFailure() {
    return testsupport::failureOf([] { resourceDescription = fetch(descriptionAddress, packKey); });
}

// These tests read unsigned descriptions: the pack key is emptied for them, whatever the build
// compiled in (signature_test covers signed ones).
struct RestoreUrl {
    std::string saved = descriptionAddress;
    // std::exchange returns the old key and empties the shared one in the same step, so declaring
    // a RestoreUrl is all a test has to do.
    std::string savedKey = std::exchange(packKey, "");
    // Runs on an early return from a failed ASSERT as well, so a broken test does not pass its
    // address or key on to the next one.
    ~RestoreUrl() {
        descriptionAddress = saved;
        packKey = savedKey;
        resourceDescription = description{};
    }
};

}  // namespace

TEST(Fetch, StoresTheDocumentOnlyWhenItIsUsable) {
    RestoreUrl restore;
    testsupport::LoopbackServer server;
    server.serve("/installer.json", testsupport::fullDescription, 200, "application/json");
    server.serve("/v2.json", R"({"version": 2, "resources": []})", 200, "application/json");
    // A document without a version is treated as version 0, which the message below reports,
    // rather than as a separate kind of error.
    server.serve("/noversion.json", R"({"resources": []})", 200, "application/json");
    server.serve("/mismatch.json", R"({"version": "1"})", 200, "application/json");
    server.serve("/cut.json", R"({"version": 1, "reso)", 200, "application/json");
    // An error page with a non-success status: the status is not looked at, the body is decoded.
    server.serve("/missing.json", "<html><body>Not Found</body></html>", 404, "text/html");
    // The counterpart of the 404 page: here the body is a usable document, so fetch accepts it in
    // spite of the 410.
    server.serve("/gone.json", R"({"version": 1})", 410, "application/json");

    struct Case {
        std::string path, want;
    } failures[] = {
        {"/v2.json",
         "installer resource description has version 2 but version 1 is required (try updating the "
         "installer)"},
        {"/noversion.json",
         "installer resource description has version 0 but version 1 is required (try updating the "
         "installer)"},
        {"/mismatch.json", "json: cannot unmarshal string into description field version of type int"},
        {"/cut.json", "unexpected end of JSON input"},
        {"/missing.json", "invalid character '<' looking for beginning of value"},
    };
    // The failures run before the first successful fetch. Nothing has been stored yet, so a
    // version of 0 and an empty list prove that the failing fetch left the description alone.
    for (const Case& c : failures) {
        descriptionAddress = server.url(c.path);
        EXPECT_EQ(fetchFailure(), c.want) << c.path;
        EXPECT_EQ(resourceDescription.Version, 0) << c.path;
        EXPECT_TRUE(resourceDescription.Resources.empty()) << c.path;
    }

    descriptionAddress = server.url("/installer.json");
    ASSERT_EQ(fetchFailure(), "");
    EXPECT_EQ(resourceDescription.Version, 1);
    // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an
    // empty one.
    ASSERT_EQ(resourceDescription.Resources.size(), 3u);
    EXPECT_EQ(resourceDescription.Resources[0].Credits->Name, "A Mod");

    // Cleared first, since the version 1 left by the fetch above would otherwise satisfy the last
    // check even if nothing new were stored.
    resourceDescription = description{};
    descriptionAddress = server.url("/gone.json");
    EXPECT_EQ(fetchFailure(), "");
    EXPECT_EQ(resourceDescription.Version, 1);
}

namespace {

// `size` bytes: the document, padded with white space at its end, gzip-encoded.
std::string gzipDocument(const std::string& document, size_t size) {
    std::string encoded;
    httplib::detail::gzip_compressor gzip;
    auto collect = [&](const char* data, size_t n) {
        encoded.append(data, n);
        return true;
    };
    // The false says that more input follows, which keeps the gzip stream open for the padding.
    gzip.compress(document.data(), document.size(), false, collect);
    const std::string spaces(1 << 20, ' ');
    // size has to be greater than the document's length: the subtraction is unsigned, and the
    // stream is finished only by the last chunk of padding. With the 14-byte document and a size
    // of 1000, left starts at 986 and a single chunk of 986 spaces ends the stream. Larger sizes
    // reuse the same block of 1 MiB, so the whole text is never held in memory.
    for (size_t left = size - document.size(); left > 0;) {
        size_t n = std::min(left, spaces.size());
        left -= n;
        gzip.compress(spaces.data(), n, left == 0, collect);
    }
    return encoded;
}

}  // namespace

// The bound applies to the body as decoded; a small gzip stream that inflates past it is
// refused as soon as it does, and nothing is stored.
TEST(Fetch, RefusesADescriptionLargerThanItsBound) {
    RestoreUrl restore;
    const std::string document = R"({"version": 1})";
    const std::string bomb = gzipDocument(document, installer::descriptionSizeLimit + 1);
    const std::string fits = gzipDocument(document, 1000);
    // Shows that the bytes sent are far fewer than the bound, so the refusal below can only come
    // from the decoded size.
    ASSERT_LT(bomb.size(), size_t{1} << 20);
    testsupport::LoopbackServer server;
    // The handlers hold the encoded bodies by reference. Both strings are declared before the
    // server and therefore outlive it.
    server.route("/bomb.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(bomb, "application/octet-stream");
    });
    server.route("/fits.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(fits, "application/octet-stream");
    });

    descriptionAddress = server.url("/bomb.json");
    EXPECT_EQ(fetchFailure(), "resource description is larger than 64 MiB");
    EXPECT_EQ(resourceDescription.Version, 0);

    // Exactly at the bound is fine, one byte over is not.
    descriptionAddress = server.url("/fits.json");
    EXPECT_THROW(
        {
            try {
                // The decoded body is 1000 bytes, one more than the limit passed here. The message
                // is checked inside and the exception thrown again, so that EXPECT_THROW can check
                // its type.
                resourceDescription = fetch(descriptionAddress, packKey, 999);
            } catch (const installer::DescriptionLimitError& e) {
                EXPECT_STREQ(e.what(), "resource description is larger than 999 bytes");
                throw;
            }
        },
        installer::DescriptionLimitError);
    EXPECT_EQ(resourceDescription.Version, 0);
    resourceDescription = fetch(descriptionAddress, packKey, 1000);
    EXPECT_EQ(resourceDescription.Version, 1);
}

TEST(Fetch, RaisesTheRequestFailureUnchanged) {
    RestoreUrl restore;
    // A port that is bound but not listening: every connection is refused.
    testsupport::LoopbackServer refusing(testsupport::LoopbackServer::Mode::Refusing);
    descriptionAddress = refusing.url("/installer.json");
    // Only the start of the message is compared, because what follows it is the description of the
    // connection error, which this test does not pin down.
    std::string prefix = "Get \"" + descriptionAddress + "\": ";
    try {
        // Refused four times (the waits shortened); the last attempt's failure is raised.
        resourceDescription = fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                                    {4, std::chrono::milliseconds(10), 0.2});
        FAIL() << "fetch succeeded";
    } catch (const platform::http::RequestError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
    }
    EXPECT_EQ(resourceDescription.Version, 0);
}

namespace {

// A busy server is asked again; the body of the attempt that needs no further one is decoded.
TEST(Fetch, TriesABusyServerAgain) {
    RestoreUrl restore;
    const std::string doc = R"({"version": 1, "resources": []})";
    struct Case {
        const char* name;
        std::vector<int> statuses;  // of the requests in turn; 200 after them
        int requests;
        std::string failure;
    } cases[] = {
        {"503 twice, then the document", {503, 503}, 3, ""},
        {"busy on every attempt: the last status is the failure, not its page",
         {503, 502, 504, 500},
         4,
         "Get \"@URL@\": 500 Internal Server Error"},
        {"404: not tried again", {404}, 1, "invalid character '<' looking for beginning of value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the handler counts requests outside the test's own thread.
        std::atomic<int> served{0};
        testsupport::LoopbackServer srv;
        srv.route("/installer.json", [&](const httplib::Request&, httplib::Response& res) {
            // The index is the number of requests before this one. With {503, 503}, requests 0 and
            // 1 get a 503 and request 2 gets the document, which makes the three requests
            // expected.
            size_t i = static_cast<size_t>(served++);
            if (i < c.statuses.size()) {
                res.status = c.statuses[i];
                res.set_content("<html>busy</html>", "text/html");
            } else {
                res.set_content(doc, "application/json");
            }
        });
        descriptionAddress = srv.url("/installer.json");
        // The case before may have stored version 1, while a failing case expects 0.
        resourceDescription = installer::description{};
        std::string failure = testsupport::failureOf([] {
            resourceDescription = fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                                        {4, std::chrono::milliseconds(10), 0.2});
        });
        std::string want = c.failure;
        // The server's address is known only at run time, so the table holds a five-character
        // marker that is replaced here.
        if (size_t at = want.find("@URL@"); at != std::string::npos) want.replace(at, 5, descriptionAddress);
        EXPECT_EQ(failure, want);
        // The count tells a retry from a single attempt: the 404 must reach the server once, the
        // busy answers up to the four attempts allowed.
        EXPECT_EQ(srv.requests("/installer.json"), c.requests);
        EXPECT_EQ(resourceDescription.Version, c.failure.empty() ? 1 : 0);
    }
}

// A failure that follows an answer other than a success carries that answer; the message stays.
TEST(Fetch, AFailureAfterAnUnsuccessfulAnswerCarriesIt) {
    RestoreUrl restore;
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string message;
        long answer;  // 0: none carried
    } cases[] = {
        {"an error page", 404, "<html>gone</html>", "invalid character '<' looking for beginning of value",
         404},
        {"a document of another version", 410, R"({"version": 2})",
         "installer resource description has version 2 but version 1 is required (try updating the "
         "installer)",
         410},
        {"a success that is no document", 200, "<html>hello</html>",
         "invalid character '<' looking for beginning of value", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LoopbackServer srv;
        srv.serve("/installer.json", c.body, c.status, "text/html");
        descriptionAddress = srv.url("/installer.json");
        try {
            // One attempt is enough, as this test is about what the failure carries and not about
            // retries. The result is dropped because a throw is expected in every case.
            fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                  {1, std::chrono::milliseconds(1), 0.0});
            ADD_FAILURE() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.what(), c.message);
            if (c.answer == 0) {
                EXPECT_FALSE(e.answer());
            } else {
                // Stops the test here when no answer is carried, before the lines below
                // dereference it.
                ASSERT_TRUE(e.answer());
                EXPECT_EQ(e.answer()->status, c.answer);
                EXPECT_EQ(e.answer()->url, descriptionAddress);
            }
        }
    }
}

}  // namespace

namespace {

// An item of a description document; the checksum "01" unless given.
std::string item(const std::string& name, const std::string& url, const std::string& checksum = "01",
                 const std::string& target = "mods", bool unzip = false) {
    // The values are pasted in without escaping, so they must not contain quotes or backslashes.
    // unzip is written as a bare JSON boolean.
    return R"({"name": ")" + name + R"(", "url": ")" + url + R"(", "checksum": ")" + checksum +
           R"(", "target": ")" + target + R"(", "unzip": )" + (unzip ? "true" : "false") + "}";
}

// forge and java are ready JSON text, either the result of item or the word null, and go in
// without quotes. An empty list of items gives an empty array.
std::string document(const std::string& forge, const std::vector<std::string>& items,
                     const std::string& java = "null") {
    std::string list;
    for (const std::string& i : items) list += (list.empty() ? "" : ", ") + i;
    return R"({"version": 1, "forge": )" + forge + R"(, "java": )" + java + R"(, "resources": [)" + list +
           "]}";
}

}  // namespace

// Items share the cache folder, file by name, with each other and with Forge: a description that
// would mix them up is refused before anything is fetched, and nothing of it is stored.
TEST(Fetch, RefusesItemNamesThatMixUpCacheFiles) {
    RestoreUrl restore;
    const std::string forge = item("forge.jar", "http://h/forge.jar", "ab", "1.20-forge");
    const std::string a = item("a.jar", "http://h/a.jar");
    // The message quotes the name as the later item spells it, so "./x/../dup.bin" appears
    // uncleaned although it was matched as "dup.bin".
    auto twice = [](const std::string& name) {
        return "name \"" + name + "\" is used by two different items";
    };
    // The rule behind the cases: two items may share a cleaned name only if both address and
    // checksum agree, while target and unzip may differ. Forge counts as one of the items, Java
    // does not.
    struct Case {
        const char* what;
        std::string text;
        std::string failure;  // "" when the description is accepted
    } cases[] = {
        {"two different items under one name",
         document(forge, {a, item("dup.bin", "http://h/one"), item("dup.bin", "http://h/two")}),
         twice("dup.bin")},
        {"one name, one address, two checksums",
         document(forge, {item("dup.bin", "http://h/dup", "01"), item("dup.bin", "http://h/dup", "02")}),
         twice("dup.bin")},
        {"one name once cleaned",
         document(forge, {item("dup.bin", "http://h/one"), item("./x/../dup.bin", "http://h/two")}),
         twice("./x/../dup.bin")},
        {"an item under Forge's name", document(forge, {a, item("forge.jar", "http://h/other.jar", "ab")}),
         twice("forge.jar")},
        {"the same file placed twice",
         document(forge, {a, item("a.jar", "http://h/a.jar", "01", "extra", true)}), ""},
        {"the same file as Forge", document(forge, {item("forge.jar", "http://h/forge.jar", "ab", "mods")}),
         ""},
        {"the Java item is never downloaded",
         document(forge, {a}, item("a.jar", "http://h/java.zip", "cd", "java", true)), ""},
        {"no Forge, no names", document("null", {a, item("b.jar", "http://h/b.jar", "02")}), ""},
        {"names of files the installer keeps in its state folder, not in the cache",
         document(forge, {item("install-journal", "http://h/1"), item("lock", "http://h/2"),
                          item("a.jar.pemberoak-partial", "http://h/3")}),
         ""},
    };
    testsupport::LoopbackServer server;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string path = "/case" + std::to_string(i) + ".json";
        server.serve(path, c.text, 200, "application/json");
        resourceDescription = description{};
        descriptionAddress = server.url(path);
        EXPECT_EQ(fetchFailure(), c.failure);
        EXPECT_EQ(resourceDescription.Version, c.failure.empty() ? 1 : 0);
        // Each accepted case lists at least one resource, so an empty list goes together with a
        // refusal and with nothing else.
        EXPECT_EQ(resourceDescription.Resources.empty(), !c.failure.empty());
        // The pack author's tool checks a decoded description with the same function.
        EXPECT_EQ(testsupport::failureOf<installer::DescriptionNameError>(
                      [&] { installer::checkItemNames(decodeDescription(c.text)); }),
                  c.failure);
    }
}
