/*
 * Checks how decodeDescription turns JSON text into a description, a record with a version, nested
 * records and three lists, and when it throws instead. Accepted documents are judged by the fields
 * of the returned record. Refused ones are judged mostly by the exact exception text, so rewording
 * a message breaks tests here. JsonTypeError stands for a list whose elements have the wrong type,
 * DescriptionLimitError for a document nested too deep or a list too long. Each test decodes its
 * own input and keeps no state for the next, so their order does not matter.
 */
#include "engine/description_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/description_text.h"
#include "support/failure.h"

using installer::decodeDescription;
using installer::description;

namespace {

// Drops the decoded record: a caller of this helper compares only the text of the failure.
std::string failureOf(const std::string& text) {
    return testsupport::failureOf([&] { decodeDescription(text); });
}

}  // namespace

// The expected values restate what testsupport::fullDescription contains, so the two have to
// change together.
TEST(DecodeDescription, FillsEveryRecord) {
    description d = decodeDescription(testsupport::fullDescription);
    EXPECT_EQ(d.Version, 1);
    EXPECT_EQ(d.Forge.URL, "http://h/forge.jar");
    EXPECT_EQ(d.Forge.Target, "1.20-forge");
    EXPECT_TRUE(d.Java.UnZip);
    // An assertion rather than an expectation, because the lines below index elements 0 to 2 and
    // must not run on a shorter list.
    ASSERT_EQ(d.Resources.size(), 3u);
    // Credits may be absent, so its presence is asserted before it is dereferenced.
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
    // Comparing whole vectors also fixes the order: patterns stay as the document lists them.
    EXPECT_EQ(d.Remove, (std::vector<std::string>{"mods/*", "config"}));
    EXPECT_EQ(d.Ignore, (std::vector<std::string>{"mods/keep.jar"}));
}

// An exact match gets no precedence over a later inexact one. "remove" is the exact key and
// "Remove" is not, yet the second list is the one kept, because document order decides.
TEST(DecodeDescription, MatchesKeysExactlyThenIgnoringCaseAndSkipsUnknownOnes) {
    // Unknown keys stand at three levels here: "comment" in the document, "extra" in a resource
    // and "misc" in its credits. Their values are skipped whole, whatever they nest, and the keys
    // after them are still read.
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
    // The first list put "ua" and true into element 0. If the second list reused that element
    // instead of starting afresh, "c" would inherit both, which this check and the next would
    // show.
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
    // A null element still takes its place in the list: [null, "x"] gives two entries, the first
    // an empty string, so later elements do not move up.
    EXPECT_EQ(d.Ignore, (std::vector<std::string>{"", "x"}));
    // A later null removes what an earlier key gave.
    d = decodeDescription(R"({"resources": [{"credits": {"name": "a"}, "credits": null}], "remove": ["a"],
        "remove": null})");
    ASSERT_EQ(d.Resources.size(), 1u);
    EXPECT_FALSE(d.Resources[0].Credits);
    EXPECT_TRUE(d.Remove.empty());
}

// The numbers next to these two limits, one above and one below, are refused as type mismatches in
// ReportsSyntaxAndTypeFailures.
TEST(DecodeDescription, VersionTakesTheWholeRangeOfItsType) {
    // This needs integer parsing. A double cannot hold 2^63 - 1 and would round it to 2^63, which
    // no longer fits the field.
    EXPECT_EQ(decodeDescription(R"({"version": 9223372036854775807})").Version, INT64_MAX);
    // The magnitude, 2^63, is one more than the largest positive value, so reading the digits as a
    // positive int64_t and negating afterwards would overflow.
    EXPECT_EQ(decodeDescription(R"({"version": -9223372036854775808})").Version, INT64_MIN);
}

// Valid JSON that the parser alone would refuse: numbers beyond a double, and strings with
// malformed UTF-8 or an unpaired surrogate, whose bad parts read as U+FFFD.
TEST(DecodeDescription, ReadsEveryValidDocument) {
    // A one and 400 zeros, which is 10^400, while the largest double is about 1.8e308. It covers
    // plain digits; the other numbers in the document use exponents.
    const std::string bigInteger = "1" + std::string(400, '0');
    // The huge numbers all sit under keys that name no field, so they only have to be well-formed.
    // The same 1e400 given to version is a type mismatch.
    description d = decodeDescription(R"({"version": 1, "comment": 1e400, "extra": [-1e400, 1E999999, )" +
                                      bigInteger + R"(, {"x": 2.5e308}]})");
    EXPECT_EQ(d.Version, 1);

    const std::string fffd = "\xEF\xBF\xBD";
    // The literal is JSON source with its quotes, pasted unchanged into the document below; want
    // is the decoded string in UTF-8.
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
        // The list is followed by a second key with a raw FF byte in it, so every row also tests a
        // malformed key. The C++ escape ends after FF because the next letter, s, is not a
        // hexadecimal digit.
        ASSERT_NO_THROW(r = decodeDescription(R"({"remove": [)" + c.literal + "], \"ver\xFFsion\": 2}"));
        ASSERT_EQ(r.Remove.size(), 1u);
        EXPECT_EQ(r.Remove[0], c.want);
        EXPECT_EQ(r.Version, 0) << "a key with a bad byte names no field";
    }
}

// Both sides of the bound are tested: a document exactly at the limit decodes, one level more is
// refused.
TEST(DecodeDescription, RefusesNestingBeyondItsBound) {
    // Builds a valid document of the given depth: one object and depth - 1 arrays inside it. A
    // depth of 3 gives {"comment": [[]]}.
    auto nested = [](size_t depth) {
        // The document itself is the first level.
        return R"({"comment": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // The arrays lie under an unknown key, so skipped values count towards the depth as well.
    // Version is 0 simply because the document has no such key.
    EXPECT_EQ(decodeDescription(nested(installer::descriptionDepthLimit)).Version, 0);
    // The message spells the limit out, so a change of descriptionDepthLimit has to be repeated
    // here.
    const std::string want = "resource description nests arrays and objects deeper than 512 levels";
    // These 600 objects are opened and never closed, as are the 10 MiB of brackets below. Both
    // must fail with the depth message rather than as unfinished input, so the bound has to act
    // while the text is being read, before its end is reached.
    std::string objects;
    for (int i = 0; i < 600; ++i) objects += R"({"a": )";
    for (const std::string& text :
         {nested(installer::descriptionDepthLimit + 1), objects, std::string(10 << 20, '[')}) {
        // Caught by hand because the message is checked as well as the type. An exception of
        // another type leaves the test body, and googletest reports that as a failure.
        try {
            decodeDescription(text);
            // Cut to 40 characters, as one of the texts is 10 MiB long.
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
    // The refusal texts below contain 10000 literally. Stopping here makes a changed limit show as
    // one clear failure instead of many wrong messages.
    ASSERT_EQ(limit, 10000u);
    // Writes a JSON array that repeats one element: items("{}", 3) gives [{},{},{}].
    auto items = [](const std::string& element, size_t n) {
        std::string text = "[";
        for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
        return text + "]";
    };
    // The order, resources, remove, ignore, is the one the full column of the table uses.
    auto sizes = [](const description& d) {
        return std::vector<size_t>{d.Resources.size(), d.Remove.size(), d.Ignore.size()};
    };
    const std::string resources = "resource description lists more than 10000 resources";
    const std::string remove = "resource description lists more than 10000 remove patterns";
    const std::string ignore = "resource description lists more than 10000 ignore patterns";
    // An empty full marks a row whose elements have the wrong type: even at the limit it does not
    // decode. The null row does decode, since a null resource counts as an empty one.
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
            // Exactly at the limit the bound does not apply, so the wrong type is what gets
            // reported.
            EXPECT_THROW(decodeDescription(head + items(c.element, limit) + "}"), installer::JsonTypeError);
        } else {
            EXPECT_EQ(sizes(decodeDescription(head + items(c.element, limit) + "}")), c.full);
        }
        try {
            // One element more and the bound wins over the type: 10000 objects under "remove"
            // raise JsonTypeError, 10001 raise DescriptionLimitError. The length therefore has to
            // be checked before a mismatch is raised.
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
    // The text holds 40000 elements, 20000 of them under "remove". It decodes only if the count is
    // kept per list and restarts when a key comes again.
    description d = decodeDescription(three);
    EXPECT_EQ(sizes(d), (std::vector<size_t>{limit, limit, limit}));
    EXPECT_EQ(d.Remove.back(), "b");
}

// A top-level null counts as an empty document, while a top-level array is a type mismatch, as the
// next test shows. White space around the document is allowed.
TEST(DecodeDescription, EmptyDocumentAndEmptyResourcesAreValid) {
    description d = decodeDescription(R"( {"version": 1, "resources": []} )");
    EXPECT_TRUE(d.Resources.empty());
    EXPECT_EQ(decodeDescription("{}").Version, 0);
    EXPECT_EQ(decodeDescription("null").Version, 0);
}

TEST(DecodeDescription, ReportsSyntaxAndTypeFailures) {
    // A syntax message names the first character that cannot continue the text. In 01 the 0 is
    // already a complete number, so the 1 is reported as following the pair. A byte outside ASCII
    // is shown as the code point of the same value: byte C3 appears as U+00C3, which is C3 83 in
    // UTF-8.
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
    // An expectation, not an assertion, so one wrong row does not hide the rows after it; the
    // input is printed to tell them apart.
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), c.want) << c.text;
}
