#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/text_string.h"

using TolvWorkFlow::String;

namespace {

const std::string kSixty(60, 's');

// The estimate is seen through the growth it causes: a fresh String (50
// bytes) grows when the estimate T exceeds 40, and then to T + 110.
TEST(StringFormatEstimate, DecidesTheGrowth) {
    struct Case { const char* name; std::function<void(String&)> format; int capacity; };
    const Case cases[] = {
        {"%d is 32", [](String& s) { s.Format("%d", 5); }, 50},
        {"%s is the text's length", [](String& s) { s.Format("%s", kSixty.c_str()); }, 170},
        {"width 40 fits", [](String& s) { s.Format("%40d", 5); }, 50},
        {"width 41 grows", [](String& s) { s.Format("%41d", 5); }, 151},
        {"# adds 2", [](String& s) { s.Format("%#x123456", 255); }, 50},
        {"# adds 2, one more", [](String& s) { s.Format("%#x1234567", 255); }, 151},
        {"repeated # adds 2 each", [](String& s) { s.Format("%##x12345", 255); }, 151},
        {"* width", [](String& s) { s.Format("%*d", 41, 7); }, 151},
        {"width plus precision", [](String& s) { s.Format("%20.21d", 7); }, 151},
        {"* precision", [](String& s) { s.Format("%.*d", 41, 7); }, 151},
        {"%c is at least 2", [](String& s) { s.Format("%c%39s", 'a', "b"); }, 151},
        {"null text counts 6", [](String& s) { s.Format("%s12345678901234567890123456789012345", static_cast<const char*>(nullptr)); }, 151},
        {"empty text counts 1", [](String& s) { s.Format("%s1234567890123456789012345678901234567890", ""); }, 151},
        {"%s ignores precision", [](String& s) { s.Format("%.1s", kSixty.c_str()); }, 170},
        {"%e is 128", [](String& s) { s.Format("%e", 1.0); }, 238},
        // 2^110 has 34 digits: 34 + "." + 8 = 43 measured, where the output is 37.
        {"%f measured with 6 more digits", [](String& s) { s.Format("%.2f", std::ldexp(1.0, 110)); }, 153},
        {"%f of a small value", [](String& s) { s.Format("%f", 1.5); }, 50},
        {"%n counts nothing", [](String& s) { int n = 0; s.Format("%n1234567890123456789012345678901234567890", &n); }, 50},
        {"%% counts 1", [](String& s) { s.Format(std::string(82, '%').c_str()); }, 151},
        {"I64 takes 64 bits", [](String& s) { s.Format("%I64d%s", std::int64_t{1} << 40, kSixty.c_str()); }, 202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s;
        c.format(s);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.length, static_cast<int>(std::strlen(s.text)));
    }
}

TEST(StringFormatOutput, WritesInTheCLibrarysConventions) {
    struct Case { const char* name; std::function<void(String&)> format; const char* text; };
    const Case cases[] = {
        {"%d", [](String& s) { s.Format("%d", 5); }, "5"},
        {"I64 decimal", [](String& s) { s.Format("%I64d|%d", std::int64_t{-5000000000}, 7); }, "-5000000000|7"},
        {"I64 hex", [](String& s) { s.Format("%I64x", std::int64_t{0x123456789ab}); }, "123456789ab"},
        {"S and C are narrow", [](String& s) { s.Format("%S-%C", "abc", 'Z'); }, "abc-Z"},
        {"size prefixes on texts dropped", [](String& s) { s.Format("%ls %hs %lc %hC", "x", "y", 'z', 'w'); }, "x y z w"},
        {"l is 32 bits", [](String& s) { s.Format("%ld %lx", -5, 255); }, "-5 ff"},
        {"h narrows", [](String& s) { s.Format("%hd", 65537); }, "1"},
        {"F and N dropped", [](String& s) { s.Format("%Fs %Nd", "far", 3); }, "far 3"},
        {"L on a double", [](String& s) { s.Format("%.1Lf %.1lf", 2.5, 3.5); }, "2.5 3.5"},
        {"null text", [](String& s) { s.Format("[%s]", static_cast<const char*>(nullptr)); }, "[(null)]"},
        {"flags", [](String& s) { s.Format("%-5d|%+d|% d|%05.1f|%#x|%#o", 7, 3, 4, 2.5, 255, 8); }, "7    |+3| 4|002.5|0xff|010"},
        {"negative * width aligns left", [](String& s) { s.Format("%*d|", -4, 7); }, "7   |"},
        {"negative * precision is none", [](String& s) { s.Format("%.*s", -1, "abc"); }, "abc"},
        {"precision cuts a text", [](String& s) { s.Format("%.3s", "abcdef"); }, "abc"},
        {"* of 0 lets digits follow", [](String& s) { s.Format("%*5d", 0, 7); }, "    7"},
        {"the last * is the width", [](String& s) { s.Format("%**d", 9, 3, 7); }, "  7"},
        {"%%", [](String& s) { s.Format("100%%"); }, "100%"},
        {"floating", [](String& s) { s.Format("%e %g %G %f", 1.0, 0.5, 1e-10, 0.25); }, "1.000000e+00 0.5 1E-10 0.250000"},
        {"length stops at a zero character", [](String& s) { s.Format("a%cb", 0); }, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s;
        c.format(s);
        EXPECT_STREQ(s.text, c.text);
        EXPECT_EQ(s.length, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(StringFormatOutput, PercentNStoresNothing) {
    String s;
    int target = 1234;
    s.Format("ab%ncd", &target);
    EXPECT_EQ(target, 1234);
    EXPECT_STREQ(s.text, "abcd");

    s.Format("x%ny%d", static_cast<int*>(nullptr), 5);
    EXPECT_STREQ(s.text, "xy5");
}

// Output beyond the estimate (which ignores negative widths) is cut at the
// block's end rather than written past it.
TEST(StringFormatSafety, NegativeStarWidthStaysInTheBlock) {
    String s;
    const char* block = s.text;
    s.Format("%*d", -1000, 7);
    EXPECT_EQ(s.text, block);
    EXPECT_EQ(s.capacity, 50);
    EXPECT_EQ(s.length, 49);
    EXPECT_EQ(s.text[0], '7');
    EXPECT_EQ(s.text[48], ' ');
    EXPECT_EQ(s.text[49], 0);
}

TEST(StringFormatSafety, HugeWidthAndPrecisionAreEstimatedGrownAndWritten) {
    String wide;
    wide.Format("%1000000s", "x");
    EXPECT_EQ(wide.capacity, 1000110);
    EXPECT_EQ(wide.length, 1000000);
    EXPECT_EQ(wide.text[0], ' ');
    EXPECT_EQ(wide.text[999999], 'x');

    String precise;
    precise.Format("%.100000d", 7);
    EXPECT_EQ(precise.capacity, 100110);
    EXPECT_EQ(precise.length, 100000);
    EXPECT_EQ(precise.text[99999], '7');

    String fixed;
    fixed.Format("%.400f", 1.0);  // measured as "1." and 406 digits
    EXPECT_EQ(fixed.capacity, 518);
    EXPECT_EQ(fixed.length, 402);
}

TEST(StringFormat, OwnTextAsFormat) {
    String s("x%dy");
    s.Format(s.text, 42);
    EXPECT_STREQ(s.text, "x42y");

    // The block moves while the format is still being read.
    String growing("[%s]");
    growing.Format(growing.text, kSixty.c_str());
    EXPECT_EQ(growing.capacity, 172);
    EXPECT_EQ(std::string(growing.text), "[" + kSixty + "]");
}

TEST(StringFormat, UnknownConversionLeavesTheStringUntouched) {
    const char* formats[] = {
        "%E", "abc%", "%5", "%.", "%5.2", "%-", "%hhd", "%lld", "%I32d", "%k", "%d then %E",
        "%*5d",  // a * width of 3, so "5" stands where the conversion should
    };
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        String s("keep me");
        s.text[20] = 'q';  // a stale byte past the terminator must survive too
        const std::vector<char> before(s.text, s.text + s.capacity);
        const char* block = s.text;
        s.Format(format, 3, 4);
        EXPECT_EQ(s.text, block);
        EXPECT_EQ(s.length, 7);
        EXPECT_EQ(s.capacity, 50);
        EXPECT_EQ(std::vector<char>(s.text, s.text + s.capacity), before);
    }
}

TEST(StringFormat, NeverShrinksAndReusesAGrownBlock) {
    String s(std::string(300, 'a').c_str());
    s.Format("%d", 5);
    EXPECT_EQ(s.capacity, 301);
    EXPECT_STREQ(s.text, "5");

    String grown;
    grown.Format("%s", kSixty.c_str());
    const char* block = grown.text;
    grown.Format("%s!", kSixty.c_str());
    EXPECT_EQ(grown.text, block);
    EXPECT_EQ(grown.capacity, 170);
    EXPECT_EQ(std::string(grown.text), kSixty + "!");
}

}  // namespace
