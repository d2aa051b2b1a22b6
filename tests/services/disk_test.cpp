/*
 * Tests DOS absolute sector reads and IOCTL drive queries in a child. The drive set holds A: and
 * B: on the primary controller, D: as an IMD image on secondary unit 1 and E: as a host folder. A
 * probe handler put in INT 13h records the BIOS unit in DL of each read, while the other tests
 * read through the real BIOS.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "child.h"
#include "fixture.h"
#include "imd_fixture.h"
#include "machine.h"

namespace {

// What the probe handler on INT 13h saw: the DL of each read.
std::string probeSeen;

// Only AH 02h, a sector read, is recorded. It zeros 512 bytes at ES:BX, and every call returns AX
// 0 with carry clear so the caller sees success.
void probe(Registers& regs) {
    if (regs.ah() == 0x02) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X ", regs.dl());
        probeSeen += text;
        std::memset(farPointer(regs.es, regs.bx), 0, 512);
    }
    regs.ax = 0;
    regs.setCarry(false);
}

class AbsoluteRead : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        imdfix::writeFile(path("dos720.imd"), imdfix::imdBytes(imdfix::uniformImage(imdfix::mfm250, 3, 2, 2, 9)));
        makeFolder("e");
        environment = {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.44M D:s1:720K"},
                       {"KVPC_DISK_D", path("dos720.imd")},
                       {"KVPC_DOS_E", path("e")}};
    }
    std::vector<std::pair<std::string, std::string>> environment;
};

TEST_F(AbsoluteRead, ProbeSeesTheBiosUnitOfDisketteLettersOnly) {
    kvtest::ProgramRun r = runChild("", environment, [] {
        pcStart(0, nullptr);
        uint32_t saved = getVector(0x13);
        setVector(0x13, handlerVector(probe));
        uint8_t buffer[512];
        // Absolute reads number drives from 0, so 3 is D:.
        for (uint8_t drive : {0, 1, 3, 4}) {  // A:, B:, D: (secondary unit 1), E: (a host folder)
            probeSeen.clear();
            dosAbsoluteRead(drive, 1, 0, buffer);
            outPrintf("%c:%s| ", 'A' + drive, probeSeen.c_str());
        }
        setVector(0x13, saved);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Secondary unit 1 reaches the BIOS as unit 05h, and the folder E: as 80h.
    EXPECT_EQ(r.out, "A:00 | B:01 | D:05 | E:80 | ");
}

TEST_F(AbsoluteRead, ReadsTheDisketteThroughTheBios) {
    kvtest::ProgramRun r = runChild("", environment, [] {
        pcStart(0, nullptr);
        uint8_t buffer[1024];
        // Logical sectors 9 and 10: head 1, sectors 1 and 2 of cylinder 0.
        int error = dosAbsoluteRead(3, 2, 9, buffer);
        bool same = true;
        for (unsigned i = 0; i < 512; ++i) {
            same &= buffer[i] == imdfix::patternByte(0, 1, 1, i);
            same &= buffer[512 + i] == imdfix::patternByte(0, 1, 2, i);
        }
        outPrintf("%d %d ", error, same);
        outPrintf("%d ", dosAbsoluteRead(0, 1, 0, buffer));    // A: holds no diskette
        outPrintf("%d ", dosAbsoluteRead(3, 1, 200, buffer));  // beyond the diskette
        outPrintf("%d ", dosAbsoluteRead(16, 1, 0, buffer));   // Q: does not exist
        outPrintf("%d", dosAbsoluteRead(4, 1, 0, buffer));     // E: has no hard disk behind it
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // 0 with matching data; an empty A: gives 2, a sector past the image 8, Q: 1 and E: 12.
    EXPECT_EQ(r.out, "0 1 2 8 1 12");
}

TEST_F(AbsoluteRead, IoctlQueriesTellDiskettesFromFolders) {
    kvtest::ProgramRun r = runChild("", environment, [] {
        pcStart(0, nullptr);
        // These queries number drives from 1, with 0 for the current drive.
        for (uint8_t drive : {1, 3, 4, 5, 17, 0}) {  // A:, C:, D:, E:, Q:, the current drive
            uint8_t fixed = 9;
            uint16_t attributes = 0xFFFF;
            int removable = dosIoctlRemovable(drive, &fixed);
            int remote = dosIoctlRemote(drive, &attributes);
            outPrintf("%d/%d %d/%d ", removable, fixed, remote, (attributes & 0x1000) != 0);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Diskette letters answer removable (0) and folder letters fixed (1), none with bit 12 set. Q:
    // fails with 15 and leaves both outputs as set, so fixed stays 9 and the all-ones attributes
    // show bit 12.
    EXPECT_EQ(r.out, "0/0 0/0 0/1 0/0 0/0 0/0 0/1 0/0 15/9 15/1 0/1 0/0 ");
}

}  // namespace
