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
        {"http://u%zz@x/", "parse \"http://u%zz@x/\": invalid URL escape \"%zz\""},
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
        {"http://u%zz@x/", "", "", "", "parse \"http://u%zz@x/\": invalid URL escape \"%zz\""},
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

// The log, the lines below a failure's first and crash reports show no part of an address's
// user part: a token without a password, a name, a password.
TEST(HideUser, HidesTheWholeUserPartOfEveryAddress) {
    const std::pair<std::string, std::string> addresses[] = {
        {"http://ghp_S3CRETt0ken@host/mods/x.jar", "http://***@host/mods/x.jar"},
        {"https://user:secret@host:8443/a?b#c", "https://***@host:8443/a?b#c"},
        {"http://a@b@host/p", "http://***@host/p"},
        {"http://host/mods/x@2.jar", "http://host/mods/x@2.jar"},
        {"https://host", "https://host"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, shown] : addresses) EXPECT_EQ(platform::hideUser(address), shown) << address;
    const std::pair<std::string, std::string> texts[] = {
        {"GET http://tok@h/x.jar: 404 Not Found, 0 bytes", "GET http://***@h/x.jar: 404 Not Found, 0 bytes"},
        {"failed: Get \"http://u:***@h/x\": EOF", "failed: Get \"http://***@h/x\": EOF"},
        {"from https://a@h/1 to http://b:c@g/2", "from https://***@h/1 to http://***@g/2"},
        {"nothing here: a@b", "nothing here: a@b"},
    };
    for (const auto& [text, shown] : texts) EXPECT_EQ(platform::hideUsersIn(text), shown) << text;
}
