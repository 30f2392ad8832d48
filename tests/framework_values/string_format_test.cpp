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
    struct Case {
        const char* name;
        std::function<void(String&)> format;
        int capacity;
    };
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
        {"null text counts 6",
         [](String& s) { s.Format("%s12345678901234567890123456789012345", static_cast<const char*>(nullptr)); }, 151},
        {"empty text counts 1", [](String& s) { s.Format("%s1234567890123456789012345678901234567890", ""); }, 151},
        {"%s ignores precision", [](String& s) { s.Format("%.1s", kSixty.c_str()); }, 170},
        {"%e is 128", [](String& s) { s.Format("%e", 1.0); }, 238},
        // 2^110 has 34 digits: 34 + "." + 8 = 43 measured, where the output is 37.
        {"%f measured with 6 more digits", [](String& s) { s.Format("%.2f", std::ldexp(1.0, 110)); }, 153},
        {"%f of a small value", [](String& s) { s.Format("%f", 1.5); }, 50},
        {"%n counts nothing",
         [](String& s) {
             int n = 0;
             s.Format("%n1234567890123456789012345678901234567890", &n);
         },
         50},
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
    struct Case {
        const char* name;
        std::function<void(String&)> format;
        const char* text;
    };
    const Case cases[] = {
        {"%d", [](String& s) { s.Format("%d", 5); }, "5"},
        {"I64 decimal", [](String& s) { s.Format("%I64d|%d", std::int64_t{-5000000000}, 7); }, "-5000000000|7"},
        {"I64 hex", [](String& s) { s.Format("%I64x", std::int64_t{0x123456789ab}); }, "123456789ab"},
        {"S and C are narrow", [](String& s) { s.Format("%S-%C", "abc", 'Z'); }, "abc-Z"},
        {"size prefixes on texts dropped", [](String& s) { s.Format("%ls %hs %lc %hC", "x", "y", 'z', 'w'); },
         "x y z w"},
        {"l is 32 bits", [](String& s) { s.Format("%ld %lx", -5, 255); }, "-5 ff"},
        {"h narrows", [](String& s) { s.Format("%hd", 65537); }, "1"},
        {"F and N dropped", [](String& s) { s.Format("%Fs %Nd", "far", 3); }, "far 3"},
        {"L on a double", [](String& s) { s.Format("%.1Lf %.1lf", 2.5, 3.5); }, "2.5 3.5"},
        {"null text", [](String& s) { s.Format("[%s]", static_cast<const char*>(nullptr)); }, "[(null)]"},
        {"flags", [](String& s) { s.Format("%-5d|%+d|% d|%05.1f|%#x|%#o", 7, 3, 4, 2.5, 255, 8); },
         "7    |+3| 4|002.5|0xff|010"},
        {"negative * width aligns left", [](String& s) { s.Format("%*d|", -4, 7); }, "7   |"},
        {"negative * precision is none", [](String& s) { s.Format("%.*s", -1, "abc"); }, "abc"},
        {"precision cuts a text", [](String& s) { s.Format("%.3s", "abcdef"); }, "abc"},
        {"* of 0 lets digits follow", [](String& s) { s.Format("%*5d", 0, 7); }, "    7"},
        {"the last * is the width", [](String& s) { s.Format("%**d", 9, 3, 7); }, "  7"},
        {"%%", [](String& s) { s.Format("100%%"); }, "100%"},
        {"floating", [](String& s) { s.Format("%e %g %G %f", 1.0, 0.5, 1e-10, 0.25); },
         "1.000000e+00 0.5 1E-10 0.250000"},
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

// A format anywhere inside the block, not only at its start, is read from a
// copy: the output overwrites it, and growth frees the block under it.
TEST(StringFormat, FormatInsideTheOwnBlockIsCopiedFirst) {
    struct Case {
        const char* name;
        const char* initial;
        int offset;
        const char* format;
        const char* arg1;
        const char* arg2;
        std::string text;
    };
    const Case cases[] = {
        {"after the start, overwritten by the output", "xx%s%s", 2, nullptr, "abcdefgh", "ij", "abcdefghij"},
        {"after the start, the block grows", "ab[%s]", 2, nullptr, kSixty.c_str(), "", "[" + kSixty + "]"},
        {"past the terminator", "", 30, "<%s|%s>", "0123456789012345678901234567", "z",
         "<0123456789012345678901234567|z>"},
        {"at the block's last characters", "", 46, "%s", kSixty.c_str(), "", kSixty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s(c.initial);
        if (c.format != nullptr) std::memcpy(s.text + c.offset, c.format, std::strlen(c.format) + 1);
        s.Format(s.text + c.offset, c.arg1, c.arg2);
        EXPECT_EQ(std::string(s.text), c.text);
        EXPECT_EQ(s.length, static_cast<int>(c.text.size()));
    }
}

// Widths and precisions far beyond the block, where the estimate wraps or
// does not see them: the output is the first 49 characters of what the C
// library would write, and each call costs no more than those characters.
// Unbounded, each of these took seconds and gigabytes; here every case runs
// a hundred times and the test still ends at once.
TEST(StringFormatSafety, HugeWidthsAndPrecisionsCostOnlyTheRoomLeft) {
    struct Case {
        const char* name;
        std::function<void(String&)> format;
        std::string text;
    };
    const std::string spaces(49, ' '), zeros(49, '0');
    const Case cases[] = {
        {"%.2147483647f", [](String& s) { s.Format("%.2147483647f", 1.5); }, "1.5" + std::string(46, '0')},
        {"%.2147483640f", [](String& s) { s.Format("%.2147483640f", -0.25); }, "-0.25" + std::string(44, '0')},
        {"%*d with INT_MIN", [](String& s) { s.Format("%*d", INT_MIN, 7); }, "7" + std::string(48, ' ')},
        {"%0*d with INT_MIN", [](String& s) { s.Format("%0*d", INT_MIN, -7); }, "-7" + std::string(47, ' ')},
        {"%2147483647d", [](String& s) { s.Format("%2147483647d", 7); }, spaces},
        {"%-2147483647d", [](String& s) { s.Format("%-2147483647d|", 7); }, "7" + std::string(48, ' ')},
        {"%.2147483647d", [](String& s) { s.Format("%.2147483647d", 7); }, zeros},
        {"%+.2147483647d", [](String& s) { s.Format("%+.2147483647d", 7); }, "+" + std::string(48, '0')},
        {"%#.2147483647x", [](String& s) { s.Format("%#.2147483647x", 255); }, "0x" + std::string(47, '0')},
        {"width and precision both huge", [](String& s) { s.Format("%2147483647.2147483647d", 7); }, zeros},
        {"huge width over a huge precision", [](String& s) { s.Format("%2147483647.2147483600d", 7); },
         std::string(47, ' ') + "00"},
        {"%*.*d", [](String& s) { s.Format("%*.*d", INT_MAX, INT_MAX - 100, 7); }, spaces},
        {"%.*e with INT_MAX", [](String& s) { s.Format("%.*e", INT_MAX, 1.0); }, "1." + std::string(47, '0')},
        {"%.2147483647g", [](String& s) { s.Format("%.2147483647g", 0.1); },
         "0.10000000000000000555111512312578270211815834045"},
        {"%#.2147483647g", [](String& s) { s.Format("%#.2147483647g", 2.0); }, "2." + std::string(47, '0')},
        {"%*f with INT_MIN", [](String& s) { s.Format("%*f", INT_MIN, 2.5); }, "2.500000" + std::string(41, ' ')},
        {"%2147483647s", [](String& s) { s.Format("%2147483647s", "x"); }, spaces},
        {"%-*s with INT_MIN", [](String& s) { s.Format("%*s", INT_MIN, "abc"); }, "abc" + std::string(46, ' ')},
        {"%.2147483647s", [](String& s) { s.Format("%.2147483647s", "abc"); }, "abc"},
        {"%*c with INT_MIN", [](String& s) { s.Format("%*c", INT_MIN, 'q'); }, "q" + std::string(48, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 100; ++i) {
            String s;
            c.format(s);
            ASSERT_EQ(s.capacity, 50);
            ASSERT_EQ(std::string(s.text), c.text);
            ASSERT_EQ(s.length, static_cast<int>(c.text.size()));
        }
    }
}

// Widths and precisions of the size the block holds come out exactly as
// the C library writes them, also where the width is computed against an
// item cut to the room left.
TEST(StringFormatOutput, LargeWidthsAndPrecisionsMatchTheCLibrary) {
    struct Case {
        const char* format;
        int width;
        int precision;
    };
    const Case cases[] = {
        {"%*.*d", 30, 20},      {"%*.*d", -30, 20},     {"%*.*d", 20, 30},     {"%*.*x", 2000, 1500},
        {"%*.*d", -2000, 1500}, {"%+*.*d", 1500, 2000}, {"%0*d", 2000, 0},     {"%-*.*f", 1600, 1200},
        {"%*.*f", 1600, 1200},  {"%0*.*e", 1600, 1200}, {"%*.*g", 1600, 1200}, {"%#*.*g", 1600, 1200},
        {"%*.*s", 2000, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "." + std::to_string(c.precision));
        const bool text = c.format[std::strlen(c.format) - 1] == 's';
        const bool floating = std::strchr("efg", c.format[std::strlen(c.format) - 1]) != nullptr;
        // A negative "*" width is not in the estimate: a small block, cut.
        String s;
        std::vector<char> expected(4000);
        if (text) {
            const std::string long_text(1800, 't');
            s.Format(c.format, c.width, c.precision, long_text.c_str());
            std::snprintf(expected.data(), expected.size(), c.format, c.width, c.precision, long_text.c_str());
        } else if (floating) {
            s.Format(c.format, c.width, c.precision, -0.1);
            std::snprintf(expected.data(), expected.size(), c.format, c.width, c.precision, -0.1);
        } else {
            s.Format(c.format, c.width, c.precision, -12345);
            std::snprintf(expected.data(), expected.size(), c.format, c.width, c.precision, -12345);
        }
        const std::string all(expected.data());
        EXPECT_EQ(std::string(s.text), all.substr(0, static_cast<std::size_t>(s.capacity - 1)));
    }
}

// The "f" measurement is the length of "%*.*f" with the precision raised by
// 6; seen through the growth of a fresh String behind 40 literal characters
// (capacity = 40 + measured + 110), against the C library's own count.
TEST(StringFormatEstimate, FixedMeasurementIsTheCLibrarysLength) {
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             9.5,
                             0.99999999999,
                             9.9995,
                             9.99949999,
                             9.9999999995,
                             9.99999999949,
                             99.9999999996,
                             999999.9999999999,
                             123456.789,
                             -99999.99999999995,
                             1e14,
                             1e15 - 0.001,
                             1e15,
                             1e16,
                             1e22,
                             1e23,
                             1e300,
                             -1e300,
                             5e-324,
                             1.7976931348623157e308,
                             HUGE_VAL,
                             -HUGE_VAL,
                             std::nan("")};
    const int precisions[] = {0, 3, 6, 17, 40, 1200};
    const std::string prefix(40, 'x');
    for (const double value : values) {
        for (const int precision : precisions) {
            SCOPED_TRACE(std::to_string(value) + " at precision " + std::to_string(precision));
            String s;
            s.Format((prefix + "%.*f").c_str(), precision, value);
            const int measured = std::snprintf(nullptr, 0, "%.*f", precision + 6, value);
            EXPECT_EQ(s.capacity, 40 + measured + 110);
        }
    }
    String wide;
    wide.Format((prefix + "%*.*f").c_str(), -3000, 2, 1.0);  // measured as a width of 3000
    EXPECT_EQ(wide.capacity, 40 + 3000 + 110);
}

TEST(StringFormat, UnknownConversionLeavesTheStringUntouched) {
    const char* formats[] = {
        "%E",   "abc%", "%5", "%.", "%5.2", "%-", "%hhd", "%lld", "%I32d", "%k", "%d then %E",
        "%*5d",  // a * width of 3, so "5" stands where the conversion should
    };
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        String s("keep me");
        s.text[20] = 'q';  // a stale byte past the terminator must survive too
        const std::vector<char> before(s.text, s.text + s.capacity);
        const char* block = s.text;
        EXPECT_FALSE(s.Format(format, 3, 4));
        EXPECT_EQ(s.text, block);
        EXPECT_EQ(s.length, 7);
        EXPECT_EQ(s.capacity, 50);
        EXPECT_EQ(std::vector<char>(s.text, s.text + s.capacity), before);
    }
}

// A null format reads as the empty one, and is refused like any other
// format that cannot be written.
TEST(StringFormat, NullFormatLeavesTheStringEmptyAndAnswersFalse) {
    String s("old text");
    EXPECT_FALSE(s.Format(nullptr));
    EXPECT_EQ(s.length, 0);
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.capacity, 50);

    String grown(std::string(200, 'g').c_str());
    EXPECT_FALSE(grown.Format(static_cast<const char*>(nullptr), 1, "x"));
    EXPECT_STREQ(grown.text, "");
    EXPECT_EQ(grown.capacity, 201);
    EXPECT_TRUE(grown.Format("%d", 2));
    EXPECT_STREQ(grown.text, "2");
}

// Formats with many conversions: every value is read once, in order, and
// the estimate and the write take the same ones (the texts and numbers
// alternate, so a value read twice or skipped shows as the wrong type).
TEST(StringFormat, ManyConversionsTakeEachValueOnceInOrder) {
    String s;
    EXPECT_TRUE(s.Format("%d%s%*d%s%I64d%s%.*f%s%d%s%d%s%d%s%d%s%d%s%d%s%d%s%d%s%d|%c", 1, "a", 3, 2, "b",
                         std::int64_t{3}, "c", 1, 4.25, "d", 5, "e", 6, "f", 7, "g", 8, "h", 9, "i", 10, "j", 11, "k",
                         12, "l", 13, 'z'));
    EXPECT_STREQ(s.text, "1a  2b3c4.2d5e6f7g8h9i10j11k12l13|z");
    EXPECT_EQ(s.length, static_cast<int>(std::strlen(s.text)));

    // A refusal after the plan has grown past its inline room leaves the
    // String untouched as well.
    String kept("kept");
    std::string format;
    for (int k = 0; k < 40; ++k) format += "%d";
    format += "%E";
    EXPECT_FALSE(kept.Format(format.c_str(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4,
                             5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1.0));
    EXPECT_STREQ(kept.text, "kept");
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
