// The floppy controller, DMA channel 2 and IRQ 6 driven through the ports
// as a driver does, on small diskettes the tests write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imd_fixture.h"
#include "port_driver.h"

using namespace portdriver;

namespace {

constexpr uint16_t primary = 0x3F0;
constexpr uint32_t buffer = 0x21000;  // physical; inside one 64 KB page

std::string tempImage(const std::string& name) { return testing::TempDir() + "/ctl_" + name + ".imd"; }

// A PC with one drive on the primary adapter, unit 0, holding spec.
void machineWith(pc::DriveType type, const imdfix::ImageSpec& spec, const std::string& name, bool readOnly = false) {
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, type);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, imdfix::writeImd(tempImage(name), spec), readOnly, &error)) << error;
    hookIrq();
}

// 1.44M diskette: cylinders 0-2 of 18 sectors of 512 bytes at 500 kbit/s
// MFM, and a last track at cylinder 79 that makes it 96 tpi.
imdfix::ImageSpec highDensity() {
    auto spec = imdfix::uniformImage(imdfix::mfm500, 3, 2, 2, 18);
    spec.tracks.push_back(imdfix::uniformTrack(imdfix::mfm500, 79, 0, 2, 1));
    return spec;
}

std::vector<uint8_t> memoryAt(uint32_t address, size_t length) {
    return std::vector<uint8_t>(pc::memory() + address, pc::memory() + address + length);
}

std::vector<uint8_t> expectedRun(const imdfix::ImageSpec& spec, unsigned trackIndex, unsigned first, unsigned count) {
    std::vector<uint8_t> out;
    const auto& t = spec.tracks[trackIndex];
    for (unsigned i = 0; i < count; ++i) {
        auto d = imdfix::sectorData(t, t.sectors[first + i]);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

TEST(Controller, ResetPulseInterruptReportsReadyChange) {
    machineWith(pc::DriveType::k1440, highDensity(), "reset");
    portOut(primary + 2, 0x18);
    EXPECT_EQ(portIn(primary + 4), 0) << "held in reset: no request for master";
    portOut(primary + 2, 0x1C);
    ASSERT_TRUE(waitIrq());
    EXPECT_EQ(senseInterrupt(primary), (std::vector<uint8_t>{0xC0, 0x00}));
    EXPECT_EQ(portIn(primary + 4) & (msrRqm | msrDio | msrCb), msrRqm) << "idle after the result";
}

TEST(Controller, SenseWithNothingPendingAndUnknownOpcodesAreInvalid) {
    machineWith(pc::DriveType::k1440, highDensity(), "invalid");
    for (uint8_t opcode : {uint8_t(0x08), uint8_t(0x0A), uint8_t(0x02), uint8_t(0x1F), uint8_t(0x43), uint8_t(0x11)}) {
        SCOPED_TRACE(opcode);
        ASSERT_TRUE(sendByte(primary, opcode));
        EXPECT_EQ(readResult(primary), (std::vector<uint8_t>{0x80}));
    }
}

TEST(Controller, SeekAndRecalibrateMoveTheHead) {
    machineWith(pc::DriveType::k1440, highDensity(), "seek");
    ASSERT_TRUE(resetController(primary, 0, 0x0F));
    EXPECT_EQ(seek(primary, 0, 40), (std::vector<uint8_t>{0x20, 40}));
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{0x20, 0}));
    // From the far end the 77 step pulses of one recalibration fall short.
    EXPECT_EQ(seek(primary, 0, 82), (std::vector<uint8_t>{0x20, 82}));
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{0x70, 0}));
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{0x20, 0}));
}

TEST(Controller, RecalibrateWithoutDriveIsEquipmentCheck) {
    machineWith(pc::DriveType::k1440, highDensity(), "nodrive");
    ASSERT_TRUE(resetController(primary, 0, 0x0F));
    EXPECT_EQ(recalibrate(primary, 2), (std::vector<uint8_t>{0x72, 0}));
}

TEST(Controller, MultiSectorReadEndsAtTerminalCount) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "read");
    ASSERT_TRUE(resetController(primary, 0, 0x0F));
    ASSERT_EQ(seek(primary, 0, 2).size(), 2u);
    setupDma(0x46, buffer, 7 * 512);
    auto result = transfer(primary, {.side = 1, .c = 2, .h = 1, .r = 3, .eot = 18});
    EXPECT_EQ(result, (std::vector<uint8_t>{0x04, 0x00, 0x00, 2, 1, 10, 2}));
    EXPECT_EQ(memoryAt(buffer, 7 * 512), expectedRun(spec, 5, 2, 7));
}

TEST(Controller, ReadToEndOfTrackWithoutTerminalCountIsEndOfCylinder) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "eot");
    ASSERT_TRUE(resetController(primary, 0, 0x0F));
    setupDma(0x46, buffer, 18 * 512 + 512);
    auto result = transfer(primary, {.r = 16, .eot = 18});
    EXPECT_EQ(result, (std::vector<uint8_t>{0x40, 0x80, 0x00, 1, 0, 1, 2}));
    EXPECT_EQ(memoryAt(buffer, 3 * 512), expectedRun(spec, 0, 15, 3));
}

TEST(Controller, TerminalCountOnTheLastSectorIsNormal) {
    machineWith(pc::DriveType::k1440, highDensity(), "tclast");
    ASSERT_TRUE(resetController(primary, 0, 0x0F));
    setupDma(0x46, buffer, 3 * 512);
    auto result = transfer(primary, {.r = 16, .eot = 18});
    EXPECT_EQ(result, (std::vector<uint8_t>{0x00, 0x00, 0x00, 1, 0, 1, 2}));
}

}  // namespace
