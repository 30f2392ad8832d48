/*
 * Checks how the string and integer arrays allocate, grow, clamp indexes and reuse storage,
 * reading their fields directly beside calling their methods. Append adds at count and grows a
 * full block to count plus the step; RemoveAll resets count but keeps the block, so later appends
 * write into elements already there. The tests therefore compare addresses and element capacities
 * as well as values. A pointer into a block holds until the next growth replaces it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/value_arrays.h"

using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

namespace {

// The element number the block was made with, just before the first element.
std::int32_t BlockNumber(const StringArray& a) {
    std::int32_t number;
    // Copied bytewise, since these four bytes lie outside the String elements and are no int32
    // object to refer to by type.
    std::memcpy(&number, reinterpret_cast<const char*>(a.items) - 4, sizeof number);
    return number;
}

std::string Name(int i) { return "item" + std::to_string(i); }

TEST(StringArrayBlock, HoldsItsElementNumberAndEmptyElements) {
    StringArray a(10, 30);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 10);
    EXPECT_EQ(a.growthStep, 30);
    EXPECT_EQ(BlockNumber(a), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a.items[i].length, 0);
        EXPECT_EQ(a.items[i].capacity, 50);
        EXPECT_EQ(a.items[i].text[0], 0);
    }
}

TEST(StringArrayGrowth, ByTheStepFromCountKeepingTheTexts) {
    StringArray a(10, 30);
    struct Step {
        int appends;
        int capacity;
    };
    // Appends are running totals. The 11th finds 10 of 10 in use and gives 10 + 30 = 40; the 41st
    // gives 40 + 30 = 70.
    const Step steps[] = {{10, 10}, {11, 40}, {40, 40}, {41, 70}};
    int appended = 0;
    for (const Step& step : steps) {
        for (; appended < step.appends; ++appended) a.Append(String(Name(appended).c_str()));
        SCOPED_TRACE(step.appends);
        EXPECT_EQ(a.count, step.appends);
        EXPECT_EQ(a.capacity, step.capacity);
        EXPECT_EQ(BlockNumber(a), step.capacity);
        for (int i = 0; i < a.count; ++i) EXPECT_STREQ(a.At(i).text, Name(i).c_str());
    }
}

TEST(StringArrayGrowth, CarriesTextsByAssignment) {
    StringArray a(10, 30);
    // A text too long for the first 50 bytes gets length + 101: 60 gives 161 and 150 gives 251.
    // The 49 characters with their terminator just fit in 50.
    a.Append(String(std::string(60, 'L').c_str()));
    a.Append(String(std::string(49, 'M').c_str()));
    a.Append(String(std::string(150, 'w').c_str()));
    a.At(2) = "short";  // a 151-byte block holding a short text
    ASSERT_EQ(a.At(2).capacity, 251);

    a.Grow();
    EXPECT_EQ(a.capacity, 33);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.At(0).capacity, 161);
    EXPECT_EQ(a.At(0).length, 60);
    EXPECT_EQ(a.At(1).capacity, 50);
    EXPECT_EQ(a.At(2).capacity, 50);  // the block is not carried, only the text
    EXPECT_STREQ(a.At(2).text, "short");
}

TEST(StringArrayAppend, AnElementOfTheSameArray) {
    StringArray a(3, 2);
    for (int i = 0; i < 3; ++i) a.Append(String(Name(i).c_str()));
    // Growth makes the capacity 3 + 2 = 5, so the next append, into element 4, needs no growth.
    a.Append(a.At(1));  // full: the source's block is replaced by the growth
    EXPECT_EQ(a.count, 4);
    EXPECT_STREQ(a.At(3).text, "item1");

    a.items[4] = "already here";
    a.Append(a.items[4]);  // the source is the very element written
    EXPECT_EQ(a.count, 5);
    EXPECT_STREQ(a.At(4).text, "already here");
}

// Both arrays clamp alike: {index asked, element given} with 3 in use.
TEST(ArrayAt, ClampsToTheElementsInUse) {
    struct Case {
        std::int32_t index;
        int element;
    };
    // Negative indexes give the first element, those past the last in use give element 2, although
    // the capacity is 10. The extremes show that the clamp does not overflow.
    const Case cases[] = {{-1, 0}, {INT_MIN, 0}, {0, 0}, {2, 2}, {3, 2}, {1000, 2}, {INT_MAX, 2}};
    StringArray strings(10, 30);
    IntArray ints(10, 30);
    for (int i = 0; i < 3; ++i) {
        strings.Append(String(Name(i).c_str()));
        ints.Append(100 + i);
    }
    const StringArray& constStrings = strings;
    const IntArray& constInts = ints;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Addresses are compared, so a returned copy would fail even with an equal text.
        EXPECT_EQ(&strings.At(c.index), &strings.items[c.element]);
        EXPECT_EQ(&constStrings.At(c.index), &strings.items[c.element]);
        EXPECT_EQ(&ints.At(c.index), &ints.items[c.element]);
        EXPECT_EQ(&constInts.At(c.index), &ints.items[c.element]);
    }

    // With nothing in use the answer is element 0, which exists because the block was made with
    // ten.
    StringArray emptyStrings(10, 30);
    IntArray emptyInts(10, 30);
    EXPECT_EQ(&emptyStrings.At(5), &emptyStrings.items[0]);
    EXPECT_EQ(&emptyInts.At(5), &emptyInts.items[0]);
    EXPECT_EQ(&emptyInts.At(-5), &emptyInts.items[0]);
}

TEST(ArrayAt, AnArrayMadeWithoutElementsStillAnswers) {
    // Capacity 0 leaves no element to refer to, so At first grows the block to 0 + 5 while count
    // stays 0.
    StringArray strings(0, 5);
    EXPECT_EQ(strings.At(0).length, 0);
    EXPECT_EQ(strings.capacity, 5);
    EXPECT_EQ(BlockNumber(strings), 5);
    const StringArray constStrings(0, 5);
    EXPECT_EQ(constStrings.At(3).length, 0);

    IntArray ints(0, 5);
    ints.At(0) = 9;
    EXPECT_EQ(ints.capacity, 5);
    EXPECT_EQ(ints.count, 0);
}

TEST(StringArrayRemoveAll, KeepsTheBlockAndReusesElements) {
    StringArray a(10, 30);
    a.Append(String(std::string(60, 'L').c_str()));
    // Twelve appends in all pass the first capacity of 10. The pointers below are taken after that
    // growth, which would have made them stale.
    for (int i = 1; i < 12; ++i) a.Append(String(Name(i).c_str()));
    ASSERT_EQ(a.capacity, 40);
    String* block = a.items;
    const char* firstText = a.items[0].text;

    a.RemoveAll();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 40);
    EXPECT_EQ(a.items, block);

    a.Append(String("x"));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.items[0].text, firstText);  // written in place, the 161-byte block kept
    EXPECT_EQ(a.items[0].capacity, 161);
    EXPECT_STREQ(a.At(0).text, "x");
}

TEST(IntArray, GrowsByTheStepAndRemovesAll) {
    IntArray a(10, 30);
    struct Step {
        int appends;
        int capacity;
    };
    const Step steps[] = {{10, 10}, {11, 40}, {41, 70}};
    int appended = 0;
    for (const Step& step : steps) {
        for (; appended < step.appends; ++appended) a.Append(appended * 7);
        SCOPED_TRACE(step.appends);
        EXPECT_EQ(a.count, step.appends);
        EXPECT_EQ(a.capacity, step.capacity);
        for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.At(i), i * 7);
    }

    std::int32_t* block = a.items;
    a.RemoveAll();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 70);
    a.Append(-3);
    EXPECT_EQ(a.items, block);
    EXPECT_EQ(a.items[0], -3);
    EXPECT_EQ(a.count, 1);

    a.Grow();  // alone: count + step, values copied
    // Growth reckons from the elements in use, not from the old capacity, so this call shrinks the
    // block from 70 to 1 + 30 = 31.
    EXPECT_EQ(a.capacity, 31);
    EXPECT_EQ(a.At(0), -3);
}

}  // namespace
