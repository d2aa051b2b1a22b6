// The floppy controller, DMA channel 2 and IRQ 6 driven through the ports
// as a driver does, on small diskettes the tests write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "image.h"
#include "imd.h"
#include "imd_fixture.h"
#include "scratch_folder.h"
#include "port_driver.h"

using namespace portdriver;

namespace {

// The primary adapter's base port; the register offsets dor, msr and the rest are added to it.
constexpr uint16_t primary = primaryBase;
// The largest transfer here is 18 * 512 + 512 = 0x2600 bytes, so from 0x21000 it ends at 0x23600,
// still inside the page; only DmaAddressWrapsInsideItsPage crosses a page end, on purpose.
constexpr uint32_t buffer = 0x21000;  // physical; inside one 64 KB page

// The same name always gives the same file, which lets WrittenSectorsReadBackAndSurviveSaving
// reload the image it saved.
std::string tempImage(const std::string& name) { return kvtest::testFolder() + "/" + name + ".imd"; }

// A PC with one drive on the primary adapter, unit 0, holding spec.
void machineWith(pc::DriveType type, const imdfix::ImageSpec& spec, const std::string& name, bool readOnly = false) {
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, type);
    std::string error;
    // An ASSERT in this void helper returns only from the helper, so the calling test goes on
    // after a failed insertion.
    ASSERT_TRUE(pc::insertDiskette(0, 0, imdfix::writeImd(tempImage(name), spec), readOnly, &error)) << error;
    // hookIrq comes last, after the diskette is in, so waitIrq can see IRQ 6 from the controller.
    hookIrq();
}

// 1.44M diskette: cylinders 0-2 of 18 sectors of 512 bytes at 500 kbit/s
// MFM, and a last track at cylinder 79 that makes it 96 tpi.
imdfix::ImageSpec highDensity() {
    // Arguments are mode, cylinders, heads, size code and sectors per track; the extra
    // single-sector track is cylinder 79, head 0.
    auto spec = imdfix::uniformImage(imdfix::mfm500, 3, 2, 2, 18);
    spec.tracks.push_back(imdfix::uniformTrack(imdfix::mfm500, 79, 0, 2, 1));
    return spec;
}

std::vector<uint8_t> memoryAt(uint32_t address, size_t length) {
    return std::vector<uint8_t>(pc::memory() + address, pc::memory() + address + length);
}

// Concatenates the image data of count sectors starting at sectors[first] of the track; first is a
// 0-based index and, in two-sided images, trackIndex is cylinder * 2 + head, so (spec, 5, 2, 7) is
// cylinder 2, head 1, sectors 3 to 9.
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
    // With dorNotReset low the controller is held in reset, so the main status register reads 0.
    portOut(primary + dor, dorMotor(0) | dorGate);
    EXPECT_EQ(portIn(primary + msr), 0) << "held in reset: no request for master";
    // Raising dorNotReset ends the reset and raises an interrupt; its sense result is a ready
    // change with present cylinder 0, after which the status register shows only RQM.
    portOut(primary + dor, dorMotor(0) | dorGate | dorNotReset);
    ASSERT_TRUE(waitIrq());
    EXPECT_EQ(senseInterrupt(primary), (std::vector<uint8_t>{st0ReadyChange, 0x00}));
    EXPECT_EQ(portIn(primary + msr) & (msrRqm | msrDio | msrBusy), msrRqm) << "idle after the result";
}

TEST(Controller, SenseWithNothingPendingAndUnknownOpcodesAreInvalid) {
    machineWith(pc::DriveType::k1440, highDensity(), "invalid");
    for (uint8_t opcode : {uint8_t(0x08), uint8_t(0x0C), uint8_t(0x02), uint8_t(0x1F), uint8_t(0x43), uint8_t(0x11)}) {
        SCOPED_TRACE(opcode);
        // Each opcode goes as a single byte and is answered at once with a one-byte st0Invalid
        // result; no parameter bytes follow, so the next opcode starts a fresh command.
        ASSERT_TRUE(sendByte(primary, opcode));
        EXPECT_EQ(readResult(primary), (std::vector<uint8_t>{st0Invalid}));
    }
}

TEST(Controller, SeekAndRecalibrateMoveTheHead) {
    machineWith(pc::DriveType::k1440, highDensity(), "seek");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // Each seek or recalibrate ends in an interrupt sensed as ST0 and the present cylinder.
    EXPECT_EQ(seek(primary, 0, 40), (std::vector<uint8_t>{st0SeekEnd, 40}));
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{st0SeekEnd, 0}));
    // From the far end the 77 step pulses of one recalibration fall short.
    EXPECT_EQ(seek(primary, 0, 82), (std::vector<uint8_t>{st0SeekEnd, 82}));
    // From cylinder 82, 77 pulses still leave the head 5 steps out, so the first recalibration
    // ends abnormal with equipment check even though the controller reports cylinder 0; the second
    // reaches track 0.
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{st0SeekEnd | st0Abnormal | st0EquipmentCheck, 0}));
    EXPECT_EQ(recalibrate(primary, 0), (std::vector<uint8_t>{st0SeekEnd, 0}));
}

TEST(Controller, RecalibrateWithoutDriveIsEquipmentCheck) {
    machineWith(pc::DriveType::k1440, highDensity(), "nodrive");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // Unit 2 has no drive; its number stays in ST0's low bits beside the abnormal end and
    // equipment check.
    EXPECT_EQ(recalibrate(primary, 2), (std::vector<uint8_t>{st0SeekEnd | st0Abnormal | st0EquipmentCheck | 2, 0}));
}

TEST(Controller, MultiSectorReadEndsAtTerminalCount) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "read");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    ASSERT_EQ(seek(primary, 0, 2).size(), 2u);
    setupDma(dmaToMemory, buffer, 7 * 512);
    // Reading cylinder 2, head 1 from sector 3, the 7 * 512-byte DMA count reaches terminal count
    // after sector 9, so the result points at sector 10 and memory holds sectors 3 to 9 of track
    // index 5.
    auto result = transfer(primary, {.side = 1, .c = 2, .h = 1, .r = 3, .eot = 18});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Head, 0, 0, 2, 1, 10, 2}));
    EXPECT_EQ(memoryAt(buffer, 7 * 512), expectedRun(spec, 5, 2, 7));
}

TEST(Controller, ReadToEndOfTrackWithoutTerminalCountIsEndOfCylinder) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "eot");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // The DMA count leaves room past the end of the track, so no terminal count stops the read.
    setupDma(dmaToMemory, buffer, 18 * 512 + 512);
    auto result = transfer(primary, {.r = 16, .eot = 18});
    // Without the multi-track bit the read ends after sector 18 as abnormal with end of cylinder,
    // pointing at cylinder 1, sector 1; only the 3 sectors 16 to 18 are transferred.
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Abnormal, st1EndOfCylinder, 0x00, 1, 0, 1, 2}));
    EXPECT_EQ(memoryAt(buffer, 3 * 512), expectedRun(spec, 0, 15, 3));
}

TEST(Controller, TerminalCountOnTheLastSectorIsNormal) {
    machineWith(pc::DriveType::k1440, highDensity(), "tclast");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // Exactly 3 sectors, so terminal count falls on sector 18, the EOT; this ends normal but
    // points at the same cylinder 1, sector 1 as the end-of-cylinder case.
    setupDma(dmaToMemory, buffer, 3 * 512);
    auto result = transfer(primary, {.r = 16, .eot = 18});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 1, 0, 1, 2}));
}

// A blank diskette formatted track by track, one step apart, gets one track
// per head position in a fine-pitch drive and in a 360K drive alike.
TEST(Controller, FormattingABlankDisketteLaysATrackAtEveryPosition) {
    for (pc::DriveType type : {pc::DriveType::k1440, pc::DriveType::k360}) {
        SCOPED_TRACE(int(type));
        machineWith(type, imdfix::ImageSpec{}, "blank");
        // Rate 0 for both drive types; the blank diskette is formatted at that rate.
        ASSERT_TRUE(resetController(primary, 0, 0));
        for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
            ASSERT_EQ(seek(primary, 0, cylinder).size(), 2u);
            for (uint8_t r = 1; r <= 9; ++r) {
                // Each ID is C, H, R, N: cylinder, head 0, sector r and size code 2, written one
                // after another for DMA.
                const uint8_t id[4] = {cylinder, 0, r, 2};
                std::memcpy(pc::memory() + buffer + 4 * (r - 1), id, 4);
            }
            setupDma(dmaFromMemory, buffer, 36);
            // 36 bytes of DMA give the 9 IDs; the last byte is the filler, 0xE0 + cylinder, so
            // each track's contents tell which format pass laid it.
            ASSERT_TRUE(sendCommand(primary, {cmdFormatTrack | flagMF, 0x00, 2, 9, 0x50, uint8_t(0xE0 + cylinder)}));
            ASSERT_TRUE(waitIrq());
            EXPECT_EQ(readResult(primary)[0] & st0InterruptCode, st0Normal);
        }
        for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
            ASSERT_EQ(seek(primary, 0, cylinder).size(), 2u);
            setupDma(dmaToMemory, buffer, 512);
            // Sector 9 of each cylinder must come back full of that cylinder's filler, showing one
            // track at each head position.
            auto result = transfer(primary, {.c = cylinder, .r = 9, .eot = 9});
            EXPECT_EQ(result[0] & st0InterruptCode, st0Normal) << int(cylinder);
            EXPECT_EQ(memoryAt(buffer, 512), std::vector<uint8_t>(512, uint8_t(0xE0 + cylinder))) << int(cylinder);
        }
    }
}

// READ ID round a track of interleaved sectors: one ID after another in
// the order they pass, from wherever the head happens to be; the next
// revolution brings the first again.
TEST(Controller, ReadIdGivesTheIdsInTheOrderTheyPass) {
    imdfix::ImageSpec spec;
    imdfix::TrackSpec track = imdfix::uniformTrack(imdfix::mfm250, 0, 0, 3, 5);
    // Interleave order on the track: physical slot i carries sector number interleave[i].
    const uint8_t interleave[5] = {1, 4, 2, 5, 3};
    for (int i = 0; i < 5; ++i) track.sectors[i].r = interleave[i];
    track.sectors[2].h = 7;  // a head number of its own in the ID
    spec.tracks.push_back(track);
    // Side 1 is an FM track of 16 sectors with size code 1, used by the failure checks and the
    // last READ ID below.
    spec.tracks.push_back(imdfix::uniformTrack(imdfix::fm250, 0, 1, 1, 16));
    machineWith(pc::DriveType::k720, spec, "readid");
    ASSERT_TRUE(resetController(primary, 0, 0));
    // Moves the rotation to an arbitrary angle, so the first ID read need not be sector 1.
    pc::advanceClock(37 * ms);  // anywhere on the track
    std::vector<std::vector<uint8_t>> ids;
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(sendCommand(primary, {cmdReadId | flagMF, 0}));
        ASSERT_TRUE(waitIrq());
        std::vector<uint8_t> result = readResult(primary);
        ASSERT_EQ(result.size(), 7u);
        EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
        ids.push_back({result.begin() + 3, result.end()});
    }
    // Six reads over five sectors: the sixth ID comes a revolution after the first.
    EXPECT_EQ(ids[5], ids[0]) << "a revolution later the same ID";
    std::vector<std::vector<uint8_t>> passing;
    for (int k = 0; k < 5; ++k) passing.push_back(ids[k]);
    std::vector<std::vector<uint8_t>> expected = {
        {0, 0, 1, 3}, {0, 0, 4, 3}, {0, 7, 2, 3}, {0, 0, 5, 3}, {0, 0, 3, 3}};
    // The same cycle, from the first ID read.
    auto first = std::find(expected.begin(), expected.end(), passing[0]);
    ASSERT_NE(first, expected.end());
    std::rotate(expected.begin(), first, expected.end());
    EXPECT_EQ(passing, expected);

    // Side 1 is FM: no ID in MFM there, nor on side 0 in FM, nor at a rate
    // the track was not written at.
    const uint8_t readIdMfm = cmdReadId | flagMF;
    // MFM on the FM side, FM on the MFM side, and MFM at the 500 kbit/s setting on a 250 kbit/s
    // track; each must end abnormal with a missing address mark and zero C, H, R and N.
    for (auto [command, side, rate] : {std::tuple{readIdMfm, uint8_t(1), uint8_t(0x00)},
                                       std::tuple{cmdReadId, uint8_t(0), uint8_t(0x00)},
                                       std::tuple{readIdMfm, uint8_t(0), auxDriver500}}) {
        // A number built from the three values, only as a label for the trace.
        SCOPED_TRACE(int(command) * 100 + side * 10 + rate);
        portOut(primary + auxRate, rate);
        ASSERT_TRUE(sendCommand(primary, {command, headUnit(side, 0)}));
        ASSERT_TRUE(waitIrq());
        EXPECT_EQ(readResult(primary), (std::vector<uint8_t>{uint8_t(st0Abnormal | headUnit(side, 0)), st1MissingAddressMark, 0, 0, 0, 0, 0}));
    }
    // Back at rate 0, an FM READ ID on side 1 succeeds: ST0 shows head 1 and N is the track's size
    // code 1.
    portOut(primary + auxRate, 0x00);
    ASSERT_TRUE(sendCommand(primary, {cmdReadId, headUnit(1, 0)}));
    ASSERT_TRUE(waitIrq());
    std::vector<uint8_t> fm = readResult(primary);
    EXPECT_EQ(fm[0], st0Head);
    EXPECT_EQ(fm[6], 1);
}

// The DMA count may end inside a sector: the controller then finishes that
// sector (a write with zeros) and ends normally after it.
TEST(Controller, TerminalCountInsideASectorFinishesIt) {
    for (bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        auto spec = highDensity();
        machineWith(pc::DriveType::k1440, spec, writing ? "tcinw" : "tcinr");
        ASSERT_TRUE(resetController(primary, 0, auxDriver500));
        std::vector<uint8_t> pattern(1024);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 1);
        std::memcpy(pc::memory() + buffer, pattern.data(), pattern.size());
        // 700 bytes cover all of sector 1 and 188 bytes of sector 2; the controller still finishes
        // sector 2 and ends normal with R pointing at sector 3.
        setupDma(writing ? dmaFromMemory : dmaToMemory, buffer, 700);
        auto result = transfer(primary, {.write = writing, .r = 1, .eot = 18});
        EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 0, 0, 3, 2}));
        std::vector<uint8_t> expected;
        if (writing) {
            expected.assign(pattern.begin(), pattern.begin() + 700);
            // When writing, sector 2 gets its 188 DMA bytes and then zeros, so the read-back is
            // the pattern up to 700 and zeros to 1024.
            expected.resize(1024, 0);
            setupDma(dmaToMemory, buffer, 1024);
            ASSERT_EQ(transfer(primary, {.r = 1, .eot = 2})[0] & st0InterruptCode, st0Normal);
        } else {
            expected = expectedRun(spec, 0, 0, 2);
            // When reading, DMA stops after 700 bytes, so memory past it keeps the pattern.
            std::copy(pattern.begin() + 700, pattern.end(), expected.begin() + 700);  // untouched
        }
        EXPECT_EQ(memoryAt(buffer, 1024), expected);
    }
}

// Head 0: a normal sector, a data CRC error, a deleted one, one the image
// marks unavailable, a normal one. Head 1: IDs whose cylinder is 7 and FFh
// before a normal sector.
imdfix::ImageSpec troubledDiskette() {
    auto spec = highDensity();
    auto& t0 = spec.tracks[0];
    // Track 0 keeps 5 sectors and track 1 keeps 3 sectors; sectors[i] is sector i + 1.
    t0.sectors.resize(5);
    t0.sectors[1].record = imdfix::dataError;
    t0.sectors[2].record = imdfix::deleted;
    t0.sectors[3].record = imdfix::unavailable;
    auto& t1 = spec.tracks[1];
    t1.sectors.resize(3);
    t1.sectors[0].c = 7;
    t1.sectors[1].c = 0xFF;
    return spec;
}

struct ErrorCase {
    const char* name;
    uint8_t side, r, eot;
    bool mfm, write, readOnly;
    uint8_t auxRate;
    // Only ST0, ST1 and ST2 are compared; C, H, R and N of the result are not checked.
    std::vector<uint8_t> status;  // ST0, ST1, ST2
};

class ControllerErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ControllerErrors, ResultPhaseCarriesTheStatusBits) {
    const ErrorCase& e = GetParam();
    // readOnly inserts the image write-protected, for the WriteProtected case.
    machineWith(pc::DriveType::k1440, troubledDiskette(), "err", e.readOnly);
    ASSERT_TRUE(resetController(primary, 0, e.auxRate));
    setupDma(e.write ? dmaFromMemory : dmaToMemory, buffer, 512);
    auto result = transfer(primary, {.write = e.write, .mfm = e.mfm, .side = e.side, .h = e.side, .r = e.r, .eot = e.eot});
    ASSERT_EQ(result.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.begin() + 3), e.status);
}

// Sector 9 is missing from the 5-sector track and sector 4 is marked unavailable, so both give no
// data; a write to sector 4 fails the same way. The deleted sector 3 read up to EOT 5 ends normal
// with the control mark in ST2, and the wrong cylinders in side 1's IDs set both cylinder bits of
// ST2.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ControllerErrors,
    testing::Values(
        ErrorCase{"MissingId", 0, 9, 9, true, false, false, auxDriver500, {st0Abnormal, st1NoData, 0}},
        ErrorCase{"UnavailableSectorHasNoId", 0, 4, 4, true, false, false, auxDriver500, {st0Abnormal, st1NoData, 0}},
        ErrorCase{"WrongRate", 0, 1, 1, true, false, false, 0x00, {st0Abnormal, st1MissingAddressMark, 0}},
        ErrorCase{"WrongDensity", 0, 1, 1, false, false, false, auxDriver500, {st0Abnormal, st1MissingAddressMark, 0}},
        ErrorCase{"DataCrcError", 0, 2, 2, true, false, false, auxDriver500, {st0Abnormal, st1DataError, st2DataErrorInData}},
        ErrorCase{"DeletedSectorEndsWithControlMark", 0, 3, 5, true, false, false, auxDriver500, {st0Normal, 0, st2ControlMark}},
        ErrorCase{"WrongCylinderInIds", 1, 1, 1, true, false, false, auxDriver500, {st0Abnormal | st0Head, st1NoData, st2WrongCylinder | st2BadCylinder}},
        ErrorCase{"WriteProtected", 0, 1, 1, true, true, true, auxDriver500, {st0Abnormal, st1NotWritable, 0}},
        ErrorCase{"WriteToMissingId", 0, 4, 4, true, true, false, auxDriver500, {st0Abnormal, st1NoData, 0}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Controller, CrcErrorSectorIsStillTransferred) {
    auto spec = troubledDiskette();
    machineWith(pc::DriveType::k1440, spec, "crc");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    setupDma(dmaToMemory, buffer, 2 * 512);
    // The DMA count covers 2 sectors, and sector 2 is the one with the data CRC error.
    auto result = transfer(primary, {.r = 1, .eot = 2});
    ASSERT_EQ(result.size(), 7u);
    // The bad sector's data is transferred, and then the read ends instead of going on.
    EXPECT_EQ(result[5], 2) << "stops at the bad sector";
    EXPECT_EQ(memoryAt(buffer, 1024), expectedRun(spec, 0, 0, 2));
}

TEST(Controller, SkipFlagPassesOverDeletedSectors) {
    auto spec = troubledDiskette();
    // Sector 4 is made readable, so sectors 4 and 5 follow the deleted sector 3.
    spec.tracks[0].sectors[3].record = imdfix::normal;
    machineWith(pc::DriveType::k1440, spec, "skip");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    setupDma(dmaToMemory, buffer, 2 * 512);
    // Bytes after the opcode: head/unit, C, H, R 3, N 2, EOT 5, gap and data length; the skip flag
    // passes over deleted sector 3 and the 2-sector DMA count is filled by sectors 4 and 5.
    ASSERT_TRUE(sendCommand(primary, {cmdReadData | flagMF | flagSK, 0x00, 0, 0, 3, 2, 5, 0x1B, 0xFF}));
    ASSERT_TRUE(waitIrq());
    EXPECT_EQ(readResult(primary), (std::vector<uint8_t>{st0Normal, 0, 0, 1, 0, 1, 2}));
    EXPECT_EQ(memoryAt(buffer, 1024), expectedRun(spec, 0, 3, 2));
}

TEST(Controller, WithoutTheGateBitNoInterruptAndNoDma) {
    machineWith(pc::DriveType::k1440, highDensity(), "gate");
    // Without the gate bit the controller still resets but its interrupt does not reach IRQ 6.
    resetPulse(primary, 0, auxDriver500, false);
    EXPECT_FALSE(waitIrq());
    EXPECT_EQ(senseInterrupt(primary), (std::vector<uint8_t>{st0ReadyChange, 0x00})) << "the status is there all the same";
    ASSERT_TRUE(sendCommand(primary, {cmdSpecify, specifyFirst(0xD, 0xF), specifySecond(1, false)}));
    std::memset(pc::memory() + buffer, 0x5A, 512);
    setupDma(dmaToMemory, buffer, 512);
    ASSERT_TRUE(sendCommand(primary, {cmdReadData | flagMF, 0x00, 0, 0, 1, 2, 1, 0x1B, 0xFF}));
    EXPECT_FALSE(waitIrq());
    // No DMA either: the buffer keeps its 0x5A bytes.
    EXPECT_EQ(memoryAt(buffer, 512), std::vector<uint8_t>(512, 0x5A));
}

TEST(Controller, NoDisketteOrMotorOffNeverCompletes) {
    for (bool motorOff : {false, true}) {
        SCOPED_TRACE(motorOff ? "motor off" : "no diskette");
        machineWith(pc::DriveType::k1440, highDensity(), "empty");
        if (!motorOff) pc::ejectDiskette(0, 0);
        ASSERT_TRUE(resetController(primary, 0, auxDriver500));
        if (motorOff) portOut(primary + dor, 0x0C);
        setupDma(dmaToMemory, buffer, 512);
        ASSERT_TRUE(sendCommand(primary, {cmdReadData | flagMF, 0x00, 0, 0, 1, 2, 1, 0x1B, 0xFF}));
        // Ten virtual seconds pass without an interrupt; the controller stays busy in its
        // execution phase.
        EXPECT_FALSE(waitIrq(10000 * ms));
        EXPECT_EQ(portIn(primary + msr) & (msrRqm | msrBusy), msrBusy) << "still in its execution phase";
        // A reset pulse is the way out: it ends the command and raises the usual ready-change
        // interrupt.
        resetPulse(primary, 0, auxDriver500);
        ASSERT_TRUE(waitIrq()) << "a reset ends it";
        EXPECT_EQ(senseInterrupt(primary)[0], st0ReadyChange);
    }
}

// A 40-cylinder low-density diskette (9 sectors of 512 bytes, 250 kbit/s
// MFM) lies under every other head position of a 96 tpi drive.
struct PitchCase {
    const char* name;
    pc::DriveType drive;
    uint8_t auxRate, position;
    bool found;
    uint8_t cylinders = 40;
    uint8_t mode = imdfix::mfm250;
};

class TrackPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(TrackPitch, CylinderFiveIsFoundWhereTheHeadMeetsIt) {
    const PitchCase& p = GetParam();
    auto spec = imdfix::uniformImage(p.mode, p.cylinders, 2, 2, 9);
    machineWith(p.drive, spec, "pitch");
    ASSERT_TRUE(resetController(primary, 0, p.auxRate));
    ASSERT_EQ(seek(primary, 0, p.position).size(), 2u);
    setupDma(dmaToMemory, buffer, 512);
    // The command asks for an ID with cylinder 5; track index 10 in the image is cylinder 5, head
    // 0.
    auto result = transfer(primary, {.c = 5, .r = 1, .eot = 9});
    ASSERT_EQ(result.size(), 7u);
    if (p.found) {
        EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
        EXPECT_EQ(memoryAt(buffer, 512), expectedRun(spec, 10, 0, 1));
    } else {
        EXPECT_EQ(result[0] & st0InterruptCode, st0Abnormal);
    }
}

// In a 1200 drive the 40-cylinder disk needs double steps and the rate 0x01: position 5 falls
// between tracks, position 4 meets cylinder 2 whose ID is not 5, and rate 0x00 reads nothing. A
// 360 drive meets it at position 5 and reaches cylinder 10 at position 10. An 80-cylinder disk at
// position 5 of a 360 drive shows cylinder 10.
INSTANTIATE_TEST_SUITE_P(
    Positions, TrackPitch,
    testing::Values(PitchCase{"DoubleStepIn1200", pc::DriveType::k1200, 0x01, 10, true},
                    PitchCase{"SingleStepIn1200FallsBetweenTracks", pc::DriveType::k1200, 0x01, 5, false},
                    PitchCase{"SingleStepIn1200LandsOnTrackTwo", pc::DriveType::k1200, 0x01, 4, false},
                    PitchCase{"LowRateIn1200NeedsThreeHundred", pc::DriveType::k1200, 0x00, 10, false},
                    PitchCase{"DoubleStepIn1440", pc::DriveType::k1440, 0x00, 10, true},
                    PitchCase{"SingleStepIn360", pc::DriveType::k360, 0x00, 5, true},
                    PitchCase{"DoubleStepIn360OvershootsIt", pc::DriveType::k360, 0x00, 10, false},
                    PitchCase{"SingleStepIn720", pc::DriveType::k720, 0x00, 5, true, 80},
                    PitchCase{"FineDiskInA360DriveShowsTrackTen", pc::DriveType::k360, 0x00, 5, false, 80},
                    PitchCase{"HighDensityIn1200", pc::DriveType::k1200, auxDriver500, 5, true, 80, imdfix::mfm500},
                    PitchCase{"HighDensityIn360ReadsAtNoRate", pc::DriveType::k360, auxDriver500, 5, false, 40,
                              imdfix::mfm500}),
    [](const testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

// Counts calls of laterHandler, which replaces hookIrq's handler on the diskette vector in one
// test.
int laterHandlerCalls = 0;
void laterHandler(Registers&) {
    ++laterHandlerCalls;
    // The handler sends the diskette end of interrupt itself, so the in-service bit does not stay
    // set.
    portOut(pic::command, pic::diskEoi);
}

TEST(Controller, InterruptWhileMaskedIsKeptForTheVectorOfItsUnmasking) {
    machineWith(pc::DriveType::k1440, highDensity(), "masked");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // IRQ 6 is masked before the seek, so its interrupt is held at the PIC.
    portOut(pic::mask, uint8_t(portIn(pic::mask) | pic::diskIrqBit));
    ASSERT_TRUE(sendCommand(primary, {cmdSeek, 0x00, 3}));
    pc::advanceClock(500 * ms);
    // interrupts counts what hookIrq's handler saw: nothing while masked.
    EXPECT_EQ(interrupts, 0);
    // The vector is replaced while the request is still held, so it goes to the handler in place
    // when it is finally delivered.
    setVector(hw::vec::disk, handlerVector(laterHandler));
    interruptsOff();
    portOut(pic::mask, uint8_t(portIn(pic::mask) & ~pic::diskIrqBit));
    // Unmasked but with interrupts off, nothing is delivered; interruptsOn then delivers it once
    // to laterHandler, not to hookIrq's handler.
    pc::advanceClock(ms);
    EXPECT_EQ(laterHandlerCalls, 0) << "not while interrupts are off";
    interruptsOn();
    EXPECT_EQ(laterHandlerCalls, 1);
    EXPECT_EQ(interrupts, 0);
    // The seek's status is still waiting for sense interrupt after a late delivery.
    EXPECT_EQ(senseInterrupt(primary), (std::vector<uint8_t>{st0SeekEnd, 3}));
}

TEST(Controller, DmaAddressWrapsInsideItsPage) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "wrap");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    std::memset(pc::memory() + 0x30000, 0x77, 16);
    // 1024 bytes from 0x2FF00: the first 256 fill up to 0x2FFFF, then the address wraps to 0x20000
    // within the same page for the remaining 768, and 0x30000 is never reached.
    setupDma(dmaToMemory, 0x2FF00, 1024);
    auto result = transfer(primary, {.r = 1, .eot = 18});
    ASSERT_EQ(result.size(), 7u);
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
    auto data = expectedRun(spec, 0, 0, 2);
    EXPECT_EQ(memoryAt(0x2FF00, 256), std::vector<uint8_t>(data.begin(), data.begin() + 256));
    EXPECT_EQ(memoryAt(0x20000, 768), std::vector<uint8_t>(data.begin() + 256, data.end()));
    EXPECT_EQ(memoryAt(0x30000, 16), std::vector<uint8_t>(16, 0x77));
}

TEST(Controller, VerifyTransferWritesNoMemory) {
    machineWith(pc::DriveType::k1440, troubledDiskette(), "verify");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    std::memset(pc::memory() + 0x40000, 0x33, 1024);
    // In verify mode the controller reads both sectors but DMA writes nothing to memory.
    setupDma(dmaVerify, 0x40000, 1024);
    auto result = transfer(primary, {.r = 1, .eot = 2});
    EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.begin() + 3), (std::vector<uint8_t>{st0Abnormal, st1DataError, st2DataErrorInData}))
        << "the CRC is still checked";
    EXPECT_EQ(memoryAt(0x40000, 1024), std::vector<uint8_t>(1024, 0x33));
}

TEST(Controller, WrittenSectorsReadBackAndSurviveSaving) {
    auto spec = troubledDiskette();
    machineWith(pc::DriveType::k1440, spec, "write");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    for (unsigned i = 0; i < 3 * 512; ++i) pc::memory()[buffer + i] = uint8_t(i * 13 + 1);
    auto written = memoryAt(buffer, 3 * 512);
    setupDma(dmaFromMemory, buffer, 3 * 512);
    // Writing sectors 1 to 3 over the CRC-error and deleted sectors replaces them with normal
    // data.
    auto result = transfer(primary, {.write = true, .r = 1, .eot = 3});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 1, 0, 1, 2}));

    std::memset(pc::memory() + buffer, 0, 3 * 512);
    setupDma(dmaToMemory, buffer, 3 * 512);
    result = transfer(primary, {.r = 1, .eot = 3});
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal) << "CRC error and deleted mark are gone";
    EXPECT_EQ(result[2], 0);
    EXPECT_EQ(memoryAt(buffer, 3 * 512), written);

    // The changed image is saved to its file; a fresh power-on reloads the same tempImage file and
    // must read the written bytes.
    ASSERT_TRUE(pc::saveChangedDiskettes());
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, pc::DriveType::k1440);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, tempImage("write"), false, &error)) << error;
    hookIrq();
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    std::memset(pc::memory() + buffer, 0, 3 * 512);
    setupDma(dmaToMemory, buffer, 3 * 512);
    result = transfer(primary, {.r = 1, .eot = 3});
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
    EXPECT_EQ(memoryAt(buffer, 3 * 512), written);
}

// Sectors the image keeps as one repeated byte read as that byte, take a
// write of any bytes, and are saved compressed exactly when their bytes are
// all equal.
TEST(Controller, UniformSectorsReadWriteAndSaveAsTheirBytesSay) {
    auto spec = highDensity();
    // Every sector of track 0 is kept compressed, each as one repeated byte; sector 2 is set to
    // repeat 0x00.
    for (auto& s : spec.tracks[0].sectors) s.record = imdfix::compressed;
    spec.tracks[0].sectors[1].fill = 0x00;
    machineWith(pc::DriveType::k1440, spec, "uniform");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    setupDma(dmaToMemory, buffer, 3 * 512);
    auto result = transfer(primary, {.r = 1, .eot = 3});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 1, 0, 1, 2}));
    EXPECT_EQ(memoryAt(buffer, 3 * 512), expectedRun(spec, 0, 0, 3));

    // Sector 1 gets differing bytes, sector 2 one repeated byte; the last
    // 112 bytes of a short DMA count are written as zeros.
    for (unsigned i = 0; i < 512; ++i) pc::memory()[buffer + i] = uint8_t(i);
    std::memset(pc::memory() + buffer + 512, 0x77, 400);
    // 912 = 512 + 400: sector 1 gets the 512 differing bytes, sector 2 gets 400 bytes of 0x77 and
    // then 112 zeros, and the result points at sector 3.
    setupDma(dmaFromMemory, buffer, 912);
    result = transfer(primary, {.write = true, .r = 1, .eot = 3});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 0, 0, 3, 2}));
    // The expected read-back: the 912 bytes written, zeros up to 1024, then sector 3 unchanged
    // from the image.
    std::vector<uint8_t> expected = memoryAt(buffer, 912);
    expected.resize(1024, 0x00);
    auto third = expectedRun(spec, 0, 2, 1);
    expected.insert(expected.end(), third.begin(), third.end());

    ASSERT_TRUE(pc::saveChangedDiskettes());
    pc::Diskette saved;
    std::string error;
    ASSERT_TRUE(pc::loadImd(tempImage("uniform"), saved, &error)) << error;
    // fillPendingTracks runs on the loaded diskette before its sector records are inspected.
    pc::fillPendingTracks(saved);
    const pc::Track& t0 = saved.tracks[0];
    EXPECT_EQ(t0.sectors[0].record, imdfix::normal);
    EXPECT_EQ(t0.sectors[1].record, imdfix::normal) << "0x77 then zeros";
    EXPECT_EQ(t0.sectors[2].record, imdfix::compressed);

    std::memset(pc::memory() + buffer, 0xCC, 3 * 512);
    setupDma(dmaToMemory, buffer, 3 * 512);
    result = transfer(primary, {.r = 1, .eot = 3});
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal, 0, 0, 1, 0, 1, 2}));
    EXPECT_EQ(memoryAt(buffer, 3 * 512), expected);

    // One repeated byte written over differing ones: compressed again.
    std::memset(pc::memory() + buffer, 0x00, 512);
    // Sector 1 now gets 512 zeros, one repeated byte, so it is saved compressed again.
    setupDma(dmaFromMemory, buffer, 512);
    result = transfer(primary, {.write = true, .r = 1, .eot = 1});
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
    ASSERT_TRUE(pc::saveChangedDiskettes());
    ASSERT_TRUE(pc::loadImd(tempImage("uniform"), saved, &error)) << error;
    pc::fillPendingTracks(saved);
    EXPECT_EQ(saved.tracks[0].sectors[0].record, imdfix::compressed);
}

TEST(Controller, FormatLaysTheGivenIdsAndFiller) {
    machineWith(pc::DriveType::k1440, highDensity(), "format");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    ASSERT_EQ(seek(primary, 0, 1).size(), 2u);
    // Five IDs laid in the order 5, 3, 1, 4, 2 on cylinder 1, each with size code 3, so 1024-byte
    // sectors.
    const uint8_t order[5] = {5, 3, 1, 4, 2};
    for (unsigned i = 0; i < 5; ++i) {
        uint8_t id[4] = {1, 0, order[i], 3};
        std::memcpy(pc::memory() + buffer + 4 * i, id, 4);
    }
    setupDma(dmaFromMemory, buffer, 20);
    // Bytes after the opcode: head/unit, N 3, 5 sectors, gap, and filler 0xAA for every data
    // field.
    ASSERT_TRUE(sendCommand(primary, {cmdFormatTrack | flagMF, 0x00, 3, 5, 0x35, 0xAA}));
    ASSERT_TRUE(waitIrq());
    auto result = readResult(primary);
    ASSERT_EQ(result.size(), 7u);
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);

    setupDma(dmaToMemory, buffer, 2 * 1024);
    result = transfer(primary, {.c = 1, .r = 4, .n = 3, .eot = 5});
    // Reading sectors 4 and 5 with a 2048-byte count reaches terminal count on the EOT sector, so
    // it ends normal and points at cylinder 2, sector 1.
    EXPECT_EQ(result, (std::vector<uint8_t>{0x00, 0x00, 0x00, 2, 0, 1, 3}));
    EXPECT_EQ(memoryAt(buffer, 2048), std::vector<uint8_t>(2048, 0xAA));
    setupDma(dmaToMemory, buffer, 512);
    result = transfer(primary, {.c = 1, .r = 4, .n = 2, .eot = 4});
    // The same sector 4 asked for with size code 2 is not found, since every ID on the track now
    // has size code 3.
    EXPECT_EQ(result[1], 0x04) << "the old 512-byte sectors are gone";
}

// Both rate registers set the one data rate; the last write wins.
struct RateCase {
    const char* name;
    pc::MachineModel model;
    // Each write is a port offset from the primary base and the value written there;
    // highDensityReads says whether the 500 kbit/s track then reads.
    std::vector<std::pair<uint16_t, uint8_t>> writes;  // port offset, value
    bool highDensityReads;
};

class RateRegisters : public testing::TestWithParam<RateCase> {};

TEST_P(RateRegisters, LastWrittenRateWins) {
    const RateCase& c = GetParam();
    pc::powerOn(c.model);
    pc::installDrive(0, 0, pc::DriveType::k1440);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, imdfix::writeImd(tempImage("rate"), highDensity()), false, &error));
    hookIrq();
    // The reset starts at rate 0, then the writes are replayed in the order listed.
    ASSERT_TRUE(resetController(primary, 0, 0));
    for (auto [offset, value] : c.writes) portOut(uint16_t(primary + offset), value);
    setupDma(dmaToMemory, buffer, 512);
    auto result = transfer(primary, {.r = 1, .eot = 1});
    ASSERT_EQ(result.size(), 7u);
    EXPECT_EQ((result[0] & st0InterruptCode) == st0Normal, c.highDensityReads);
}

// An XT ignores writes to the configuration register while its auxiliary register still sets the
// rate.
INSTANTIATE_TEST_SUITE_P(
    Writes, RateRegisters,
    testing::Values(RateCase{"Auxiliary500", pc::MachineModel::AT, {{auxRate, auxDriver500}}, true},
                    RateCase{"Configuration500", pc::MachineModel::AT, {{ccr, rate500}}, true},
                    RateCase{"Configuration250", pc::MachineModel::AT, {{auxRate, auxDriver500}, {ccr, rate250}}, false},
                    RateCase{"Configuration300", pc::MachineModel::AT, {{ccr, rate300}}, false},
                    RateCase{"AuxiliaryAfterConfiguration", pc::MachineModel::AT, {{ccr, rate500}, {auxRate, 0x00}}, false},
                    RateCase{"ConfigurationAfterAuxiliary", pc::MachineModel::AT, {{auxRate, 0x00}, {ccr, rate500}}, true},
                    RateCase{"XtHasNoConfigurationRegister", pc::MachineModel::XT, {{ccr, rate500}}, false},
                    RateCase{"XtAuxiliary500", pc::MachineModel::XT, {{auxRate, auxDriver500}}, true}),
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(Controller, SecondaryAdapterShareIrqSixByItsGate) {
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(1, 2, pc::DriveType::k1440);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(1, 2, imdfix::writeImd(tempImage("secondary"), highDensity()), false, &error));
    hookIrq();
    // The primary DOR keeps dorNotReset but drops the gate, so only the secondary adapter drives
    // IRQ 6 and DMA.
    portOut(primary + dor, dorNotReset);  // primary gives up the gate
    ASSERT_TRUE(resetController(secondaryBase, 2, auxDriver500));
    setupDma(dmaToMemory, buffer, 512);
    auto result = transfer(secondaryBase, {.unit = 2, .r = 1, .eot = 1});
    // ST0 carries unit number 2 in its low bits.
    EXPECT_EQ(result, (std::vector<uint8_t>{st0Normal | 2, 0x00, 0x00, 1, 0, 1, 2}));
}

// 8-inch single density: FM, 128-byte sectors (N = 0, DTL = 80h) at the
// 500 kbit/s setting.
TEST(Controller, EightInchSingleDensityReadsAndWritesShortSectors) {
    // 77 cylinders, one head, size code 0 (128 bytes) and 26 sectors, FM at 500.
    auto spec = imdfix::uniformImage(imdfix::fm500, 77, 1, 0, 26);
    machineWith(pc::DriveType::k8inch, spec, "eight");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    ASSERT_EQ(seek(primary, 0, 76).size(), 2u);
    setupDma(dmaToMemory, buffer, 4 * 128);
    // Four sectors from 3 with a 512-byte DMA count: terminal count after sector 6, so the result
    // points at sector 7 with N 0.
    auto result = transfer(primary, {.mfm = false, .c = 76, .r = 3, .n = 0, .eot = 26, .dtl = 0x80});
    EXPECT_EQ(result, (std::vector<uint8_t>{0x00, 0x00, 0x00, 76, 0, 7, 0}));
    EXPECT_EQ(memoryAt(buffer, 512), expectedRun(spec, 76, 2, 4));

    std::memset(pc::memory() + buffer, 0xC3, 128);
    setupDma(dmaFromMemory, buffer, 100);
    // DTL 100 with 100 DMA bytes: the write fills the rest of the 128-byte sector with zeros.
    result = transfer(primary, {.write = true, .mfm = false, .c = 76, .r = 1, .n = 0, .eot = 1, .dtl = 100});
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
    setupDma(dmaToMemory, buffer, 128);
    transfer(primary, {.mfm = false, .c = 76, .r = 1, .n = 0, .eot = 1, .dtl = 0x80});
    std::vector<uint8_t> expected(128, 0xC3);
    std::fill(expected.begin() + 100, expected.end(), 0);
    EXPECT_EQ(memoryAt(buffer, 128), expected);
}

// A seek's interrupt comes after the step pulses SPECIFY asked for, at the
// data rate now set, and no sooner.
struct StepCase {
    const char* name;
    uint8_t specify, auxRate, cylinders;
    // The least virtual time in ns from issuing the seek to its interrupt.
    uint64_t atLeast;  // virtual ns
};

class SeekTime : public testing::TestWithParam<StepCase> {};

TEST_P(SeekTime, FollowsTheStepRate) {
    const StepCase& c = GetParam();
    machineWith(pc::DriveType::k1440, highDensity(), "steps");
    ASSERT_TRUE(resetController(primary, 0, c.auxRate));
    // The first SPECIFY byte sets the step rate that the seek of c.cylinders steps then follows.
    ASSERT_TRUE(sendCommand(primary, {cmdSpecify, c.specify, 0x02}));
    ASSERT_TRUE(sendCommand(primary, {cmdSeek, 0, c.cylinders}));
    uint64_t start = pc::now();
    ASSERT_TRUE(waitIrq());
    uint64_t took = pc::now() - start;
    EXPECT_GE(took, c.atLeast);
    // The interrupt may come up to 50 ms after the last step pulse for head settling, and no
    // later.
    EXPECT_LT(took, c.atLeast + 50 * ms) << "head settle is short";
}

// The cases expect 3 ms per step for 0xDF at 500, twice that at 250, and 16 ms per step for 0x0F
// at 500: 40 * 3, 40 * 6 and 10 * 16 ms.
INSTANTIATE_TEST_SUITE_P(
    Rates, SeekTime,
    testing::Values(StepCase{"FastAt500", 0xDF, auxDriver500, 40, 40 * 3 * ms},
                    StepCase{"SameNibbleAt250IsTwiceAsSlow", 0xDF, 0x00, 40, 40 * 6 * ms},
                    StepCase{"SlowestAt500", 0x0F, auxDriver500, 10, 10 * 16 * ms}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(Controller, MultiTrackReadGoesOnToTheSecondSide) {
    auto spec = highDensity();
    machineWith(pc::DriveType::k1440, spec, "multitrack");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    setupDma(dmaToMemory, buffer, 4 * 512);
    // Multi-track read from sector 17 of head 0 with EOT 18 and a 4-sector DMA count: after sector
    // 18 of head 0 the read goes on at sector 1 of head 1 and stops at terminal count after sector
    // 2.
    ASSERT_TRUE(sendCommand(primary, {0xC6, 0x00, 0, 0, 17, 2, 18, 0x1B, 0xFF}));
    ASSERT_TRUE(waitIrq());
    // The result points at cylinder 0, head 1, sector 3.
    EXPECT_EQ(readResult(primary), (std::vector<uint8_t>{0x04, 0x00, 0x00, 0, 1, 3, 2}));
    auto expected = expectedRun(spec, 0, 16, 2);
    auto side1 = expectedRun(spec, 1, 0, 2);
    expected.insert(expected.end(), side1.begin(), side1.end());
    EXPECT_EQ(memoryAt(buffer, 4 * 512), expected);
}

// After terminal count channel 2 masks itself: its registers show where it
// stopped, and a command without a new set-up gets no data.
TEST(Controller, DmaChannelStopsAtTerminalCount) {
    machineWith(pc::DriveType::k1440, highDensity(), "dmatc");
    ASSERT_TRUE(resetController(primary, 0, auxDriver500));
    // 512 bytes from 0x21234 end at 0x21434; the address register keeps its low 16 bits, 0x1434,
    // and the count 511 counts down through 0 to 0xFFFF.
    setupDma(dmaToMemory, 0x21234, 512);
    auto result = transfer(primary, {.r = 1, .eot = 18});
    EXPECT_EQ(result[0] & st0InterruptCode, st0Normal);
    const uint8_t channel2Done = uint8_t(1u << dma::channel2);
    EXPECT_EQ(portIn(dma::status) & channel2Done, channel2Done) << "terminal count of channel 2";
    EXPECT_EQ(portIn(dma::status) & channel2Done, 0) << "reading the status clears it";
    // Clearing the flip-flop makes each following pair of reads return the low byte first, then
    // the high byte.
    portOut(dma::clearFlipFlop, 0);
    uint16_t address = uint16_t(portIn(dma::channel2Address) | (portIn(dma::channel2Address) << 8));
    uint16_t count = uint16_t(portIn(dma::channel2Count) | (portIn(dma::channel2Count) << 8));
    EXPECT_EQ(address, 0x1434);
    EXPECT_EQ(count, 0xFFFF);
    EXPECT_EQ(portIn(dma::channel2Page), 0x02);

    std::memset(pc::memory() + 0x21434, 0x5A, 512);  // where it would go on
    // No new setupDma: the masked channel gives no data, the read ends with an overrun, and memory
    // at the address where DMA stopped stays 0x5A.
    ASSERT_TRUE(sendCommand(primary, {cmdReadData | flagMF, 0x00, 0, 0, 2, 2, 18, 0x1B, 0xFF}));
    ASSERT_TRUE(waitIrq());
    result = readResult(primary);
    EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.begin() + 2), (std::vector<uint8_t>{0x40, 0x10}))
        << "overrun";
    EXPECT_EQ(memoryAt(0x21434, 512), std::vector<uint8_t>(512, 0x5A));
}

}  // namespace
