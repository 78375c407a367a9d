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
#include "support/failure.h"
#include "support/loopback_server.h"
#include "ui/process_values.h"

using installer::decodeDescription;
using installer::description;
using installer::fetch;
using installer::resourceDescription;

namespace {

// The description's address and the pack key these tests hand to fetch, as the window hands it
// the built-in ones; fetch's result is stored as the window stores it.
std::string descriptionAddress;
std::string packKey;

const char* kGood = R"({
  "version": 1,
  "forge": {"url": "http://h/forge.jar", "name": "forge.jar", "checksum": "ab", "target": "1.20-forge"},
  "java": {"url": "http://h/java.zip", "name": "java.zip", "unzip": true},
  "resources": [
    {"url": "http://h/a.jar", "name": "a.jar", "checksum": "01", "target": "mods",
     "credits": {"name": "A Mod", "version": "1.2", "author": "Ann", "website": "https://a"}},
    {"url": "http://h/b.zip", "name": "b.zip", "target": "config", "unzip": true, "credits": null},
    {"url": "http://h/c.jar", "name": "c.jar", "target": "mods"}
  ],
  "remove": ["mods/*", "config"],
  "ignore": ["mods/keep.jar"]
})";

std::string failureOf(const std::string& text) {
    return testsupport::failureOf([&] { decodeDescription(text); });
}

}  // namespace

TEST(DecodeDescription, FillsEveryRecord) {
    description d = decodeDescription(kGood);
    EXPECT_EQ(d.Version, 1);
    EXPECT_EQ(d.Forge.URL, "http://h/forge.jar");
    EXPECT_EQ(d.Forge.Target, "1.20-forge");
    EXPECT_TRUE(d.Java.UnZip);
    ASSERT_EQ(d.Resources.size(), 3u);
    ASSERT_TRUE(d.Resources[0].Credits);
    EXPECT_EQ(d.Resources[0].Credits->Name, "A Mod");
    EXPECT_EQ(d.Resources[0].Credits->Version, "1.2");
    EXPECT_EQ(d.Resources[0].Credits->Author, "Ann");
    EXPECT_EQ(d.Resources[0].Credits->Website, "https://a");
    EXPECT_EQ(d.Resources[0].Checksum, "01");
    EXPECT_FALSE(d.Resources[0].UnZip);
    EXPECT_TRUE(d.Resources[1].UnZip);
    EXPECT_FALSE(d.Resources[1].Credits) << "null credits";
    EXPECT_FALSE(d.Resources[2].Credits) << "missing credits";
    EXPECT_EQ(d.Remove, (std::vector<std::string>{"mods/*", "config"}));
    EXPECT_EQ(d.Ignore, (std::vector<std::string>{"mods/keep.jar"}));
}

TEST(DecodeDescription, MatchesKeysExactlyThenIgnoringCaseAndSkipsUnknownOnes) {
    description d = decodeDescription(R"({"Version": 1, "comment": {"x": [1, {"y": null}]},
        "RESOURCES": [{"Url": "u", "nAmE": "n", "UnZip": true, "extra": true, "CREDITS": {"Name": "m", "misc": 3}}],
        "remove": ["a"], "Remove": ["b"]})");
    EXPECT_EQ(d.Version, 1);
    ASSERT_EQ(d.Resources.size(), 1u);
    EXPECT_EQ(d.Resources[0].URL, "u");
    EXPECT_EQ(d.Resources[0].Name, "n");
    EXPECT_TRUE(d.Resources[0].UnZip) << "Z folds to z like every other letter";
    ASSERT_TRUE(d.Resources[0].Credits);
    EXPECT_EQ(d.Resources[0].Credits->Name, "m");
    // Both keys name the same field; the later one wins.
    EXPECT_EQ(d.Remove, std::vector<std::string>{"b"});
    // A later list replaces the earlier one whole: no element and no field of it is left.
    d = decodeDescription(R"({"resources": [{"name": "a", "url": "ua", "unzip": true}, {"name": "b"}],
        "resources": [{"name": "c"}]})");
    ASSERT_EQ(d.Resources.size(), 1u);
    EXPECT_EQ(d.Resources[0].Name, "c");
    EXPECT_EQ(d.Resources[0].URL, "");
    EXPECT_FALSE(d.Resources[0].UnZip);
    // Long s (U+017F) folds to s, as case-insensitive matching of Unicode does.
    EXPECT_EQ(decodeDescription("{\"ver\xC5\xBFion\": 7}").Version, 7);
}

TEST(DecodeDescription, NullLeavesScalarsAndRecordsEmptyAndDropsListsAndCredits) {
    description d =
        decodeDescription(R"({"version": null, "forge": null, "java": {"name": null, "unzip": null},
        "resources": null, "remove": null, "ignore": [null, "x"]})");
    EXPECT_EQ(d.Version, 0);
    EXPECT_EQ(d.Forge.URL, "");
    EXPECT_EQ(d.Java.Name, "");
    EXPECT_FALSE(d.Java.UnZip);
    EXPECT_TRUE(d.Resources.empty());
    EXPECT_TRUE(d.Remove.empty());
    EXPECT_EQ(d.Ignore, (std::vector<std::string>{"", "x"}));
    // A later null removes what an earlier key gave.
    d = decodeDescription(R"({"resources": [{"credits": {"name": "a"}, "credits": null}], "remove": ["a"],
        "remove": null})");
    ASSERT_EQ(d.Resources.size(), 1u);
    EXPECT_FALSE(d.Resources[0].Credits);
    EXPECT_TRUE(d.Remove.empty());
}

TEST(DecodeDescription, VersionTakesTheWholeRangeOfItsType) {
    EXPECT_EQ(decodeDescription(R"({"version": 9223372036854775807})").Version, INT64_MAX);
    EXPECT_EQ(decodeDescription(R"({"version": -9223372036854775808})").Version, INT64_MIN);
}

// Valid JSON that the parser alone would refuse: numbers beyond a double, and strings with
// malformed UTF-8 or an unpaired surrogate, whose bad parts read as U+FFFD.
TEST(DecodeDescription, ReadsEveryValidDocument) {
    const std::string bigInteger = "1" + std::string(400, '0');
    description d = decodeDescription(R"({"version": 1, "comment": 1e400, "extra": [-1e400, 1E999999, )" +
                                      bigInteger + R"(, {"x": 2.5e308}]})");
    EXPECT_EQ(d.Version, 1);

    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string literal, want;
    } cases[] = {
        {R"("\ud800")", fffd},
        {R"("\udfff")", fffd},
        {R"("a\ud800\u0041")", "a" + fffd + "A"},
        {R"("\ud800\ud800")", fffd + fffd},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a pair is one character
        {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},  // a lone one before a pair
        {R"("\ude00\ud83d")", fffd + fffd},
        {R"("\u00e9\uFFFD")", "\xC3\xA9" + fffd},
        {"\"a\xFF~\"", "a" + fffd + "~"},
        {"\"\xE2\x82\"", fffd + fffd},                        // cut short
        {"\"\xC0\xAF\"", fffd + fffd},                        // overlong
        {"\"\xED\xA0\x80\"", fffd + fffd + fffd},             // an encoded surrogate
        {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\"\x80\\n\"", fffd + "\n"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},  // well-formed stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        description r;
        ASSERT_NO_THROW(r = decodeDescription(R"({"remove": [)" + c.literal + "], \"ver\xFFsion\": 2}"));
        ASSERT_EQ(r.Remove.size(), 1u);
        EXPECT_EQ(r.Remove[0], c.want);
        EXPECT_EQ(r.Version, 0) << "a key with a bad byte names no field";
    }
}

TEST(DecodeDescription, RefusesNestingBeyondItsBound) {
    auto nested = [](size_t depth) {
        // The document itself is the first level.
        return R"({"comment": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(decodeDescription(nested(installer::descriptionDepthLimit)).Version, 0);
    const std::string want = "resource description nests arrays and objects deeper than 512 levels";
    std::string objects;
    for (int i = 0; i < 600; ++i) objects += R"({"a": )";
    for (const std::string& text :
         {nested(installer::descriptionDepthLimit + 1), objects, std::string(10 << 20, '[')}) {
        try {
            decodeDescription(text);
            ADD_FAILURE() << "decoded " << text.substr(0, 40);
        } catch (const installer::DescriptionLimitError& e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
}

// Each decoded list holds at most descriptionListLimit elements, whatever its elements are, so that
// a document of many tiny elements cannot decode into gigabytes of records.
TEST(DecodeDescription, RefusesListsLongerThanTheirBound) {
    const size_t limit = installer::descriptionListLimit;
    ASSERT_EQ(limit, 10000u);
    auto items = [](const std::string& element, size_t n) {
        std::string text = "[";
        for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
        return text + "]";
    };
    auto sizes = [](const description& d) {
        return std::vector<size_t>{d.Resources.size(), d.Remove.size(), d.Ignore.size()};
    };
    const std::string resources = "resource description lists more than 10000 resources";
    const std::string remove = "resource description lists more than 10000 remove patterns";
    const std::string ignore = "resource description lists more than 10000 ignore patterns";
    struct Case {
        std::string key, element;
        std::vector<size_t> full;  // the sizes of resources, remove and ignore at the limit
        std::string refusal;
    } cases[] = {
        {"resources", "{}", {limit, 0, 0}, resources},
        {"resources", R"({"name": "a.jar", "credits": {"name": "A"}})", {limit, 0, 0}, resources},
        {"RESOURCES", "null", {limit, 0, 0}, resources},
        // Elements of the wrong type count too: each one is kept until the mismatch is raised.
        {"resources", "[]", {}, resources},
        {"remove", R"("mods/*")", {0, limit, 0}, remove},
        {"remove", "{}", {}, remove},
        {"ignore", R"("x")", {0, 0, limit}, ignore},
        {"Ignore", "0", {}, ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.element);
        const std::string head = "{\"" + c.key + "\": ";
        if (c.full.empty()) {
            EXPECT_THROW(decodeDescription(head + items(c.element, limit) + "}"), installer::JsonTypeError);
        } else {
            EXPECT_EQ(sizes(decodeDescription(head + items(c.element, limit) + "}")), c.full);
        }
        try {
            decodeDescription(head + items(c.element, limit + 1) + "}");
            ADD_FAILURE() << "one element more was decoded";
        } catch (const installer::DescriptionLimitError& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
    }
    // Each list has its own bound, and a later key of the same list starts it anew (it replaces
    // the earlier list).
    const std::string three = R"({"resources": )" + items("{}", limit) + R"(, "remove": )" +
                              items(R"("a")", limit) + R"(, "remove": )" + items(R"("b")", limit) +
                              R"(, "ignore": )" + items(R"("c")", limit) + "}";
    description d = decodeDescription(three);
    EXPECT_EQ(sizes(d), (std::vector<size_t>{limit, limit, limit}));
    EXPECT_EQ(d.Remove.back(), "b");
}

TEST(DecodeDescription, EmptyDocumentAndEmptyResourcesAreValid) {
    description d = decodeDescription(R"( {"version": 1, "resources": []} )");
    EXPECT_TRUE(d.Resources.empty());
    EXPECT_EQ(decodeDescription("{}").Version, 0);
    EXPECT_EQ(decodeDescription("null").Version, 0);
}

TEST(DecodeDescription, ReportsSyntaxAndTypeFailures) {
    struct Case {
        std::string text, want;
    } cases[] = {
        // What a web server sends instead of the document.
        {"<!DOCTYPE html><html><body>404 Not Found</body></html>",
         "invalid character '<' looking for beginning of value"},
        {"", "unexpected end of JSON input"},
        {"  \n", "unexpected end of JSON input"},
        {R"({"version": 1, "resources": [{"url": "ht)", "unexpected end of JSON input"},
        {R"({"version": 1, "resources": [)", "unexpected end of JSON input"},
        {R"({"version": 1} x)", "invalid character 'x' after top-level value"},
        {R"({"version": 1}})", "invalid character '}' after top-level value"},
        {R"({"version": 1} {"version": 1})", "invalid character '{' after top-level value"},
        {R"({"version": 1} 2)", "invalid character '2' after top-level value"},
        {R"({"version": 1} tr)", "invalid character 't' after top-level value"},
        {R"({"version": 1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({'version': 1})", "invalid character '\\'' looking for beginning of object key string"},
        {R"({"version" 1})", "invalid character '1' after object key"},
        {R"({"version": 1 "forge": {}})", "invalid character '\"' after object key:value pair"},
        {R"({"remove": ["a" "b"]})", "invalid character '\"' after array element"},
        {R"({"remove": [,]})", "invalid character ',' looking for beginning of value"},
        {R"({"version": tru})", "invalid character '}' in literal true (expecting 'e')"},
        {R"({"version": -x})", "invalid character 'x' in numeric literal"},
        {R"({"version": 1.x})", "invalid character 'x' after decimal point in numeric literal"},
        {R"({"version": 1ex})", "invalid character 'x' in exponent of numeric literal"},
        {R"({"version": 01})", "invalid character '1' after object key:value pair"},
        // A number beyond a double is a number like any other.
        {R"({"version": 1e400})",
         "json: cannot unmarshal number 1e400 into description field version of type int"},
        {R"({"comment": 0e00, "version": -1e400})",
         "json: cannot unmarshal number -1e400 into description field version of type int"},
        {R"({"version": 0e00})",
         "json: cannot unmarshal number 0e00 into description field version of type int"},
        {R"({"remove": [1e400]})",
         "json: cannot unmarshal number into description field remove of type string"},
        {R"({"version": 1e400x})", "invalid character 'x' after object key:value pair"},
        // Failures after a repaired string name their own character.
        {"{\"remove\": [\"a\xFF\x01\"]}", "invalid character '\\x01' in string literal"},
        {R"({"remove": ["\ud800\q"]})", "invalid character 'q' in string escape code"},
        {R"({"remove": ["\ud800\u12G4"]})", "invalid character 'G' in \\u hexadecimal character escape"},
        {"{\"remove\": [\"\xFF\"] x}", "invalid character 'x' after object key:value pair"},
        {"{\"remove\": [\"\xFF", "unexpected end of JSON input"},
        {"{\"version\": 1, \xC3\xA9}",
         "invalid character '\xC3\x83' looking for beginning of object key string"},
        {R"({"version": fals)", "unexpected end of JSON input"},
        {R"({"version": nulx})", "invalid character 'x' in literal null (expecting 'l')"},
        {R"({"remove": ["\u12G4"]})", "invalid character 'G' in \\u hexadecimal character escape"},
        {"{\"remove\": [\"a\nb\"]}", "invalid character '\\n' in string literal"},
        {R"({"remove": ["a\qb"]})", "invalid character 'q' in string escape code"},
        {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
        // Type mismatches: the kind found, the record, the key path and the expected type.
        {R"({"version": "1"})", "json: cannot unmarshal string into description field version of type int"},
        {R"({"version": 1.0})",
         "json: cannot unmarshal number 1.0 into description field version of type int"},
        {R"({"version": 1e0})",
         "json: cannot unmarshal number 1e0 into description field version of type int"},
        {R"({"version": 9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into description field version of type int"},
        {R"({"version": -9223372036854775809})",
         "json: cannot unmarshal number -9223372036854775809 into description field version of type int"},
        {R"({"resources": [{"unzip": "yes"}]})",
         "json: cannot unmarshal string into resource field resources.unzip of type bool"},
        {R"({"resources": [{"credits": {"name": 5}}]})",
         "json: cannot unmarshal number into credits field resources.credits.name of type string"},
        {R"({"resources": [{"credits": []}]})",
         "json: cannot unmarshal array into resource field resources.credits of type credits"},
        {R"({"resources": {}})",
         "json: cannot unmarshal object into description field resources of type array of resource"},
        {R"({"resources": ["x"]})",
         "json: cannot unmarshal string into description field resources of type resource"},
        {R"({"forge": true})", "json: cannot unmarshal bool into description field forge of type resource"},
        {R"({"remove": [1]})", "json: cannot unmarshal number into description field remove of type string"},
        {R"([])", "json: cannot unmarshal array into value of type description"},
        // The first mismatch is the one reported.
        {R"({"version": "1", "forge": {"unzip": 1}})",
         "json: cannot unmarshal string into description field version of type int"},
        // A syntax error wins over an earlier mismatch: nothing is decoded from malformed text.
        {R"({"version": "1", )", "unexpected end of JSON input"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), c.want) << c.text;
}

namespace {

std::string fetchFailure() {
    return testsupport::failureOf([] { resourceDescription = fetch(descriptionAddress, packKey); });
}

// These tests read unsigned descriptions: the pack key is emptied for them, whatever the build
// compiled in (signature_test covers signed ones).
struct RestoreUrl {
    std::string saved = descriptionAddress;
    std::string savedKey = std::exchange(packKey, "");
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
    server.serve("/installer.json", kGood, 200, "application/json");
    server.serve("/v2.json", R"({"version": 2, "resources": []})", 200, "application/json");
    server.serve("/noversion.json", R"({"resources": []})", 200, "application/json");
    server.serve("/mismatch.json", R"({"version": "1"})", 200, "application/json");
    server.serve("/cut.json", R"({"version": 1, "reso)", 200, "application/json");
    // An error page with a non-success status: the status is not looked at, the body is decoded.
    server.serve("/missing.json", "<html><body>Not Found</body></html>", 404, "text/html");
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
    for (const Case& c : failures) {
        descriptionAddress = server.url(c.path);
        EXPECT_EQ(fetchFailure(), c.want) << c.path;
        EXPECT_EQ(resourceDescription.Version, 0) << c.path;
        EXPECT_TRUE(resourceDescription.Resources.empty()) << c.path;
    }

    descriptionAddress = server.url("/installer.json");
    ASSERT_EQ(fetchFailure(), "");
    EXPECT_EQ(resourceDescription.Version, 1);
    ASSERT_EQ(resourceDescription.Resources.size(), 3u);
    EXPECT_EQ(resourceDescription.Resources[0].Credits->Name, "A Mod");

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
    gzip.compress(document.data(), document.size(), false, collect);
    const std::string spaces(1 << 20, ' ');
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
    ASSERT_LT(bomb.size(), size_t{1} << 20);
    testsupport::LoopbackServer server;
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
        std::atomic<int> served{0};
        testsupport::LoopbackServer srv;
        srv.route("/installer.json", [&](const httplib::Request&, httplib::Response& res) {
            size_t i = static_cast<size_t>(served++);
            if (i < c.statuses.size()) {
                res.status = c.statuses[i];
                res.set_content("<html>busy</html>", "text/html");
            } else {
                res.set_content(doc, "application/json");
            }
        });
        descriptionAddress = srv.url("/installer.json");
        resourceDescription = installer::description{};
        std::string failure = testsupport::failureOf([] {
            resourceDescription = fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                                        {4, std::chrono::milliseconds(10), 0.2});
        });
        std::string want = c.failure;
        if (size_t at = want.find("@URL@"); at != std::string::npos) want.replace(at, 5, descriptionAddress);
        EXPECT_EQ(failure, want);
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
            fetch(descriptionAddress, packKey, installer::descriptionSizeLimit, {},
                  {1, std::chrono::milliseconds(1), 0.0});
            ADD_FAILURE() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.what(), c.message);
            if (c.answer == 0) {
                EXPECT_FALSE(e.answer());
            } else {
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
    return R"({"name": ")" + name + R"(", "url": ")" + url + R"(", "checksum": ")" + checksum +
           R"(", "target": ")" + target + R"(", "unzip": )" + (unzip ? "true" : "false") + "}";
}

std::string document(const std::string& forge, const std::vector<std::string>& items,
                     const std::string& java = "null") {
    std::string list;
    for (const std::string& i : items) list += (list.empty() ? "" : ", ") + i;
    return R"({"version": 1, "forge": )" + forge + R"(, "java": )" + java + R"(, "resources": [)" + list +
           "]}";
}

}  // namespace

// Items share the cache folder, file by name, with each other, with Forge and with the
// installer's own files: a description that would mix them up is refused before anything is
// fetched, and nothing of it is stored.
TEST(Fetch, RefusesItemNamesThatMixUpCacheFiles) {
    RestoreUrl restore;
    const std::string forge = item("forge.jar", "http://h/forge.jar", "ab", "1.20-forge");
    const std::string a = item("a.jar", "http://h/a.jar");
    auto twice = [](const std::string& name) {
        return "name \"" + name + "\" is used by two different items";
    };
    auto reserved = [](const std::string& name) {
        return "name \"" + name + "\" is reserved for the installer's own files";
    };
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
        {"the journal's name", document(forge, {a, item("install-journal", "http://h/j")}),
         reserved("install-journal")},
        {"the journal's name with a dot", document(forge, {item("./install-journal", "http://h/j")}),
         reserved("./install-journal")},
        {"the journal's name through a folder", document(forge, {item("x/../install-journal", "http://h/j")}),
         reserved("x/../install-journal")},
        {"the journal's name with a slash", document(forge, {item("install-journal/", "http://h/j")}),
         reserved("install-journal/")},
        {"Forge under the journal's name", document(item("install-journal", "http://h/f", "ab", "1.20"), {a}),
         reserved("install-journal")},
        {"a partial download's note", document(forge, {a, item("a.jar.pemberoak-partial", "http://h/n")}),
         reserved("a.jar.pemberoak-partial")},
        {"a note's bare suffix", document(forge, {item(".pemberoak-partial", "http://h/n")}),
         reserved(".pemberoak-partial")},
        {"a note in a folder", document(forge, {item("mods//b.jar.pemberoak-partial", "http://h/n")}),
         reserved("mods//b.jar.pemberoak-partial")},
        {"names that only look like the installer's",
         document(forge,
                  {item("install-journal.jar", "http://h/1"), item("my-install-journal", "http://h/2"),
                   item("mods/install-journal", "http://h/3"), item("a.pemberoak-partial.jar", "http://h/4"),
                   item("Install-Journal", "http://h/5")}),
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
        EXPECT_EQ(resourceDescription.Resources.empty(), !c.failure.empty());
        // The pack author's tool checks a decoded description with the same function.
        EXPECT_EQ(testsupport::failureOf<installer::DescriptionNameError>(
                      [&] { installer::checkItemNames(decodeDescription(c.text)); }),
                  c.failure);
    }
}
