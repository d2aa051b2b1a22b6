// Power-on state, the BIOS timer's work, CMOS and the BIOS's own diskette
// services of the hardware half.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "hardware.h"
#include "imd_fixture.h"
#include "scratch_folder.h"
#include "machine.h"
#include "pc.h"
#include "pc_hardware.h"

namespace {

// advanceClock(n * tick) must give exactly n timer ticks; rounding the period up keeps the last
// tick from falling just short of its time.
constexpr uint64_t tick = 54925494;  // ns, rounded up
// The digital output register of the primary diskette adapter.
constexpr uint16_t primaryDor = hw::fdc::primaryBase + hw::fdc::dor;

// memcpy reads the 4-byte tick count from the BIOS data area without relying on its alignment.
uint32_t ticks() {
    uint32_t t;
    std::memcpy(&t, pc::memory() + hw::bda::tickCount, 4);
    return t;
}

// The index write comes first, so the data port then reads register reg.
uint8_t cmos(uint8_t reg) {
    portOut(hw::cmos::index, reg);
    return portIn(hw::cmos::data);
}

// equipmentLow is compared with the equipment byte masked by 0xC1, and cmosDrives with CMOS
// register 0x10.
struct PowerOnCase {
    const char* name;
    pc::MachineModel model;
    std::vector<std::pair<uint8_t, pc::DriveType>> primaryDrives;
    uint8_t modelByte;
    uint8_t equipmentLow;  // bits 7-6 count - 1, bit 0 any
    uint8_t cmosDrives;
};

class PowerOn : public testing::TestWithParam<PowerOnCase> {};

TEST_P(PowerOn, LaysOutModelEquipmentAndCmos) {
    const PowerOnCase& c = GetParam();
    pc::powerOn(c.model);
    for (auto [unit, type] : c.primaryDrives) pc::installDrive(0, unit, type);
    // The drive on the secondary adapter is added in every case; the expected values show that it
    // changes neither the equipment byte nor CMOS.
    pc::installDrive(1, 0, pc::DriveType::k8inch);  // the secondary adapter counts for neither
    EXPECT_EQ(pc::memory()[hw::rom::modelByte], c.modelByte);
    EXPECT_EQ(peekByte(0, hw::bda::equipment) & 0xC1, c.equipmentLow);
    EXPECT_EQ(cmos(0x10), c.cmosDrives);
}

// Equipment bits 7-6 hold the primary drive count minus 1 and bit 0 is set with any drive: one
// drive gives 0x01, two 0x41 and four 0xC1. The XT case expects 0xFF from register 0x10 because it
// has no CMOS.
INSTANTIATE_TEST_SUITE_P(
    Machines, PowerOn,
    testing::Values(PowerOnCase{"AtNoDrives", pc::MachineModel::AT, {}, 0xFC, 0x00, 0x00},
                    PowerOnCase{"AtOneDrive", pc::MachineModel::AT, {{0, pc::DriveType::k1200}}, 0xFC, 0x01, 0x20},
                    PowerOnCase{"AtTwoDrives", pc::MachineModel::AT,
                                {{0, pc::DriveType::k1440}, {1, pc::DriveType::k360}}, 0xFC, 0x41, 0x41},
                    PowerOnCase{"AtFourDrives", pc::MachineModel::AT,
                                {{0, pc::DriveType::k720}, {1, pc::DriveType::k8inch},
                                 {2, pc::DriveType::k360}, {3, pc::DriveType::k360}}, 0xFC, 0xC1, 0x30},
                    PowerOnCase{"XtHasNoCmos", pc::MachineModel::XT, {{0, pc::DriveType::k360}}, 0xFE, 0x01, 0xFF}),
    [](const testing::TestParamInfo<PowerOnCase>& info) { return std::string(info.param.name); });

TEST(Bios, ParameterTableAndDataAreaStartClear) {
    pc::powerOn(pc::MachineModel::AT);
    // The vector holds segment in its high 16 bits and offset in its low 16, hence the split for
    // peekByte.
    uint32_t table = getVector(0x1E);
    EXPECT_EQ(peekByte(uint16_t(table >> 16), uint16_t(table)), 0xDF);
    namespace bda = hw::bda;
    for (uint16_t place : {bda::recalibrateStatus, bda::motorStatus, bda::motorOffCount, bda::tickCount,
                           bda::breakFlag, bda::lastDataRate, bda::mediaState0, bda::mediaState1})
        EXPECT_EQ(peekByte(0, place), 0) << std::hex << place;
    // Both the timer line and the diskette line must be unmasked after power-on.
    EXPECT_EQ(portIn(hw::pic::mask) & (hw::pic::irqBit(0) | hw::pic::diskIrqBit), 0)
        << "timer and diskette lines unmasked";
}

TEST(Bios, TimerTicksCountAndRollOverAtMidnight) {
    pc::powerOn(pc::MachineModel::AT);
    pc::advanceClock(10 * tick);
    EXPECT_EQ(ticks(), 10u);
    // Written straight into the data area; the next tick passes it, so the count restarts at 0 and
    // the midnight flag is set.
    uint32_t lastOfDay = 0x1800AF;
    std::memcpy(pc::memory() + hw::bda::tickCount, &lastOfDay, 4);
    pc::advanceClock(tick);
    EXPECT_EQ(ticks(), 0u);
    EXPECT_EQ(peekByte(0, hw::bda::midnightFlag), 1);
}

TEST(Bios, NoTickWhileInterruptsAreOff) {
    pc::powerOn(pc::MachineModel::AT);
    interruptsOff();
    // Three tick periods pass with interrupts off; re-enabling them counts one tick, not three,
    // since only one pending timer request is kept.
    pc::advanceClock(3 * tick);
    EXPECT_EQ(ticks(), 0u);
    interruptsOn();
    EXPECT_EQ(ticks(), 1u) << "one request was kept";
}

TEST(Bios, MotorOffCountSwitchesPrimaryMotorsOff) {
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 1, pc::DriveType::k1440);
    // Motor status bit 1 marks unit 1's motor on, with 3 ticks to run before the BIOS switches it
    // off.
    pokeByte(0, hw::bda::motorStatus, 0x02);
    pokeByte(0, hw::bda::motorOffCount, 3);
    portOut(primaryDor, 0x2D);
    // Two ticks leave both the data area and the DOR untouched; the third brings the count to 0,
    // clears the motor status and leaves only dorGate and dorNotReset in the DOR.
    pc::advanceClock(2 * tick);
    EXPECT_EQ(peekByte(0, hw::bda::motorStatus), 0x02);
    EXPECT_EQ(portIn(primaryDor), 0x2D);
    pc::advanceClock(tick);
    EXPECT_EQ(peekByte(0, hw::bda::motorOffCount), 0);
    EXPECT_EQ(peekByte(0, hw::bda::motorStatus), 0x00);
    EXPECT_EQ(portIn(primaryDor), hw::fdc::dorGate | hw::fdc::dorNotReset);
}

TEST(Bios, DisketteInterruptHandlerNotesTheInterrupt) {
    pc::powerOn(pc::MachineModel::AT);
    portOut(primaryDor, hw::fdc::dorGate);
    portOut(primaryDor, hw::fdc::dorGate | hw::fdc::dorNotReset);  // reset pulse: interrupt through the BIOS's vector
    // The BIOS's own handler sets bit 7 of recalibrateStatus, leaves IRQ 6 unmasked and ends the
    // interrupt, so the in-service register read through OCW3 below is 0.
    EXPECT_EQ(peekByte(0, hw::bda::recalibrateStatus) & 0x80, 0x80);
    EXPECT_EQ(portIn(hw::pic::mask) & hw::pic::diskIrqBit, 0) << "the BIOS does not mask it";
    portOut(hw::pic::command, hw::pic::ocw3 | hw::pic::ocw3ReadRegister | hw::pic::ocw3InService);
    EXPECT_EQ(portIn(hw::pic::command), 0) << "nothing left in service";
}

TEST(Bios, DisketteResetClearsRecalibrateStatusAndPendingStatus) {
    pc::powerOn(pc::MachineModel::AT);
    pokeByte(0, hw::bda::recalibrateStatus, 0x03);
    // biosDisketteReset returns 0, clears recalibrateStatus and takes the controller's pending
    // reset statuses, so the sense interrupt that follows finds nothing and is answered with
    // st0Invalid.
    EXPECT_EQ(pc::biosDisketteReset(), 0);
    EXPECT_EQ(peekByte(0, hw::bda::recalibrateStatus), 0);
    portOut(hw::fdc::primaryBase + hw::fdc::data, hw::fdc::cmdSenseInterrupt);
    EXPECT_EQ(portIn(hw::fdc::primaryBase + hw::fdc::data), hw::fdc::st0Invalid) << "the reset's statuses were taken";
}

// mode is the recording mode of the whole image, insert says whether a diskette goes in, and
// status is the expected return of biosReadSector.
struct BiosReadCase {
    const char* name;
    pc::DriveType type;
    uint8_t mode;
    bool insert;
    uint8_t cylinder, head, sector;
    uint8_t status;
};

class BiosRead : public testing::TestWithParam<BiosReadCase> {};

TEST_P(BiosRead, ReadsMfm512ByteSectors) {
    const BiosReadCase& c = GetParam();
    // Two cylinders of two heads, size code 2 (512 bytes) and 9 sectors; track index is cylinder *
    // 2 + head, so tracks[1].sectors[3] is cylinder 0, head 1, sector 4.
    auto spec = imdfix::uniformImage(c.mode, 2, 2, 2, 9);
    spec.tracks[1].sectors[3].record = imdfix::dataError;
    spec.tracks[0].sectors[4].record = imdfix::compressed;
    spec.tracks[1].sectors[5].record = imdfix::compressedError;
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 1, c.type);
    std::string error;
    if (c.insert) {
        ASSERT_TRUE(pc::insertDiskette(0, 1, imdfix::writeImd(kvtest::scratchFolder("bios") + "/biosread.imd", spec), false, &error));
    }
    uint8_t data[512] = {};
    EXPECT_EQ(pc::biosReadSector(0, 1, c.cylinder, c.head, c.sector, data), c.status);
    // With status 0x10 the sector's data is still transferred, so it is compared as for a clean
    // read; the BIOS also leaves unit 1's motor bit set.
    if (c.status == 0 || c.status == 0x10) {
        auto& t = spec.tracks[c.cylinder * 2 + c.head];
        auto expected = imdfix::sectorData(t, t.sectors[c.sector - 1]);
        EXPECT_EQ(std::vector<uint8_t>(data, data + 512), expected);
        EXPECT_EQ(peekByte(0, hw::bda::motorStatus) & 0x02, 0x02) << "the BIOS switched the motor on";
    }
}

// The same status 0x04 is expected for a missing sector, a cylinder past the two in the image, an
// FM track and a 500 kbit/s track in a 360K drive; an empty drive gives 0x80.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiosRead,
    testing::Values(BiosReadCase{"Found", pc::DriveType::k1200, imdfix::mfm250, true, 1, 1, 9, 0},
                    BiosReadCase{"CrcError", pc::DriveType::k1440, imdfix::mfm250, true, 0, 1, 4, 0x10},
                    BiosReadCase{"Uniform", pc::DriveType::k1440, imdfix::mfm250, true, 0, 0, 5, 0},
                    BiosReadCase{"UniformCrcError", pc::DriveType::k1440, imdfix::mfm250, true, 0, 1, 6, 0x10},
                    BiosReadCase{"NoSuchSector", pc::DriveType::k1440, imdfix::mfm250, true, 0, 0, 10, 0x04},
                    BiosReadCase{"NoSuchTrack", pc::DriveType::k1440, imdfix::mfm250, true, 5, 0, 1, 0x04},
                    BiosReadCase{"FmIsNotRead", pc::DriveType::k1440, imdfix::fm250, true, 0, 0, 1, 0x04},
                    BiosReadCase{"HighRateIn360", pc::DriveType::k360, imdfix::mfm500, true, 0, 0, 1, 0x04},
                    BiosReadCase{"NoDiskette", pc::DriveType::k1440, imdfix::mfm250, false, 0, 0, 1, 0x80}),
    [](const testing::TestParamInfo<BiosReadCase>& info) { return std::string(info.param.name); });

}  // namespace
