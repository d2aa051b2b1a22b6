// The driver against the PC's controller model: what it sends, where the
// head goes, what each outcome maps to, the attempts and the resets.
#include <gtest/gtest.h>

#include "fdc.h"
#include "pc_fixture.h"
#include "pic.h"

using namespace dtest;

namespace {

using namespace hw::fdc;
// These aliases keep the expected command vectors short; the values are the same as the hw::fdc
// names.
constexpr uint8_t cmdRead = cmdReadData, cmdWrite = cmdWriteData, cmdFormat = cmdFormatTrack;
constexpr uint16_t primary = primaryBase, secondary = secondaryBase;

// 48 tpi diskette of 9 sectors of 512 bytes, low rate, 6 cylinders.
imdfix::ImageSpec lowDensity48(unsigned cylinders = 6) {
    // Size code 2 means 512-byte sectors (128 << 2). Tracks are stored cylinder by cylinder, with
    // head 0 before head 1, so tracks[c * 2 + h] is cylinder c, head h.
    return imdfix::uniformImage(imdfix::mfm250, cylinders, 2, 2, 9);
}

// 96 tpi high-density diskette: 3 cylinders of 18 sectors and a last one.
imdfix::ImageSpec highDensity() {
    // After the three 18-sector cylinders, tracks[6] is cylinder 79, head 0, holding a single
    // sector.
    auto spec = imdfix::uniformImage(imdfix::mfm500, 3, 2, 2, 18);
    spec.tracks.push_back(imdfix::uniformTrack(imdfix::mfm500, 79, 0, 2, 1));
    return spec;
}

// A diskette of a 96 tpi drive: a track at cylinder 79 as well.
imdfix::ImageSpec fine(imdfix::ImageSpec spec) {
    // The added one-sector track copies the recording mode and size code of the last track, so it
    // matches the rest of the image.
    const auto& last = spec.tracks.back();
    spec.tracks.push_back(imdfix::uniformTrack(last.mode, 79, 0, last.sizeCode, 1));
    return spec;
}

// Resets of the adapter: DOR writes that hold the controller in reset.
size_t resetPulses(uint16_t base = primary) {
    // Counts every DOR write with the not-reset bit clear. A reset held low across two writes
    // would count twice.
    size_t n = 0;
    for (uint8_t v : writesTo(base + dor))
        if (!(v & dorNotReset)) ++n;
    return n;
}

TEST(Driver, DoubleSteppingSeeksToTwiceTheCylinderAndSendsTheFormatsCylinder) {
    powerOn();
    installTable(1, {{'A', 0, 0, 2}});
    const auto spec = lowDensity48();
    insert(0, 0, pc::DriveType::k1200, spec, "a");
    uint8_t* buffer = dataBuffer(9 * 512);

    ASSERT_EQ(startSession('A', 1, rateLow, 1), 0);
    clearLog();
    // The arguments are letter, physical cylinder and head, then the sector ID's C, H, R, N, the
    // sector count and MFM. The command's end-of-track byte is R + count - 1 = 1 + 9 - 1 = 9, and
    // its last two bytes are the gap 4 and DTL 0xFF. spec.tracks[5 * 2 + 1] is cylinder 5, head 1.
    ASSERT_EQ(readSectors('A', 5, 1, 5, 1, 1, 2, 9, 1, buffer), 0);
    EXPECT_EQ(bytesOf(buffer, 9 * 512), trackData(spec.tracks[5 * 2 + 1], 0, 9));
    // Startsession's last argument asks for double stepping. The head therefore goes to 2 * 5 =
    // 10, while the READ DATA ID keeps cylinder 5 from the format.
    EXPECT_EQ(pc::fdcPresentCylinder(0, 0), 10);
    EXPECT_EQ(commandsWithOpcode(cmdSeek), (std::vector<std::vector<uint8_t>>{{cmdSeek, 0, 10}}));
    EXPECT_EQ(commandsWithOpcode(cmdRead),
              (std::vector<std::vector<uint8_t>>{{cmdReadData | flagMF, headUnit(1, 0), 5, 1, 1, 2, 9, 4, 0xFF}}));

    // Without double stepping the head stops between two of its tracks.
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    EXPECT_EQ(readSectors('A', 5, 1, 5, 1, 1, 2, 9, 1, buffer), diskSectorNotFound);
}

TEST(Driver, NoDoubleSteppingOnA360KDriveWhateverTheCallerAsks) {
    // Entry types 0 and 1 on a 360K drive both ignore the double-stepping request: the head stops
    // at cylinder 4. R = 3 is sector index 2 of tracks[8].
    for (uint8_t type : {0, 1}) {
        powerOn();
        installTable(1, {{'A', 0, 0, type}});
        const auto spec = lowDensity48();
        insert(0, 0, pc::DriveType::k360, spec, std::string("a").append(std::to_string(type)));
        uint8_t* buffer = dataBuffer(512);
        ASSERT_EQ(startSession('A', 1, rateLow, 1), 0);
        clearLog();
        EXPECT_EQ(readSectors('A', 4, 0, 4, 0, 3, 2, 1, 1, buffer), 0) << "type " << int(type);
        EXPECT_EQ(pc::fdcPresentCylinder(0, 0), 4);
        EXPECT_EQ(bytesOf(buffer, 512), trackData(spec.tracks[4 * 2], 2, 1));
    }
}

TEST(Driver, SizeCodeAndDataLengthFollowTheSectorSize) {
    struct Case {
        uint8_t mode, N, mfm, opcode, dtl;
    };
    const Case cases[] = {
        {imdfix::fm250, 0, 0, cmdReadData, 0x80},   // 128-byte FM sectors
        {imdfix::mfm250, 2, 1, cmdReadData | flagMF, 0xFF},  // 512-byte MFM sectors
        {imdfix::mfm250, 3, 1, cmdReadData | flagMF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.N));
        powerOn();
        installTable(1, {{'A', 0, 0, 3}});
        // This image has one head, so tracks[1] is cylinder 1. Reading R = 2 with count 3 gives
        // sector indexes 1 to 3 and end-of-track 4.
        auto spec = fine(imdfix::uniformImage(c.mode, 2, 1, c.N, 8));
        insert(0, 0, pc::DriveType::k720, spec, std::string("n").append(std::to_string(c.N)));
        const uint16_t size = uint16_t(128u << c.N);
        // The buffer holds four sectors but only three are read. The fourth sector's room must
        // stay zero, which catches a transfer longer than count × size.
        uint8_t* buffer = dataBuffer(uint16_t(size * 4));
        ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
        clearLog();
        ASSERT_EQ(readSectors('A', 1, 0, 1, 0, 2, c.N, 3, c.mfm, buffer), 0);
        // FM (N = 0) goes out without the MF flag and with DTL 0x80, the 128-byte length. MFM
        // sectors use DTL 0xFF.
        EXPECT_EQ(bytesOf(buffer, size * 3u), trackData(spec.tracks[1], 1, 3));
        // Nothing beyond the three sectors was written.
        EXPECT_EQ(bytesOf(buffer + size * 3, size), std::vector<uint8_t>(size, 0));
        EXPECT_EQ(commandsWithOpcode(cmdRead),
                  (std::vector<std::vector<uint8_t>>{{c.opcode, 0, 1, 0, 2, c.N, 4, 4, c.dtl}}));
    }
}

TEST(Driver, ResetProgramsTheRateRegistersAndSpecify) {
    struct Case {
        const char* what;
        uint8_t driveType;
        pc::DriveType drive;
        uint8_t mode, dataRate, tableByte;
        uint8_t specify, auxRate, config;
        unsigned kbps;
    };
    // The case table holds the worked values. Table byte 0xDF gives SPECIFY 0xAF at 500 kbit/s but
    // stays 0xDF at 300 and 250 kbit/s, and 0x6F becomes 0xCF at 500 kbit/s. The low-rate request
    // turns into 300 kbit/s on a type-2 (1.2M) drive and 250 kbit/s on a type-3 drive.
    const Case cases[] = {
        {"500 kbit/s", 4, pc::DriveType::k1440, imdfix::mfm500, rateHigh, 0xDF, 0xAF, 0x0F, 0, 500},
        {"500 kbit/s, step nibble below 8", 4, pc::DriveType::k1440, imdfix::mfm500, rateHigh, 0x6F, 0xCF, 0x0F, 0, 500},
        {"300 kbit/s", 2, pc::DriveType::k1200, imdfix::mfm250, rateLow, 0xDF, 0xDF, 0x01, 1, 300},
        {"250 kbit/s", 3, pc::DriveType::k720, imdfix::mfm250, rateLow, 0xDF, 0xDF, 0x00, 2, 250},
    };
    // Any nonzero class is AT class, 0xFF of an unwritten class byte too.
    for (uint8_t machineClass : {1, 0xFF, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " class " + std::to_string(machineClass));
            powerOn();
            installTable(machineClass, {{'A', 0, 0, c.driveType}});
            pokeByte(hw::rom::parameterTableSegment, hw::rom::parameterTableOffset, c.tableByte);
            const auto spec = fine(imdfix::uniformImage(c.mode, 2, 2, 2, 9));
            insert(0, 0, c.drive, spec, "rate");
            ASSERT_EQ(startSession('A', 1, c.dataRate, 0), 0);
            EXPECT_EQ(commandsWithOpcode(cmdSpecify),
                      (std::vector<std::vector<uint8_t>>{{cmdSpecify, c.specify, specifySecond(1, false)}}));
            EXPECT_EQ(writesTo(primary + auxRate), std::vector<uint8_t>{c.auxRate});
            // The configuration control register is written only on AT-class machines, while
            // rateCode keeps the value whatever the class. The final read checks that the
            // programmed rate actually reaches the sector.
            EXPECT_EQ(writesTo(primary + ccr), machineClass ? std::vector<uint8_t>{c.config} : std::vector<uint8_t>{});
            EXPECT_EQ(rateCode, c.config);
            EXPECT_EQ(pc::fdcDataRate(0), c.kbps);
            uint8_t* buffer = dataBuffer(512);
            EXPECT_EQ(readSectors('A', 1, 1, 1, 1, 9, 2, 1, 1, buffer), 0);
        }
    }
}

TEST(Driver, ResultBytesMapToStatusesInTheOrderOfTheirBits) {
    struct Case {
        int st0, st1;
        DiskStatus status;
    };
    constexpr uint8_t everyBit = 0xFF;
    // Each row pairs ST0 and ST1 with the status they map to. ST2 is all ones and never changes
    // the outcome. The groups follow the order in which resultStatus tests the ST1 bits.
    const Case cases[] = {
        {st0Normal, 0, diskOk},
        {st0Head, everyBit, diskOk},  // normal termination: ST1 not looked at
        {st0Abnormal, st1EndOfCylinder, diskOk},  // EN alone: ended at EOT, success
        // MA or ND before all else
        {st0Abnormal, st1EndOfCylinder | st1NoData, diskSectorNotFound},
        {st0Abnormal, st1MissingAddressMark, diskSectorNotFound},
        {st0Abnormal, st1DataError | st1NoData | st1MissingAddressMark, diskSectorNotFound},
        // bit 3 before DE
        {st0Abnormal, st1Unused, diskTimeout},
        {st0Abnormal, st1DataError | st1Unused, diskTimeout},
        // DE before NW
        {st0Abnormal, st1DataError, diskDataError},
        {st0Abnormal, st1DataError | st1NotWritable, diskDataError},
        // NW before EN
        {st0Abnormal, st1NotWritable, diskWriteProtected},
        {st0Abnormal, st1EndOfCylinder | st1NotWritable, diskWriteProtected},
        // overrun; not ready; an invalid command or a ready change
        {st0Abnormal, st1Overrun, diskControllerFailure},
        {st0Abnormal | st0NotReady, 0, diskControllerFailure},
        {st0Invalid, 0, diskControllerFailure},
        {st0ReadyChange, 0, diskControllerFailure},
    };
    for (const Case& c : cases) {
        const uint8_t result[7] = {uint8_t(c.st0), uint8_t(c.st1), everyBit, 0, 0, 0, 0};
        EXPECT_EQ(resultStatus(result), c.status) << std::hex << "ST0 " << int(c.st0) << " ST1 " << int(c.st1);
    }
}

TEST(Driver, OutcomesOfTheControllerBecomeStatuses) {
    struct Case {
        const char* what;
        bool writing, readOnly, emptyDrive;
        uint8_t R, mfm;
        char letter;
        DiskStatus status;
        size_t commands;  // READ or WRITE DATA commands issued
    };
    // R = 12 does not exist among 9 sectors, and MFM 0 reads an MFM track in FM; both give sector
    // not found. R = 3 on head 1 is the CRC-damaged sector. A failing outcome takes five commands,
    // and 'Q' fails before any command is sent.
    const Case cases[] = {
        {"success", false, false, false, 1, 1, 'A', diskOk, 1},
        {"no such sector", false, false, false, 12, 1, 'A', diskSectorNotFound, 5},
        {"wrong recording mode", false, false, false, 1, 0, 'A', diskSectorNotFound, 5},
        {"CRC error", false, false, false, 3, 1, 'A', diskDataError, 5},
        {"write-protected", true, true, false, 1, 1, 'A', diskWriteProtected, 5},
        {"empty drive", false, false, true, 1, 1, 'A', diskTimeout, 5},
        {"not in the table", false, false, false, 1, 1, 'Q', diskNotConfigured, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        powerOn();
        installTable(1, {{'A', 0, 0, 3}});
        auto spec = imdfix::uniformImage(imdfix::mfm250, 2, 2, 2, 9);
        spec.tracks[1].sectors[2].record = imdfix::dataError;  // cylinder 0 head 1 sector 3
        if (c.emptyDrive) pc::installDrive(0, 0, pc::DriveType::k720);
        else insert(0, 0, pc::DriveType::k720, spec, "outcome", c.readOnly);
        uint8_t* buffer = dataBuffer(512);
        ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
        clearLog();
        const uint16_t status = c.writing ? writeSectors(c.letter, 0, 1, 0, 1, c.R, 2, 1, c.mfm, buffer)
                                          : readSectors(c.letter, 0, 1, 0, 1, c.R, 2, 1, c.mfm, buffer);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(commandsWithOpcode(c.writing ? cmdWrite : cmdRead).size(), c.commands);
        // A reset between attempts, none after the last.
        EXPECT_EQ(resetPulses(), c.commands ? c.commands - 1 : 0);
    }
}

TEST(Driver, TheLastOfFiveAttemptsGivesTheStatus) {
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    auto spec = imdfix::uniformImage(imdfix::mfm250, 2, 2, 2, 9);
    // Sector 5 of cylinder 0, head 0 carries a CRC error; the read below asks for R = 5 there.
    spec.tracks[0].sectors[4].record = imdfix::dataError;
    insert(0, 0, pc::DriveType::k720, spec, "five");
    uint8_t* buffer = dataBuffer(512);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    // The controller left at the wrong rate: the first attempt finds no
    // address mark (4); the reset sets the rate, so the next ones reach the
    // sector and meet its CRC error.
    portOut(primary + auxRate, auxDriver500);
    clearLog();
    EXPECT_EQ(readSectors('A', 0, 0, 0, 0, 5, 2, 1, 1, buffer), diskDataError);
    EXPECT_EQ(commandsWithOpcode(cmdRead).size(), 5u);
    EXPECT_EQ(resetPulses(), 4u);
}

TEST(Driver, AFailedAttemptThenASuccessfulOneIsSuccess) {
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    const auto spec = fine(imdfix::uniformImage(imdfix::mfm250, 2, 2, 2, 9));
    insert(0, 0, pc::DriveType::k720, spec, "retry");
    uint8_t* buffer = dataBuffer(512 * 9);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    portOut(primary + auxRate, auxDriver500);
    clearLog();
    // The first attempt fails because the rate is wrong. The single reset restores the rate, and
    // the second attempt reads cylinder 1, head 0 (tracks[2]) whole.
    EXPECT_EQ(readSectors('A', 1, 0, 1, 0, 1, 2, 9, 1, buffer), 0);
    EXPECT_EQ(bytesOf(buffer, 512 * 9), trackData(spec.tracks[2], 0, 9));
    EXPECT_EQ(commandsWithOpcode(cmdRead).size(), 2u);
    EXPECT_EQ(resetPulses(), 1u);
    // The reset between them recalibrated and SPECIFY'd before the retry.
    EXPECT_EQ(commandsWithOpcode(cmdSpecify).size(), 1u);
    EXPECT_GE(commandsWithOpcode(cmdRecalibrate).size(), 1u);
}

// A controller on the secondary adapter that answers its reset with an
// interrupt whose SENSE INTERRUPT STATUS reports a seek end, not C0h.
struct OddController {
    // Set while a DOR write holds the reset low. The next write with reset released clears it and
    // raises the disk interrupt once.
    bool inReset = false;
    std::vector<uint8_t> result;

    static uint8_t read(void* device, uint16_t port) {
        auto& c = *static_cast<OddController*>(device);
        // Ports are matched on their low three bits, so this works for either base. RQM is always
        // set, and DIO and BUSY are added while result bytes remain, which tells the driver to
        // read them.
        if ((port & 7) == msr) return c.result.empty() ? msrRqm : msrRqm | msrDio | msrBusy;
        // Data reads pop the queued result one byte at a time; anything else reads 0xFF.
        if ((port & 7) == data && !c.result.empty()) {
            const uint8_t v = c.result.front();
            c.result.erase(c.result.begin());
            return v;
        }
        return 0xFF;
    }
    static void write(void* device, uint16_t port, uint8_t value) {
        auto& c = *static_cast<OddController*>(device);
        if ((port & 7) == dor) {
            if (!(value & dorNotReset)) c.inReset = true;
            else if (c.inReset) {
                c.inReset = false;
                pc::picRequest(hw::pic::diskIrq);
            }
        } else if ((port & 7) == data && value == cmdSenseInterrupt) {
            // Each SENSE INTERRUPT STATUS queues ST0 = seek end and cylinder 0, never the C0h a
            // completed reset reports.
            c.result = {st0SeekEnd, 0x00};
        }
    }
};

TEST(Driver, AResetThatDoesNotReportAReadyChangeFails) {
    struct Case {
        const char* what;
        bool odd;  // else: no controller answers at all
    };
    for (const Case& c : {Case{"SENSE gives 20h", true}, Case{"no controller", false}}) {
        SCOPED_TRACE(c.what);
        powerOn();
        installTable(1, {{'B', 0, 1, 4}});
        // The mapping keeps this pointer after the loop body ends, so the object is static. It is
        // reassigned on each case to drop the previous case's reset and result state.
        static OddController odd;
        odd = OddController{};
        // Unmapping the secondary adapter's ports leaves either the odd controller or nothing to
        // answer there.
        pc::unmapPorts(secondary + dor, secondary + dor);
        pc::unmapPorts(secondary + msr, secondary + ccr);
        pc::unmapPorts(secondary + auxRate, secondary + auxRate);
        if (c.odd) {
            pc::mapPorts(secondary + dor, secondary + dor, &odd, OddController::read, OddController::write);
            pc::mapPorts(secondary + msr, secondary + data, &odd, OddController::read, OddController::write);
        }
        EXPECT_EQ(startSession('B', 1, rateHigh, 0), diskTimeout);
        // The reset is also tried directly, with the drive selected and the interrupt hooked as a
        // session would do. The adapter is then released and the hook removed so later tests start
        // clean.
        ASSERT_NE(selectDrive('B'), nullptr);
        hookIrq();
        EXPECT_EQ(resetController(), diskTimeout);
        releaseAdapter();
        unhookIrq();
        // No SPECIFY after a failed reset.
        EXPECT_TRUE(commandsWithOpcode(cmdSpecify, secondary).empty());
    }
}

TEST(Driver, PollingIsCalibratedOncePerRun) {
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    // Zero stands for "not yet measured". The first selection measures, and later ones see a
    // nonzero value and keep it, which the planted 3 proves.
    pollUnit = 0;  // as a run starts
    ASSERT_NE(selectDrive('A'), nullptr);
    const uint16_t measured = pollUnit;
    EXPECT_GT(measured, 0);
    pollUnit = 3;  // a second measurement would overwrite this
    ASSERT_NE(selectDrive('a'), nullptr);
    // An unconfigured letter returns null and must not trigger a measurement either.
    EXPECT_EQ(selectDrive('Z'), nullptr);
    EXPECT_EQ(pollUnit, 3);
}

TEST(Driver, ASecondaryAdapterDriveLeavesThePrimarysBiosBytesAlone) {
    powerOn();
    installTable(1, {{'A', 0, 0, 4}, {'B', 1, 1, 4}});
    const auto spec = highDensity();
    insert(1, 1, pc::DriveType::k1440, spec, "b");
    // The BIOS data area bytes start at zero and must still be zero after work on the secondary
    // adapter.
    for (uint16_t place : {hw::bda::recalibrateStatus, hw::bda::motorStatus, hw::bda::motorOffCount}) pokeByte(0, place, 0x00);
    uint8_t* buffer = dataBuffer(18 * 512);

    ASSERT_EQ(startSession('B', 1, rateHigh, 0), 0);
    // tracks[5] is cylinder 2, head 1, read whole as 18 sectors. The write then puts two sectors
    // from R = 4 onto cylinder 2, head 0.
    ASSERT_EQ(readSectors('B', 2, 1, 2, 1, 1, 2, 18, 1, buffer), 0);
    EXPECT_EQ(bytesOf(buffer, 18 * 512), trackData(spec.tracks[5], 0, 18));
    ASSERT_EQ(writeSectors('B', 2, 0, 2, 0, 4, 2, 2, 1, buffer), 0);

    for (uint16_t place : {hw::bda::recalibrateStatus, hw::bda::motorStatus, hw::bda::motorOffCount})
        EXPECT_EQ(peekByte(0, place), 0) << std::hex << place;
    // The primary register only ever lost and got back its gate.
    for (uint8_t v : writesTo(primary + dor))
        EXPECT_TRUE(v == dorNotReset || v == (dorNotReset | dorGate)) << std::hex << int(v);
    EXPECT_EQ(pc::fdcDor(0), dorNotReset | dorGate);
    EXPECT_EQ(pc::fdcDor(1) & dorGate, 0) << "gate handed back";
    EXPECT_EQ(pc::fdcDor(1) & dorMotor(1), dorMotor(1)) << "unit 1 motor left on";
    // Bit 1 stands for unit 1, matching the motor bit the secondary DOR keeps on.
    EXPECT_EQ(secondaryMotors, 0x02);

    // The next primary selection finds the gating restored: no writes.
    clearLog();
    ASSERT_NE(selectDrive('A'), nullptr);
    EXPECT_TRUE(writesTo(primary + dor).empty());
    EXPECT_TRUE(writesTo(secondary + dor).empty());
}

TEST(Driver, SelectingADriveByLetter) {
    powerOn();
    // 'B' appears twice: the expected unit 1 shows that the first matching entry wins. A nonzero
    // adapter byte (0x80) selects the secondary base.
    installTable(1, {{'B', 1, 0, 4}, {'C', 2, 0, 2}, {'B', 3, 0, 4}, {'D', 0, 0x80, 3}});
    struct Case {
        char letter;
        int unit;  // -1: none
        uint16_t base;
    };
    const Case cases[] = {{'b', 1, primary}, {'B', 1, primary}, {'c', 2, primary},
                          {'D', 0, secondary}, {'A', -1, 0}, {'\xFF', -1, 0}};
    for (const Case& c : cases) {
        const DriveEntry* e = selectDrive(c.letter);
        releaseAdapter();
        if (c.unit < 0) {
            EXPECT_EQ(e, nullptr) << c.letter;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.letter;
        EXPECT_EQ(e->unit, c.unit) << c.letter;
        EXPECT_EQ(controllerBase, c.base) << c.letter;
    }
    EXPECT_FALSE(programUnconfigured());
    installTable(1, {{0xFF, 0xFF, 0xFF, 0xFF}, {'A', 0, 0, 4}});
    EXPECT_TRUE(programUnconfigured()) << "entry 0 empty, entry 1 set";
}

TEST(Driver, FormatTrackLaysTheGivenSectorsWithItsGap) {
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    insert(0, 0, pc::DriveType::k720, fine(imdfix::uniformImage(imdfix::mfm250, 2, 2, 2, 9)), "format");
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    const uint8_t order[] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    uint8_t* ids = dataBuffer(512);
    clearLog();
    // The arguments are letter, cylinder and head, then C and H for the IDs, the sector order, N,
    // count, MFM, the ID buffer and the fill byte. The command carries N 2, 9 sectors, gap 78 and
    // fill 0x5A, where 78 is formatGapLength's result for 6250, N 2, 9 sectors.
    ASSERT_EQ(formatTrack('A', 1, 1, 1, 1, order, 2, 9, 1, ids, 0x5A), 0);
    EXPECT_EQ(commandsWithOpcode(cmdFormat),
              (std::vector<std::vector<uint8_t>>{{cmdFormatTrack | flagMF, headUnit(1, 0), 2, 9, 78, 0x5A}}));
    uint8_t* buffer = dataBuffer(9 * 512);
    // Reading back all nine sectors in order shows that every sector was laid out with the fill
    // byte, whatever the interleave.
    ASSERT_EQ(readSectors('A', 1, 1, 1, 1, 1, 2, 9, 1, buffer), 0);
    EXPECT_EQ(bytesOf(buffer, 9 * 512), std::vector<uint8_t>(9 * 512, 0x5A));
}

TEST(Driver, FormatGapLength) {
    struct Case {
        uint16_t capacity;
        uint8_t N, count, gap;
    };
    // The inputs are capacity, size code and sector count. The first case is the track formatted
    // in FormatTrackLaysTheGivenSectorsWithItsGap, and the other cases cover a track that is too
    // full, a gap at or above 256 capped at 0xFF, FM, and 500 kbit/s.
    const Case cases[] = {
        {6250, 2, 9, 78},     // 9 x 512 MFM at 250 kbit/s
        {6250, 2, 12, 9},     // does not fit: g = 12
        {12500, 0, 1, 0xFF},  // a gap of 256 or more
        {3125, 0, 15, 6},     // 15 x 128 FM at 250 kbit/s: slack 129, g 8
        {10400, 2, 15, 82},   // 15 x 512 MFM on a 1.2M drive at 500 kbit/s
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatGapLength(c.capacity, c.N, c.count), c.gap) << c.capacity << " " << int(c.count);
}

}  // namespace
