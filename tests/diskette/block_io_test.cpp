// Blocks through blockBuffer, drive sessions and the DOS services around
// them, on the PC's controller model.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos.h"
#include "fdc.h"
#include "cpm_peer.h"
#include "format_fixture.h"
#include "pc_fixture.h"
#include "pc_hardware.h"

using namespace dtest;

namespace {

// Opcodes for filtering the port log by command.
constexpr uint8_t cmdRead = hw::fdc::cmdReadData, cmdWrite = hw::fdc::cmdWriteData;

// 720K drive A: holding a 9 x 512 MFM diskette of cylinders 0-2 and 79.
struct BlockMachine {
    // Kept so tests can work out the expected bytes from the track contents.
    imdfix::ImageSpec spec;

    explicit BlockMachine(imdfix::ImageSpec s = imdfix::uniformImage(imdfix::mfm250, 3, 2, 2, 9))
        : spec(std::move(s)) {
        spec.tracks.push_back(imdfix::uniformTrack(imdfix::mfm250, 79, 0, 2, 9));
        powerOn();
        installTable(1, {{'A', 0, 0, 3}});
        insert(0, 0, pc::DriveType::k720, spec, "blocks");
        currentDrive = 'A';
    }
    // Indexes tracks as two heads per cylinder in order from cylinder 0, matching the uniform
    // cylinders built first.
    const imdfix::TrackSpec& track(unsigned cylinder, unsigned head) const { return spec.tracks[cylinder * 2 + head]; }
};

// Concatenates the parts in order; the tests use it to build expected data one sector at a time.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every block of a diskette that cpmtools made and libdsk turned into an
// image reads as the same bytes as cpmtools' own raw image: a 360K format in
// a 1.2M drive, double stepping as the tools ask for few cylinders.
TEST(BlockIo, EveryBlockOfAPeerMadeDisketteReadsAsThePeerWroteIt) {
    const std::string dir = kvtest::testFolder();
    kvtest::CpmDisk cpm = kvtest::cpmDisk360("kvdk360");
    std::vector<uint8_t> text(40000);
    // Mixing i / 512 into the pattern makes sectors differ from each other, so a sector read from
    // the wrong place shows up.
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7 + i / 512);
    cpm.files.push_back({"0:DATA.BIN", text});
    cpm.files.push_back({"3:NOTE.TXT", std::vector<uint8_t>(700, 'n')});
    std::string log;
    const std::string imd = kvtest::makeCpmImd(dir, cpm, &log);
    // An empty path means building the image failed; the log says why.
    ASSERT_FALSE(imd.empty()) << log;
    const auto raw = imdfix::readFile(dir + "/disk.raw");

    powerOn();
    installTable(1, {{'A', 0, 0, 2}});
    pc::installDrive(0, 0, pc::DriveType::k1200);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, imd, true, &error)) << error;
    TestFormat f(9, 2, 40, 512, 4, orderSides);
    // The nine reserved sectors make block b start at logical sector 9 + 4b, which is the raw
    // offset the loop compares against.
    f.params.offset = 9;  // one reserved track
    f.use();
    currentDrive = 'A';
    blockBuffer = dataBuffer(2048);
    ASSERT_EQ(startSession('A', 1, rateLow, 1), 0);
    // There are 720 sectors in all (9 x 2 x 40). (720 - 9) / 4 gives 177 whole blocks; the partial
    // tail is skipped.
    for (uint16_t block = 0; block < (720 - 9) / 4; ++block) {
        readBlock(block);
        const auto from = raw.begin() + (9 + block * 4) * 512;
        ASSERT_TRUE(std::equal(blockBuffer, blockBuffer + 2048, from)) << "block " << block;
    }
    EXPECT_EQ(endSession('A', 0), 0);
}

TEST(BlockIo, TheBufferedBlockCostsNoControllerAccess) {
    BlockMachine m;
    TestFormat f(9, 2, 80, 512, 4);  // 2 KB blocks, 4 sectors
    // Skipping 18 sectors puts block 0 at the first four sectors of cylinder 2, head 0, as the
    // expected data shows.
    f.params.offset = 18;            // OFS 2
    f.use();
    blockBuffer = dataBuffer(2048);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    clearLog();
    readBlock(0);
    EXPECT_EQ(bufferedBlock, 0);
    EXPECT_EQ(bytesOf(blockBuffer, 2048), trackData(m.track(2, 0), 0, 4));
    EXPECT_EQ(commandsWithOpcode(cmdRead).size(), 1u);
    clearLog();
    // The second read of block 0 is served from the buffer because bufferedBlock still holds 0.
    readBlock(0);
    EXPECT_TRUE(portLog.empty()) << portLog.size() << " port accesses";
}

TEST(BlockIo, OneCommandPerRunOfConsecutiveSectorsOnATrack) {
    struct Case {
        const char* what;
        uint8_t order;
        std::vector<uint8_t> list;  // side 1 and side 2 alike
        uint16_t block;
        std::vector<std::vector<uint8_t>> commands;  // C, H, R, EOT of each
    };
    const std::vector<uint8_t> sequential{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> interleaved{1, 3, 5, 7, 9, 2, 4, 6, 8};
    // With four sectors per block, block 1 is logical sectors 4-7 and block 2 is sectors 8-11.
    // Sequentially, block 2 is R 9 and then R 1-3 of the next track, which is cylinder 1 under
    // cylinder order and head 1 under side order. The interleaved list maps sectors 4-7 to R 9, 2,
    // 4 and 6; none of these follow each other, so four commands are sent.
    const Case cases[] = {
        {"inside one track", orderCylinders, sequential, 1, {{0, 0, 5, 8}}},
        {"over two cylinders", orderCylinders, sequential, 2, {{0, 0, 9, 9}, {1, 0, 1, 3}}},
        {"over two sides", orderSides, sequential, 2, {{0, 0, 9, 9}, {0, 1, 1, 3}}},
        {"non-sequential list", orderCylinders, interleaved, 1, {{0, 0, 9, 9}, {0, 0, 2, 2}, {0, 0, 4, 4}, {0, 0, 6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockMachine m;
        TestFormat f(9, 2, 80, 512, 4, c.order);
        f.setLists(c.list, c.list);
        f.use();
        blockBuffer = dataBuffer(2048);
        ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
        clearLog();
        readBlock(c.block);
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint8_t> expected;
        // Each command's bytes 2, 3, 4 and 6 are C, H, R and EOT. The expected data follows each R
        // through the track's physical order, so it does not depend on how the image lays out its
        // sectors.
        for (const auto& cmd : commandsWithOpcode(cmdRead)) {
            sent.push_back({cmd[2], cmd[3], cmd[4], cmd[6]});
            const auto& t = m.track(cmd[2], cmd[3]);
            for (unsigned r = cmd[4]; r <= cmd[6]; ++r) {
                for (unsigned i = 0; i < 9; ++i)
                    if (t.sectors[i].r == r) expected = join({expected, trackData(t, i, 1)});
            }
        }
        EXPECT_EQ(sent, c.commands);
        EXPECT_EQ(bytesOf(blockBuffer, 2048), expected);
    }
}

TEST(BlockIo, ComplementKeepsPlainDataInMemoryAndInvertedDataOnTheMedium) {
    BlockMachine m;
    TestFormat f(9, 2, 80, 512, 3);  // 1 KB blocks
    f.format.complement = 1;
    f.use();
    blockBuffer = dataBuffer(1024);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);

    std::vector<uint8_t> plain(1024);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 + 1);
    std::copy(plain.begin(), plain.end(), blockBuffer);
    clearLog();
    writeBlock(3);  // logical sectors 6 and 7: cylinder 0 head 0, R 7 and 8
    EXPECT_EQ(bytesOf(blockBuffer, 1024), plain);
    EXPECT_EQ(bufferedBlock, 3);
    // One write command covers R 7 through EOT 8, with N 2 for 512-byte sectors.
    EXPECT_EQ(commandsWithOpcode(cmdWrite),
              (std::vector<std::vector<uint8_t>>{{hw::fdc::cmdWriteData | hw::fdc::flagMF, 0, 0, 0, 7, 2, 8, 4, 0xFF}}));

    uint8_t* raw = dataBuffer(1024);
    // readSectors bypasses the block layer, so it sees the bytes as stored: inverted.
    ASSERT_EQ(readSectors('A', 0, 0, 0, 0, 7, 2, 2, 1, raw), 0);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(raw[i], uint8_t(~plain[i])) << i;

    // Read back through the block layer: plain again.
    std::fill(blockBuffer, blockBuffer + 1024, 0);
    // Marking no block as buffered forces a real read, so the complement is undone by the read
    // path rather than the buffer.
    bufferedBlock = 0xFFFF;
    readBlock(3);
    EXPECT_EQ(bytesOf(blockBuffer, 1024), plain);
}

TEST(BlockIo, AWrittenBlockReachesTheImageByTheEndOfTheSession) {
    std::vector<uint8_t> before;
    std::string path;
    {
        BlockMachine m;
        path = imagePath("blocks");
        before = imdfix::readFile(path);
        TestFormat f(9, 2, 80, 512, 3);
        f.use();
        blockBuffer = dataBuffer(1024);
        ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
        std::fill(blockBuffer, blockBuffer + 1024, 0x3C);
        writeBlock(10);  // logical sectors 20, 21: cylinder 2 head 0, R 3 and 4
        // The written sectors stay in the model until the session ends; only endSession saves the
        // image file.
        EXPECT_EQ(imdfix::readFile(path), before) << "saved before the session ends";
        ASSERT_EQ(endSession('A', 0), 0);
        EXPECT_NE(imdfix::readFile(path), before);
    }
    // A fresh machine reads the written sectors from the saved image.
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    pc::installDrive(0, 0, pc::DriveType::k720);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, path, false, &error)) << error;
    uint8_t* buffer = dataBuffer(1024);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    // Cylinder 2, head 0, R 3 through 4 match logical sectors 20 and 21 of block 10.
    ASSERT_EQ(readSectors('A', 2, 0, 2, 0, 3, 2, 2, 1, buffer), 0);
    EXPECT_EQ(bytesOf(buffer, 1024), std::vector<uint8_t>(1024, 0x3C));
}

TEST(BlockIo, StartingASessionSetsTheMotors) {
    for (uint16_t keepMotors : {0x0001, 0x0100}) {  // only the low byte counts
        SCOPED_TRACE(keepMotors);
        BlockMachine m;
        pokeByte(0, hw::bda::motorStatus, 0);
        EXPECT_EQ(startSession('A', keepMotors, rateLow, 0), 0);
        if (keepMotors & 0xFF) {
            EXPECT_EQ(peekByte(0, hw::bda::motorStatus) & hw::bda::motorUnitBits, 0x01);
            EXPECT_EQ(pc::fdcDor(0), hw::fdc::dorMotor(0) | hw::fdc::dorNotReset | hw::fdc::dorGate);
        } else {
            EXPECT_EQ(peekByte(0, hw::bda::motorStatus), 0);
            EXPECT_EQ(pc::fdcDor(0), hw::fdc::dorNotReset | hw::fdc::dorGate);
            EXPECT_EQ(dorPrimary, hw::fdc::dorNotReset | hw::fdc::dorGate);
        }
        // Starting a session also recalibrates the drive.
        EXPECT_EQ(peekByte(0, hw::bda::recalibrateStatus) & 0x01, 0x01) << "recalibrated";
        // The disk interrupt vector is back to the BIOS's once startSession returns.
        EXPECT_EQ(getVector(hw::vec::disk), savedIrqVector) << "the BIOS's vector back";
    }
    // Drive Q is not in the installed table, so both calls refuse it.
    EXPECT_EQ(startSession('Q', 1, rateLow, 0), diskNotConfigured);
    EXPECT_EQ(endSession('Q', 0), diskNotConfigured);
}

TEST(BlockIo, EndingASessionHandsTheBiosItsState) {
    struct Case {
        const char* what;
        uint8_t machineClass;
        uint16_t keepMotors;
    };
    const Case cases[] = {{"AT, motors off", 1, 0}, {"AT, motors kept", 1, 1}, {"XT, motors off", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        powerOn();
        installTable(c.machineClass, {{'A', 0, 0, 4}, {'B', 1, 1, 4}});
        pc::installDrive(0, 0, pc::DriveType::k1440);
        pc::installDrive(1, 1, pc::DriveType::k1440);
        ASSERT_EQ(startSession('B', 1, rateHigh, 0), 0);
        ASSERT_EQ(startSession('A', 1, rateHigh, 0), 0);
        pokeByte(0, hw::bda::lastDataRate, 0x50);  // BIOS last rate 300 kbit/s, bit 4 set
        pokeByte(0, hw::bda::mediaState0, 0x97);
        pokeByte(0, hw::bda::mediaState1, 0x15);
        portOut(hw::pic::mask, portIn(hw::pic::mask) | hw::pic::diskIrqBit);
        clearLog();

        EXPECT_EQ(endSession('A', c.keepMotors), 0);
        // IRQ 6 comes out unmasked even though it was masked before the call.
        EXPECT_EQ(portIn(hw::pic::mask) & hw::pic::diskIrqBit, 0) << "IRQ 6 unmasked";
        if (c.keepMotors) {
            EXPECT_EQ(peekByte(0, hw::bda::motorStatus) & hw::bda::motorUnitBits, 0x01);
            EXPECT_EQ(pc::fdcDor(1) & hw::fdc::dorMotor(1), hw::fdc::dorMotor(1));
            // With motors kept, drive B's motor on the second controller stays on as well.
            EXPECT_EQ(secondaryMotors, 0x02);
        } else {
            EXPECT_EQ(peekByte(0, hw::bda::motorStatus), 0);
            EXPECT_EQ(peekByte(0, hw::bda::motorOffCount), 0);
            EXPECT_EQ(pc::fdcDor(0), hw::fdc::dorNotReset | hw::fdc::dorGate);
            EXPECT_EQ(pc::fdcDor(1), hw::fdc::dorNotReset);
            EXPECT_EQ(secondaryMotors, 0);
        }
        if (c.machineClass) {
            // On an AT, the BIOS's last rate is written back to the CCR once, and bit 4 is cleared
            // in each BDA byte: 0x50 becomes 0x40, 0x97 becomes 0x87 and 0x15 becomes 0x05. The XT
            // case leaves all of these untouched.
            EXPECT_EQ(writesTo(hw::fdc::primaryBase + hw::fdc::ccr), std::vector<uint8_t>{hw::fdc::rate300});
            EXPECT_EQ(peekByte(0, hw::bda::lastDataRate), 0x40);
            EXPECT_EQ(peekByte(0, hw::bda::mediaState0), 0x87);
            EXPECT_EQ(peekByte(0, hw::bda::mediaState1), 0x05);
        } else {
            EXPECT_TRUE(writesTo(hw::fdc::primaryBase + hw::fdc::ccr).empty());
            EXPECT_EQ(peekByte(0, hw::bda::lastDataRate), 0x50);
        }
    }
}

TEST(BlockIo, DmaBoundaryOfTheBufferPhysicalAddress) {
    powerOn();
    // The data segment's first 64 KB boundary, as an offset inside it.
    const uint32_t base = uint32_t(dataSegment()) * 16;
    // For example, a base of 0x12340 has low word 0x2340, so the boundary offset is 0xDCC0, the
    // offset whose physical address is 0x20000.
    const uint16_t boundary = uint16_t(0x10000 - (base & 0xFFFF));
    struct Case {
        int32_t start;  // relative to the boundary
        uint32_t length;
        int crosses;
    };
    const Case cases[] = {
        {-1024, 1024, -1},  // last byte at xFFFF: counts as crossing
        {-1025, 1024, 0},
        {-512, 1024, -1},
        {0, 1024, 0},        // starts on the boundary
        {-4096, 4096, -1},
        {-4097, 4096, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* p = farPointer(dataSegment(), uint16_t(boundary + c.start));
        // The result is -1 when the transfer touches the next 64 KB boundary and 0 otherwise, as
        // the cases list.
        EXPECT_EQ(crossesDmaBoundary(p, c.length), c.crosses) << c.start << " " << c.length;
    }
}

TEST(BlockIo, DriveOfAPath) {
    powerOn();
    pc::resetDosDrives();
    const char current = char('A' + dosCurrentDrive());
    // Only a leading letter and colon name a drive, in either case. An empty path, or one starting
    // with a backslash, gives the current drive.
    const std::pair<const char*, char> cases[] = {
        {"a:FILE.TXT", 'A'}, {"B:", 'B'}, {"z:\\x", 'Z'}, {"FILE.TXT", current}, {"", current}, {"\\A:", current},
    };
    for (auto [path, letter] : cases) EXPECT_EQ(driveOfPath(path), letter) << '"' << path << '"';
}

TEST(BlockIo, FarMemoryTakenCopiedAndGivenBack) {
    powerOn();
    pc::resetDosMemory();
    const uint32_t largest = largestFreeBlock();
    ASSERT_GT(largest, 200000u);
    // One paragraph more than the largest free block cannot be had, so the call returns 0.
    EXPECT_EQ(allocParagraphs(largest + 16), 0) << "more than DOS has";

    const uint16_t segment = allocParagraphs(150001);
    ASSERT_NE(segment, 0);
    // The request is rounded up to whole paragraphs: 150001 bytes take 9376 paragraphs, which is
    // 150016 bytes.
    EXPECT_EQ(largestFreeBlock(), largest - 150016);
    std::vector<uint8_t> data(3000), back(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    // These positions lie past 64 KB into the block, and the last copy ends at byte 150001,
    // exactly where the allocation ends.
    for (uint32_t position : {0u, 70001u, 147001u}) {
        copyToFar(segment, data.data(), position, uint16_t(data.size()));
        copyFromFar(segment, back.data(), position, uint16_t(back.size()));
        EXPECT_EQ(back, data) << position;
        // The bytes land where segment:0 plus position is.
        EXPECT_EQ(*farPointer(uint16_t(segment + position / 16), uint16_t(position % 16 + 5)), data[5]);
    }
    EXPECT_EQ(freeParagraphs(segment), 0);
    // The first free returns 0, and freeing the same segment again gives -1.
    EXPECT_EQ(freeParagraphs(segment), -1) << "freed twice";
    EXPECT_EQ(largestFreeBlock(), largest);
}

}  // namespace
