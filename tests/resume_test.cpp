#include "engine/resume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/folders.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/scratch.h"

using installer::resume::ContentRange;
using installer::resume::Reply;
using platform::http::ResponseHead;

namespace {

ResponseHead head(long status, std::vector<std::pair<std::string, std::string>> headers) {
    return {status, std::move(headers)};
}

TEST(Resume, OnlyAPlainRangeableResponseWithAStrongValidatorCanBeContinued) {
    struct Case {
        const char* name;
        ResponseHead head;
        std::optional<std::string> want;
    } cases[] = {
        {"strong ETag", head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}}), "\"v1\""},
        {"names in any case", head(200, {{"accept-ranges", "Bytes"}, {"etag", "\"v1\""}}), "\"v1\""},
        {"ETag before the date",
         head(200, {{"Accept-Ranges", "bytes"},
                    {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                    {"ETag", "\"v1\""}}),
         "\"v1\""},
        {"weak ETag: the date instead",
         head(200, {{"Accept-Ranges", "bytes"},
                    {"ETag", "W/\"v1\""},
                    {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
         "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"weak ETag only", head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"v1\""}}), std::nullopt},
        {"no validator", head(200, {{"Accept-Ranges", "bytes"}}), std::nullopt},
        {"no Accept-Ranges", head(200, {{"ETag", "\"v1\""}}), std::nullopt},
        {"Accept-Ranges: none", head(200, {{"Accept-Ranges", "none"}, {"ETag", "\"v1\""}}), std::nullopt},
        {"gzip: offsets are not the server's",
         head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}, {"Content-Encoding", "gzip"}}),
         std::nullopt},
        {"identity encoding",
         head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}, {"Content-Encoding", "identity"}}),
         "\"v1\""},
        {"an error page", head(404, {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(installer::resume::validatorOf(c.head), c.want) << c.name;
}

TEST(Resume, RangeRequestIsGuardedByTheValidator) {
    EXPECT_EQ(installer::resume::rangeHeaders(1000, "\"v1\""),
              (std::vector<std::string>{"Range: bytes=1000-", "If-Range: \"v1\""}));
}

TEST(Resume, ContentRangeIsReadStrictly) {
    struct Case {
        const char* value;
        std::optional<ContentRange> want;
    } cases[] = {
        {"bytes 100-199/200", ContentRange{100, 199, 200}},
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 100-199/*", ContentRange{100, 199, std::nullopt}},
        {"bytes 100-199/150", std::nullopt},  // past the total
        {"bytes 199-100/200", std::nullopt},
        {"bytes */200", std::nullopt},
        {"bytes 100-/200", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes 1-2/3 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = installer::resume::parseContentRange(c.value);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
        if (!got) continue;
        EXPECT_EQ(got->first, c.want->first) << c.value;
        EXPECT_EQ(got->last, c.want->last) << c.value;
        EXPECT_EQ(got->total, c.want->total) << c.value;
    }
}

TEST(Resume, OnlyTheRightRangeOfTheSameVersionIsAppended) {
    const std::string v = "\"v1\"";
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    struct Case {
        const char* name;
        ResponseHead head;
        std::string validator;
        Reply want;
    } cases[] = {
        {"206 from the offset", head(206, {{"Content-Range", "bytes 1000-1999/2000"}, {"ETag", v}}), v,
         Reply::Append},
        {"206 without a validator", head(206, {{"Content-Range", "bytes 1000-1999/2000"}}), v, Reply::Append},
        {"206 by date", head(206, {{"Content-Range", "bytes 1000-1999/2000"}, {"Last-Modified", date}}), date,
         Reply::Append},
        {"200: the range was ignored or the file changed", head(200, {{"ETag", "\"v2\""}}), v,
         Reply::Restart},
        {"an error page replaces the file, as for a fresh download", head(404, {}), v, Reply::Restart},
        {"206 from elsewhere", head(206, {{"Content-Range", "bytes 0-1999/2000"}}), v, Reply::Refused},
        {"206 without Content-Range", head(206, {}), v, Reply::Refused},
        {"206 of another version", head(206, {{"Content-Range", "bytes 1000-1999/2000"}, {"ETag", "\"v2\""}}),
         v, Reply::Refused},
        {"206 of another date",
         head(206, {{"Content-Range", "bytes 1000-1999/2000"},
                    {"Last-Modified", "Thu, 22 Oct 2015 07:28:00 GMT"}}),
         date, Reply::Refused},
        {"206 gzip-encoded",
         head(206, {{"Content-Range", "bytes 1000-1999/2000"}, {"Content-Encoding", "gzip"}}), v,
         Reply::Refused},
        {"416: nothing past the end", head(416, {{"Content-Range", "bytes */1000"}}), v, Reply::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installer::resume::judge(c.head, 1000, c.validator), c.want) << c.name;
}

TEST(Resume, NoteInTheStateFolderWhereNoItemNameReachesIt) {
    testsupport::ScratchDir dir;
    const std::string state = dir / "state";
    const std::string path = dir / "cache/mod.jar";
    const std::string url = "http://127.0.0.1:8/mod.jar";
    // Named by a hash of the cached file's path: in the state folder, never beside the cached file.
    const std::string note = installer::resume::notePath(state, path);
    EXPECT_EQ(note.rfind(state + "/partial/", 0), 0u) << note;
    EXPECT_NE(note, installer::resume::notePath(state, dir / "cache/mod.jar.pemberoak-partial"));
    EXPECT_EQ(installer::resume::loadNote(state, path, url), std::nullopt);
    installer::resume::Validator v{url, "\"v1\""};
    installer::resume::saveNote(state, path, v);
    EXPECT_EQ(installer::resume::loadNote(state, path, url), v);
    // Only for the address it was written for.
    EXPECT_EQ(installer::resume::loadNote(state, path, url + "?v=2"), std::nullopt);
    // A note that is not one reads as none: no digest of the address, no validator, no end.
    const std::string digest = platform::sha256Hex(url);
    for (const std::string& text : {std::string(), digest + "\n", digest + "\n\n", std::string("\n\"v1\"\n"),
                                    digest + "\n\"v1\"", url + "\n\"v1\"\n"}) {
        testsupport::writeFile(note, text);
        ::chmod(note.c_str(), 0600);
        EXPECT_EQ(installer::resume::loadNote(state, path, url), std::nullopt) << text;
    }
    installer::resume::dropNote(state, path);
    EXPECT_NE(platform::fs::statErrno(installer::resume::notePath(state, path)), 0);
    installer::resume::dropNote(state, path);  // a missing note counts as dropped
}

// The note of an address that carries secrets keeps none of them, and only its owner may read it:
// what it needs is whether the same address is continued.
TEST(Resume, NoteKeepsNoSecretOfTheAddressAndIsTheOwnersAlone) {
    testsupport::ScratchDir dir;
    const std::string state = dir / "state";
    const std::string path = dir / "cache/mod.jar";
    const std::string url = "https://ghp_USERt0ken:PASSw0rd@host/mod.jar?access_token=QUERYt0ken&x=1";
    const std::string note = installer::resume::notePath(state, path);
    // A note left by an earlier version, readable by others, is written over as the owner's alone.
    for (bool leftBefore : {false, true}) {
        SCOPED_TRACE(leftBefore ? "over an older note" : "new");
        if (leftBefore) {
            testsupport::writeFile(note, url + "\n\"v0\"\n");
            ASSERT_EQ(::chmod(note.c_str(), 0644), 0);
            // Readable by others, it is no note of the installer's.
            EXPECT_EQ(installer::resume::loadNote(state, path, url), std::nullopt);
        }
        installer::resume::saveNote(state, path, {url, "\"v1\""});
        const std::string text = testsupport::readFile(note);
        for (const char* secret : {"USERt0ken", "PASSw0rd", "QUERYt0ken", "host"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        struct stat st {};
        ASSERT_EQ(::stat(note.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(installer::resume::loadNote(state, path, url),
                  (installer::resume::Validator{url, "\"v1\""}));
        installer::resume::dropNote(state, path);
    }
}

}  // namespace
