/*
 * Pins the size and contents of a ByteBuffer: a fresh one has length 0 over a zeroed block of 100
 * bytes, and SetLength then moves the length within that block or replaces it with a larger one.
 */
#include <gtest/gtest.h>

#include "framework/byte_buffer.h"

using TolvWorkFlow::ByteBuffer;

namespace {

TEST(ByteBuffer, StartsWithAZeroedBlock) {
    ByteBuffer b;
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.capacity, 100);
    EXPECT_EQ(b.growthStep, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(b.data[i], 0) << i;
}

// One buffer through a sequence of lengths: grows to step + n only past its
// capacity, keeps its first bytes, ignores negative lengths.
TEST(ByteBuffer, SetLengthGrowsOnlyPastTheCapacity) {
    struct Step {
        int n;
        int length;
        int capacity;
        bool sameBlock;
    };
    const Step steps[] = {
        {150, 150, 250, false}, {50, 50, 250, true},    {-1, 50, 250, true},
        {250, 250, 250, true},  {251, 251, 351, false}, {0, 0, 351, true},
    };
    ByteBuffer b;
    // Bytes 1 to 100 are all nonzero, so one lost in a move to a new block cannot pass for zeroed
    // memory.
    for (int i = 0; i < 100; ++i) b.data[i] = static_cast<unsigned char>(i + 1);
    // Each row starts from the state the row before it left.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.n);
        const unsigned char* before = b.data;
        b.SetLength(step.n);
        EXPECT_EQ(b.length, step.length);
        EXPECT_EQ(b.capacity, step.capacity);
        if (step.sameBlock) {
            EXPECT_EQ(b.data, before);
        }
        for (int i = 0; i < 100; ++i) ASSERT_EQ(b.data[i], i + 1) << i;
    }
}

}  // namespace
