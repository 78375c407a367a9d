// The shared text helpers, the environment reader and the whole-file reader.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/scratch.h"

namespace text = platform::text;

namespace {

TEST(Text, TrimDropsBlanksAtBothEndsOnly) {
    EXPECT_EQ(text::trim("  a b \t\r\n"), "a b");
    // Vertical tab and form feed count as blanks too.
    EXPECT_EQ(text::trim("\v\fx"), "x");
    EXPECT_EQ(text::trim(" \t "), "");
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim("\xa0x\xa0"), "\xa0x\xa0");  // bytes beyond ASCII are no blanks
}

TEST(Text, LowerChangesAsciiLettersOnly) {
    EXPECT_EQ(text::lower("HTTP://Example.ORG/ÄÖ"), "http://example.org/ÄÖ");
    EXPECT_EQ(text::lower(""), "");
    // The explicit length 3 keeps the NUL inside the string; without it the text would end after
    // "A" and the case would prove nothing.
    EXPECT_EQ(text::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Text, EqualsNoCaseIgnoresTheCaseOfAsciiLetters) {
    EXPECT_TRUE(text::equalsNoCase("Bytes", "bYTES"));
    EXPECT_TRUE(text::equalsNoCase("", ""));
    EXPECT_FALSE(text::equalsNoCase("bytes", "byte"));
    EXPECT_FALSE(text::equalsNoCase("bytes ", "bytes"));
    // In UTF-8 these are C3 84 and C3 A4, which differ only in bit 0x20, the bit that tells ASCII
    // cases apart; ignoring that bit in every byte would wrongly match them.
    EXPECT_FALSE(text::equalsNoCase("Ä", "ä"));
}

TEST(Text, SplitKeepsEmptyFields) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(text::split("a,b", ','), (Fields{"a", "b"}));
    EXPECT_EQ(text::split("a,,b,", ','), (Fields{"a", "", "b", ""}));
    EXPECT_EQ(text::split(",", ','), (Fields{"", ""}));
    // n separators give n + 1 fields, so an empty text gives one empty field and not an empty
    // list.
    EXPECT_EQ(text::split("", ','), (Fields{""}));
    EXPECT_EQ(text::split("/usr/bin::/bin", ':'), (Fields{"/usr/bin", "", "/bin"}));
}

TEST(Env, GivesTheValueOrNothing) {
    {
        testsupport::ScopedEnv set("PEMBEROAK_TEXT_TEST", "a value");
        EXPECT_EQ(platform::getEnv("PEMBEROAK_TEXT_TEST"), "a value");
    }
    {
        testsupport::ScopedEnv empty("PEMBEROAK_TEXT_TEST", "");
        EXPECT_EQ(platform::getEnv("PEMBEROAK_TEXT_TEST"), "");
    }
    testsupport::ScopedEnv unset("PEMBEROAK_TEXT_TEST", nullptr);
    // An unset variable reads the same as an empty one.
    EXPECT_EQ(platform::getEnv("PEMBEROAK_TEXT_TEST"), "");
}

TEST(ReadFile, ReadsTheWholeFileUpToItsBound) {
    testsupport::ScratchDir s;
    // 204807 bytes, no multiple of a round buffer size, so reading in blocks ends with a partial
    // one.
    std::string big(200 * 1024 + 7, 'x');
    // A NUL in the middle shows that the content is not cut off as a C string would be.
    big[12345] = '\0';
    testsupport::writeFile(s / "big", big);
    testsupport::writeFile(s / "empty", "");
    EXPECT_EQ(platform::fs::readFile(s / "big"), big);
    EXPECT_EQ(platform::fs::readFileUpTo(s / "big", big.size()), big);
    // The bound is inclusive: the exact size passes, and one byte less gives nullopt, not a
    // shortened text.
    EXPECT_EQ(platform::fs::readFileUpTo(s / "big", big.size() - 1), std::nullopt);
    EXPECT_EQ(platform::fs::readFileUpTo(s / "big", 10), std::nullopt);
    EXPECT_EQ(platform::fs::readFile(s / "empty"), "");
    EXPECT_EQ(platform::fs::readFileUpTo(s / "empty", 0), "");
}

TEST(ReadFile, FailsWithTheOperationAndThePath) {
    testsupport::ScratchDir s;
    try {
        platform::fs::readFile(s / "missing");
        ADD_FAILURE() << "read a missing file";
    } catch (const platform::FsError& e) {
        EXPECT_EQ(std::string(e.what()), "open " + (s / "missing") + ": no such file or directory");
    }
    try {
        // Linux lets a folder be opened for reading and refuses only the read, so the message
        // names "read" where the missing file's names "open".
        platform::fs::readFileUpTo(s.path(), 100);
        ADD_FAILURE() << "read a folder";
    } catch (const platform::FsError& e) {
        EXPECT_EQ(std::string(e.what()), "read " + s.path() + ": is a directory");
    }
}

}  // namespace
