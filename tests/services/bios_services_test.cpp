/*
 * Runs BIOS and DOS services in a child process with chosen variables. It reads the equipment word
 * from INT 11h and the timer tick count from INT 1Ah against the BIOS data area. It also checks
 * the DOS form that PATH takes, beside other variables passed through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "machine.h"
#include "pc_hardware.h"

namespace {

TEST(BiosServices, EquipmentAndTimeOfDay) {
    kvtest::ProgramRun r = runChild("", {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.44M C:p2:720K D:s0:360K"}}, [] {
        pcStart(0, nullptr);
        Registers equipment;
        callInterrupt(0x11, equipment);
        // Bit 0 flags diskettes, and bits 6 and 7 hold the diskette count less one, so the three
        // primary drives give 2.
        outPrintf("%d %d ", equipment.ax & 1, (equipment.ax >> 6) & 3);  // three on the primary

        Registers before;
        callInterrupt(0x1A, before);  // a waiting reader: the clock goes to the next tick
        pc::advanceClock(10 * 54925500ull);  // ten ticks of the BIOS timer
        // The tick count in the data area is a low word followed by a high word.
        uint32_t t1 = uint32_t(peekWord(0, hw::bda::tickCount + 2)) << 16 | peekWord(0, hw::bda::tickCount);
        Registers after;
        callInterrupt(0x1A, after);
        // INT 1Ah returns the count in CX:DX, taken before the ten ticks, so the difference is 10.
        uint32_t t0 = uint32_t(before.cx) << 16 | before.dx;
        outPrintf("%u %d", t1 - t0, peekWord(0, hw::bda::tickCount) == after.dx);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 2 10 1");
}

TEST(DosEnvironment, PathInDosFormOthersAsTheyAre) {
    kvtest::ProgramRun r = runChild("", {{"PATH", "/usr/local/bin:/tmp::bin"}, {"KVFORM", "kp2"}, {"KVPC_DOS_T", "/tmp"}},
                             [] {
                                 pcStart(0, nullptr);
                                 unsetenv("NOT_SET_HERE");
                                 outPrintf("%s|%s|%d", dosGetEnv("PATH"), dosGetEnv("KVFORM"),
                                           dosGetEnv("NOT_SET_HERE") == nullptr);
                             });
    EXPECT_EQ(r.status, 0) << r.err;
    // /usr/local/bin goes through C: as the host root, /tmp becomes the root of T: mapped by
    // KVPC_DOS_T, the empty entry stays empty and the relative bin is kept.
    EXPECT_EQ(r.out, "C:\\usr\\local\\bin;T:\\;;bin|kp2|1");
}

}  // namespace
