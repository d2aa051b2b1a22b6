#include <gtest/gtest.h>

#include "dos.h"

namespace {

constexpr uint16_t total = pc::arenaEnd - pc::arenaStart;

TEST(DosMemory, AllocationLimits) {
    pc::resetDosMemory();
    struct Step {
        uint16_t paragraphs;
        int error;
        uint16_t largestAfter;
    };
    // Taken one after another from the same arena.
    const Step steps[] = {
        {0xFFFF, 8, total},           // more than there is: the largest block is offered
        {uint16_t(total + 1), 8, total},
        {0x1000, 0, uint16_t(total - 0x1000)},
        {uint16_t(total - 0x1000), 0, 0},  // exactly what is left
        {1, 8, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.paragraphs);
        uint16_t segment = 0, largest = 0xEEEE;
        EXPECT_EQ(dosAllocate(s.paragraphs, &segment, &largest), s.error);
        EXPECT_EQ(largest, s.largestAfter);
        if (s.error == 0) {
            EXPECT_GE(segment, pc::programDataSegment + 0x1000);  // above the data segment
            EXPECT_LE(segment + s.paragraphs, 0xA000);
        }
    }
}

TEST(DosMemory, FreedBlocksJoinAgain) {
    pc::resetDosMemory();
    uint16_t a, b, c, largest;
    ASSERT_EQ(dosAllocate(0x100, &a, &largest), 0);
    ASSERT_EQ(dosAllocate(0x200, &b, &largest), 0);
    ASSERT_EQ(dosAllocate(0x300, &c, &largest), 0);
    EXPECT_EQ(a, pc::arenaStart);
    EXPECT_EQ(b, a + 0x100);
    EXPECT_EQ(c, b + 0x200);
    EXPECT_EQ(dosFree(b + 1), 9);  // not the start of a block
    ASSERT_EQ(dosFree(b), 0);
    EXPECT_EQ(dosFree(b), 9);  // freed twice
    uint16_t d;
    ASSERT_EQ(dosAllocate(0x180, &d, &largest), 0);
    EXPECT_EQ(d, b);  // the hole is used again
    ASSERT_EQ(dosFree(d), 0);
    ASSERT_EQ(dosFree(a), 0);
    ASSERT_EQ(dosFree(c), 0);
    ASSERT_EQ(dosAllocate(0xFFFF, &d, &largest), 8);
    EXPECT_EQ(largest, total);  // all one block again
}

TEST(DosMemory, BlocksAreReachableAsPhysicalMemory) {
    pc::resetDosMemory();
    uint16_t segment, largest;
    ASSERT_EQ(dosAllocate(0x2000, &segment, &largest), 0);  // 128 KB
    pokeByte(uint16_t(segment + 0x1FFF), 0x0F, 0xA5);
    EXPECT_EQ(*farPointer(segment, 0) + 0, 0);
    EXPECT_EQ(farPointer(segment, 0)[0x1FFFF], 0xA5);
}

}  // namespace
