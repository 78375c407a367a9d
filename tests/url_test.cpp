#include "platform/url.h"

#include <gtest/gtest.h>

using platform::parseUrl;
using platform::Url;
using platform::UrlError;

TEST(ParseUrl, SplitsAddressIntoParts) {
    struct Case {
        std::string address;
        Url want;
    };
    const Case cases[] = {
        {"https://pemberoak.net/installer.json",
         {"https", "", "", false, "pemberoak.net", "", "/installer.json", "", ""}},
        {"HTTP://Host:8080/a/b?x=1#top", {"http", "", "", false, "Host", "8080", "/a/b", "x=1", "top"}},
        {"http://user:pa%20ss@h/x", {"http", "user", "pa%20ss", true, "h", "", "/x", "", ""}},
        {"http://user@h", {"http", "user", "", false, "h", "", "/", "", ""}},
        {"http://user:@h/", {"http", "user", "", true, "h", "", "/", "", ""}},
        {"http://[::1]:81/x", {"http", "", "", false, "[::1]", "81", "/x", "", ""}},
        {"http://h/a%2Fb", {"http", "", "", false, "h", "", "/a%2Fb", "", ""}},
        {"http://h/?q=100%", {"http", "", "", false, "h", "", "/", "q=100%", ""}},
        // No host: the request fails on that, not the parser.
        {"http:///x", {"http", "", "", false, "", "", "/x", "", ""}},
        {"http://", {"http", "", "", false, "", "", "", "", ""}},
        {"mailto:someone@example.com", {"mailto", "", "", false, "", "", "someone@example.com", "", ""}},
        // Relative references have no scheme.
        {"", {}},
        {"foo", {"", "", "", false, "", "", "foo", "", ""}},
        {"/a/b?c#d", {"", "", "", false, "", "", "/a/b", "c", "d"}},
        {"//cdn.example.com/x", {"", "", "", false, "cdn.example.com", "", "/x", "", ""}},
    };
    for (const Case& c : cases) {
        Url got;
        ASSERT_NO_THROW(got = parseUrl(c.address)) << c.address;
        EXPECT_EQ(got.scheme, c.want.scheme) << c.address;
        EXPECT_EQ(got.user, c.want.user) << c.address;
        EXPECT_EQ(got.password, c.want.password) << c.address;
        EXPECT_EQ(got.hasPassword, c.want.hasPassword) << c.address;
        EXPECT_EQ(got.host, c.want.host) << c.address;
        EXPECT_EQ(got.port, c.want.port) << c.address;
        EXPECT_EQ(got.path, c.want.path) << c.address;
        EXPECT_EQ(got.query, c.want.query) << c.address;
        EXPECT_EQ(got.fragment, c.want.fragment) << c.address;
    }
}

TEST(ParseUrl, RefusesMalformedAddresses) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://x/%zz", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
        {"http://x/%4g", "parse \"http://x/%4g\": invalid URL escape \"%4g\""},
        {"http://x/a%4", "parse \"http://x/a%4\": invalid URL escape \"%4\""},
        {"http://x/a%", "parse \"http://x/a%\": invalid URL escape \"%\""},
        {"http://x/#%g1", "parse \"http://x/#%g1\": invalid URL escape \"%g1\""},
        {"http://u%zz@x/", "parse \"http://***@x/\": invalid URL escape \"%zz\""},
        {"http://x/\n", "parse \"http://x/\\n\": invalid control character in URL"},
        {":foo", "parse \":foo\": missing protocol scheme"},
        {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
        {"http://x:99999/",
         "parse \"http://x:99999/\": port number was not a decimal number between 0 and 65535"},
        {"http://a b/", "parse \"http://a b/\": bad hostname"},
    };
    for (const auto& [address, message] : cases) {
        try {
            parseUrl(address);
            ADD_FAILURE() << "accepted " << address;
        } catch (const UrlError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A credit's link is parsed as leniently as the address of a page the player may open: what
// only curl refuses (a blank in the path, a port above 65535) is accepted as written.
TEST(ParseLink, AcceptsWhatOnlyCurlRefusesAndRefusesBadEscapes) {
    struct Case {
        std::string address;
        std::string host, port, path, failure;
    };
    const Case cases[] = {
        {"https://example.org/my mod", "example.org", "", "/my mod", ""},
        {"http://x:99999/", "x", "99999", "/", ""},
        {"https://user:pw@[::1]:8080/a?b#c", "[::1]", "8080", "/a", ""},
        {"https://example.org", "example.org", "", "", ""},
        {"http://x/%zz", "", "", "", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
        {"http://u%zz@x/", "", "", "", "parse \"http://***@x/\": invalid URL escape \"%zz\""},
        {"http://x/\n", "", "", "", "parse \"http://x/\\n\": invalid control character in URL"},
        {":foo", "", "", "", "parse \":foo\": missing protocol scheme"},
        {"http://a b/", "", "", "", "parse \"http://a b/\": invalid character \" \" in host name"},
        {"http://x:8a/", "", "", "", "parse \"http://x:8a/\": invalid port \":8a\" after host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        try {
            Url got = platform::parseLink(c.address);
            EXPECT_EQ(c.failure, "");
            EXPECT_EQ(got.host, c.host);
            EXPECT_EQ(got.port, c.port);
            EXPECT_EQ(got.path, c.path);
        } catch (const UrlError& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
    }
}

// What the program shows, logs, stores and reports of an address: no user part, no password,
// no value of the query; everything else byte for byte.
TEST(RedactedUrl, LeavesOutEverySecretAndKeepsTheRest) {
    const std::pair<std::string, std::string> addresses[] = {
        // The user part, whole: a token alone, a name and a password, an empty password.
        {"http://ghp_S3CRETt0ken@host/mods/x.jar", "http://***@host/mods/x.jar"},
        {"https://user:secret@host:8443/a", "https://***@host:8443/a"},
        {"https://user:@host/a", "https://***@host/a"},
        {"https://:secret@host/a", "https://***@host/a"},
        {"http://a@b@host/p", "http://***@host/p"},
        {"http://u%40x:p%3Aw@[::1]:81/", "http://***@[::1]:81/"},
        {"//tok@cdn.example.com/x", "//***@cdn.example.com/x"},
        // The query's values; its keys, separators and empty values stay.
        {"https://host/mod.jar?access_token=ghp_S3CRET", "https://host/mod.jar?access_token=***"},
        {"https://host/x?a=1&b=two&c=", "https://host/x?a=***&b=***&c="},
        {"https://host/x?X-Amz-Signature=ab%2Fcd%3D&X-Amz-Expires=60",
         "https://host/x?X-Amz-Signature=***&X-Amz-Expires=***"},
        {"https://host/x?sig=a=b", "https://host/x?sig=***"},
        {"https://host/x?ghp_S3CRET", "https://host/x?***"},
        {"https://host/x?a=1&&ghp_S3CRET&", "https://host/x?a=***&&***&"},
        {"https://host/x?", "https://host/x?"},
        {"https://tok:pw@host/x?token=t#frag", "https://***@host/x?token=***#frag"},
        // The fragment: a place in the page stays, a "key=value" value does not.
        {"https://host/x#top", "https://host/x#top"},
        {"https://host/cb#access_token=ghp_S3CRET&state=1", "https://host/cb#access_token=***&state=***"},
        {"https://host/x#a?b=1", "https://host/x#a?b=***"},
        // An "@" or "://" past the authority is not a user part.
        {"http://host/mods/x@2.jar", "http://host/mods/x@2.jar"},
        {"http://host/go?to=http://tok@elsewhere/", "http://host/go?to=***"},
        // No secret: unchanged, byte for byte.
        {"https://pemberoak.net/installer.json", "https://pemberoak.net/installer.json"},
        {"HTTP://Host:8080/a%20b/c", "HTTP://Host:8080/a%20b/c"},
        {"https://host", "https://host"},
        {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
        {"http://@host/x", "http://@host/x"},
        // Malformed or not addresses at all: the same rules, and nothing raised.
        {"http://u%zz@x/%zz?t=%", "http://***@x/%zz?t=***"},
        {"http://a b@h/\n?t=1", "http://***@h/\n?t=***"},
        {"ftp://tok@", "ftp://***@"},
        {"://tok@h?x=1", "://***@h?x=***"},
        {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=***"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& [address, shown] : addresses) {
        EXPECT_EQ(platform::redactedUrl(address), shown) << address;
        // What is already shown without its secrets stays as it is.
        EXPECT_EQ(platform::redactedUrl(shown), shown) << shown;
    }
}

// Texts that quote addresses (a failure, a line of the log) show each without its secrets, and
// every other character as it was.
TEST(RedactedUrl, EveryAddressInATextIsRedacted) {
    const std::pair<std::string, std::string> texts[] = {
        {"GET http://tok@h/x.jar: 404 Not Found, 0 bytes", "GET http://***@h/x.jar: 404 Not Found, 0 bytes"},
        {"GET http://h/x.jar?access_token=abc: 404 Not Found",
         "GET http://h/x.jar?access_token=***: 404 Not Found"},
        {"failed: Get \"http://u:***@h/x?t=1\": EOF", "failed: Get \"http://***@h/x?t=***\": EOF"},
        {"from https://a@h/1 to http://b:c@g/2?k=v.", "from https://***@h/1 to http://***@g/2?k=***."},
        {"(see <https://h/x?k=v>), then 'http://t@h/'", "(see <https://h/x?k=***>), then 'http://***@h/'"},
        {"a\nhttp://h/?t=1\nb", "a\nhttp://h/?t=***\nb"},
        {"Get \"https://host/x\": 503 Service Unavailable",
         "Get \"https://host/x\": 503 Service Unavailable"},
        {"nothing here: a@b?c=d", "nothing here: a@b?c=d"},
        {"", ""},
    };
    for (const auto& [text, shown] : texts) EXPECT_EQ(platform::redactedUrlsIn(text), shown) << text;
}

// A failure to parse an address quotes it without its secrets.
TEST(ParseUrl, AFailureQuotesTheAddressWithoutItsSecrets) {
    for (std::string address : {"http://ghp_S3CRET@x/%zz", "http://x/%zz?token=ghp_S3CRET"}) {
        for (auto parse : {platform::parseUrl, platform::parseLink}) {
            try {
                parse(address);
                ADD_FAILURE() << "accepted " << address;
            } catch (const UrlError& e) {
                EXPECT_EQ(std::string(e.what()).find("S3CRET"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(platform::redactedUrl(address)), std::string::npos)
                    << e.what();
            }
        }
    }
}
