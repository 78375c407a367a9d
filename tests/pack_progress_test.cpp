#include <gtest/gtest.h>

#include <sstream>

#include "progress.h"

namespace {

// The bar line drawn last (between the last carriage return and the line clear after it).
std::string lastBarLine(const std::ostringstream& out) {
    std::string text = out.str();
    size_t cr = text.rfind('\r');
    std::string line = cr == std::string::npos ? text : text.substr(cr + 1);
    if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
    return line;
}

TEST(PackProgress, FormatsBytesAndRates) {
    struct Case {
        uint64_t bytes;
        std::string text;
    } cases[] = {{0, "0 B"},
                 {999, "999 B"},
                 {1000, "1.0 kB"},
                 {1500, "1.5 kB"},
                 {999'949, "999.9 kB"},
                 {999'950, "1.0 MB"},  // never "1000.0 kB"
                 {12'600'000, "12.6 MB"},
                 {3'000'000'000, "3.0 GB"}};
    for (const Case& c : cases) EXPECT_EQ(pack::formatBytes(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(pack::formatRate(2000, 2.0), "1.0 kB/s");
    EXPECT_EQ(pack::formatRate(2048, 0), "-");
}

TEST(PackProgress, OnATerminalRedrawsOneBarLineAndClearsItAtTheEnd) {
    std::ostringstream out;
    pack::Progress p(out, /*terminal=*/true, 2);
    p.start("a.jar");
    p.bytes(5'000'000);
    EXPECT_TRUE(lastBarLine(out).starts_with("[------------------------] 1/2 a.jar  5.0 MB  "))
        << lastBarLine(out);
    EXPECT_TRUE(lastBarLine(out).ends_with("/s")) << lastBarLine(out);
    p.finish(true);
    p.start("b.jar");
    EXPECT_TRUE(lastBarLine(out).starts_with("[############------------] 2/2 b.jar  0 B"))
        << lastBarLine(out);
    p.finish(true);
    std::string text = out.str();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("\r[------------------------] 1/2 a.jar  5.0 MB"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\x1b[K")) << text;
}

TEST(PackProgress, PipedWritesOnePlainLinePerItem) {
    std::ostringstream out;
    pack::Progress p(out, /*terminal=*/false, 2);
    p.start("a.jar");
    p.bytes(1536);
    p.finish(true);
    p.start("b.jar");
    p.finish(false);
    std::string text = out.str();
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    std::istringstream lines(text);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, third));
    EXPECT_TRUE(first.starts_with("1/2 a.jar: 1.5 kB in ")) << first;
    EXPECT_TRUE(second.starts_with("2/2 b.jar: 0 B in ")) << second;
    EXPECT_TRUE(second.ends_with(", failed")) << second;
}

TEST(PackProgress, WithATotalTheBarMeasuresBytesAndShowsTheTimeLeft) {
    std::ostringstream out;
    pack::Progress p(out, /*terminal=*/true, 2);
    p.setTotal(8'000'000);
    p.start("a.jar");
    p.bytes(2'000'000);
    std::string line = lastBarLine(out);
    EXPECT_TRUE(line.starts_with("[######------------------] 1/2 a.jar  2.0 MB  ")) << line;
    EXPECT_NE(line.find("  2.0 MB of 8.0 MB, "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" left")) << line;
    p.finish(true);
    p.start("b.jar");
    p.bytes(2'000'000);
    line = lastBarLine(out);
    EXPECT_TRUE(line.starts_with("[############------------] 2/2 b.jar  2.0 MB  ")) << line;
    EXPECT_NE(line.find("  4.0 MB of 8.0 MB"), std::string::npos) << line;
}

TEST(PackProgress, FormatsTheTimeLeft) {
    struct Case {
        double seconds;
        std::string text;
    } cases[] = {{0, "0 s"},    {0.2, "1 s"},        {59, "59 s"},
                 {61, "2 min"}, {3599, "1 h 0 min"}, {7500, "2 h 5 min"}};
    for (const Case& c : cases) EXPECT_EQ(pack::formatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
