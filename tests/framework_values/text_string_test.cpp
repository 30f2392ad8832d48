/*
 * Checks how a String sizes, fills and compares its block of characters when constructed, copied,
 * assigned, joined and compared. The expected capacities follow two rules: construction takes the
 * text plus its terminator but at least 50 bytes, while assignment keeps a block that fits and
 * otherwise allocates the text's length plus 101. Letters builds texts of a known length, and
 * ZeroFrom finds stale bytes behind them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/text_string.h"

using TolvWorkFlow::String;

namespace {

// The alphabet repeats after 26 letters, so a text copied from the wrong offset differs from the
// expected one unless the shift is a multiple of 26.
std::string Letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Scans up to the capacity, not the length, so the terminator and the unused tail are covered too.
bool ZeroFrom(const String& s, int from) {
    for (int i = from; i < s.capacity; ++i)
        if (s.text[i] != 0) return false;
    return true;
}

TEST(StringConstruction, SizesTheBlockAndZeroesIt) {
    struct Case {
        const char* name;
        bool null;
        int letters;
        int capacity;
    };
    // The terminator decides the boundary: 49 characters need 50 bytes and fit the minimum block,
    // 50 characters need 51.
    const Case cases[] = {
        {"empty text", false, 0, 50},     {"null text", true, 0, 50},          {"49 characters", false, 49, 50},
        {"50 characters", false, 50, 51}, {"200 characters", false, 200, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Letters(c.letters);
        String s(c.null ? nullptr : source.c_str());
        EXPECT_EQ(s.length, c.letters);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(std::string(s.text), source);
        EXPECT_TRUE(ZeroFrom(s, c.letters));
    }
    String empty;
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.capacity, 50);
    EXPECT_TRUE(ZeroFrom(empty, 0));
}

TEST(StringConstruction, CopyIsConstructionFromTheOthersText) {
    String big(Letters(150).c_str());
    big = "short";  // capacity 151 stays with big
    String copy(big);
    EXPECT_EQ(copy.capacity, 50);
    EXPECT_EQ(copy.length, 5);
    EXPECT_NE(copy.text, big.text);
    EXPECT_TRUE(copy == "short");

    String hollow;
    // Setting text to null would lose the only pointer to the block, so it is kept here and put
    // back before hollow goes out of scope.
    char* block = hollow.text;
    hollow.text = nullptr;  // as a host String without a block would be
    String fromHollow(hollow);
    EXPECT_EQ(fromHollow.length, 0);
    EXPECT_EQ(fromHollow.capacity, 50);
    hollow.text = block;
}

TEST(StringAssignment, GrowsToTextPlus100OnlyWhenTooSmall) {
    struct Case {
        const char* name;
        int startLetters;
        int letters;
        int capacity;
        bool sameBlock;
    };
    // A start of 150 letters gives a block of 151 bytes. Another 150 letters fill it exactly,
    // while 151 need 152 bytes and lead to 151 + 101 = 252.
    const Case cases[] = {
        {"49 into empty keeps 50", 0, 49, 50, true},
        {"50 into empty grows to 151", 0, 50, 151, false},
        {"exactly filling the block keeps it", 150, 150, 151, true},
        {"one past the block grows", 150, 151, 252, false},
        {"shorter text keeps the larger block", 150, 3, 151, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s(Letters(c.startLetters).c_str());
        const char* before = s.text;
        const std::string text = Letters(c.letters);
        s = text.c_str();
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.length, c.letters);
        EXPECT_EQ(std::string(s.text), text);
        if (c.sameBlock) {
            EXPECT_EQ(s.text, before);
        }
    }
}

TEST(StringAssignment, ZeroesTheLastByteOfTheBlock) {
    String s;
    // Without a terminator, measuring the old text would run past the block, so the assignment has
    // to work without reading it.
    std::memset(s.text, 'x', 50);  // stale characters, no terminator anywhere
    s = "abc";
    EXPECT_EQ(s.text[49], 0);
    EXPECT_EQ(s.length, 3);
    EXPECT_STREQ(s.text, "abc");
}

TEST(StringAssignment, NullClearsTheWholeBlock) {
    String s(Letters(150).c_str());
    s = "now short";  // characters beyond the terminator are stale
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.capacity, 151);
    // A terminator at index 0 alone would not pass, since all 151 bytes are scanned.
    EXPECT_TRUE(ZeroFrom(s, 0));
}

TEST(StringAssignment, FromAStringUsesItsTextOnly) {
    String s("before");
    const char* block = s.text;
    const String& same = s;  // self-assignment through a name the compiler cannot see through
    s = same;
    EXPECT_EQ(s.text, block);
    EXPECT_EQ(s.length, 6);
    EXPECT_STREQ(s.text, "before");

    String source("abc");
    source.length = 40;  // the source's length is not consulted
    String target(Letters(60).c_str());
    target = source;
    EXPECT_EQ(target.length, 3);
    // 60 letters gave 61 bytes, and the shorter text keeps them.
    EXPECT_EQ(target.capacity, 61);
    EXPECT_STREQ(target.text, "abc");

    String hollow;
    char* hollowBlock = hollow.text;
    hollow.text = nullptr;
    target = hollow;  // a null text clears
    EXPECT_EQ(target.length, 0);
    EXPECT_TRUE(ZeroFrom(target, 0));
    hollow.text = hollowBlock;
}

TEST(StringAssignment, FromTextInsideItsOwnBlock) {
    String s("ab:overlapping");  // source and destination overlap
    // The 11 characters and their terminator move 3 places towards the start over themselves, so
    // no byte may be overwritten before it has been read.
    s = s.text + 3;
    EXPECT_STREQ(s.text, "overlapping");
    EXPECT_EQ(s.length, 11);
}

TEST(StringConcatenation, JoinsIntoANewString) {
    struct Case {
        const char* name;
        int left;
        int right;
        int capacity;
    };
    // Joining sizes the block as construction does, with no spare room: 40 + 30 + 1 = 71.
    const Case cases[] = {
        {"two empty", 0, 0, 50},
        {"short", 2, 3, 50},
        {"49 in total", 20, 29, 50},
        {"40 and 30", 40, 30, 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Letters yields only lower case, so the capital Z marks where the right operand begins.
        const std::string a = Letters(c.left), b = std::string(static_cast<std::size_t>(c.right), 'Z');
        String left(a.c_str()), right(b.c_str());
        String joined = left + right;
        EXPECT_EQ(std::string(joined.text), a + b);
        EXPECT_EQ(joined.length, c.left + c.right);
        EXPECT_EQ(joined.capacity, c.capacity);
        EXPECT_TRUE(ZeroFrom(joined, joined.length));
        EXPECT_EQ(std::string(left.text), a);
        EXPECT_EQ(std::string(right.text), b);
    }

    String hollow, right("xy");
    char* block = hollow.text;
    hollow.text = nullptr;  // null reads as empty on either side
    EXPECT_STREQ((hollow + right).text, "xy");
    EXPECT_STREQ((right + hollow).text, "xy");
    hollow.text = block;
}

TEST(StringEquality, ExactCaseSensitiveAndNeverWithNull) {
    struct Case {
        const char* mine;
        const char* other;
        bool equal;
    };
    const Case cases[] = {
        {"", nullptr, false},  {"abc", nullptr, false}, {"", "", true},         {"abc", "abc", true},
        {"abc", "ABC", false}, {"abc", "abcd", false},  {"abcd", "abc", false},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, so the trace prints a word instead.
        SCOPED_TRACE(std::string(c.mine) + " vs " + (c.other ? c.other : "null"));
        String s(c.mine);
        EXPECT_EQ(s == c.other, c.equal);
        // Both operators are checked on each pair, so they must stay exact opposites, also for
        // null, which differs even from the empty text.
        EXPECT_EQ(s != c.other, !c.equal);
    }
}

TEST(StringOutOfMemoryDeathTest, SaysWhatFailedAndEnds) {
    // The call runs in a child process, which must end with a failure and print the matching text
    // to stderr; the test process itself survives.
    EXPECT_DEATH(TolvWorkFlow::TolvOutOfMemory(123456789), "123456789 bytes");
}

}  // namespace
