/*
 * Checks the software PC's core: events scheduled on the virtual clock fire only once the clock
 * passes their time, and a cancelled event never fires. An interrupt vector pointed at a C++
 * handler routes callInterrupt to it, and the saved value can be put back. Near allocations come
 * from the data segment.
 */
#include <gtest/gtest.h>

#include "machine.h"

namespace {

int fired = 0;
void countEvent(void*) { ++fired; }

int handled = 0;
void countInterrupt(Registers&) { ++handled; }

TEST(MachineCore, EventsRunWhenTheClockPassesThem) {
    pc::resetCore();
    fired = 0;
    pc::scheduleEvent(5000, countEvent, nullptr);
    int cancelled = pc::scheduleEvent(6000, countEvent, nullptr);
    pc::cancelEvent(cancelled);
    // 4000 leaves the clock short of the event at 5000; the second 4000 reaches 8000, past 5000
    // and past the cancelled event at 6000, yet only one event counts.
    pc::advanceClock(4000);
    EXPECT_EQ(fired, 0);
    pc::advanceClock(4000);
    EXPECT_EQ(fired, 1);
}

TEST(MachineCore, SavedVectorCanBeRestored) {
    pc::resetCore();
    uint32_t original = 0x12345678;
    setVector(0x0E, original);
    uint32_t saved = getVector(0x0E);
    setVector(0x0E, handlerVector(countInterrupt));
    handled = 0;
    Registers regs;
    callInterrupt(0x0E, regs);
    EXPECT_EQ(handled, 1);
    setVector(0x0E, saved);
    EXPECT_EQ(getVector(0x0E), original);
    // Vector 0Eh sits at 0Eh × 4 = 38h in segment 0, offset word first, then segment word at 3Ah.
    EXPECT_EQ(peekWord(0, 0x38), 0x5678);
    EXPECT_EQ(peekWord(0, 0x3A), 0x1234);
}

TEST(MachineCore, NearHeapLiesInTheDataSegment) {
    pc::resetCore();
    auto* p = static_cast<uint8_t*>(nearAlloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, farPointer(dataSegment(), nearOffset(p)));
    EXPECT_NE(dataSegment() % 0x1000, 0);  // base is not on a 64 KB boundary
    EXPECT_EQ(nearAlloc(0xFFF0), nullptr);
}

}  // namespace
