// The directory scan, the allocation map and the free space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "memory_diskette.h"

namespace {

// 1024-byte blocks, 64 entries in blocks 0 and 1, 243 blocks.
class Directory : public testing::Test {
protected:
    // Each test gets a fresh diskette, and SetUp makes it the current one before any directory
    // call.
    MemoryDiskette disk{3, 0, 242, 63};
    void SetUp() override { useDiskette(disk); }

    // Returns whatever loadDirectory wrote to stderr, so an empty string means the scan raised no
    // warning.
    std::string load() {
        testing::internal::CaptureStderr();
        loadDirectory();
        return testing::internal::GetCapturedStderr();
    }
};

// 243 blocks less the two directory blocks leaves 241 free; with 1024-byte blocks freeKilobytes
// comes out equal to the block count.
TEST_F(Directory, EmptyDirectoryReservesTheDirectoryBlocks) {
    EXPECT_EQ(load(), "");
    EXPECT_EQ(freeBlocks, 241);
    EXPECT_EQ(allocationMap[0], mapReserved);
    EXPECT_EQ(allocationMap[1], mapReserved);
    EXPECT_EQ(allocationMap[2], mapFree);
    EXPECT_EQ(freeKilobytes(), 241);
}

// Statuses 0 and 5 are treated as user numbers and mark their blocks; 0x20, 0x21 and 0xE5 mark
// none. Blocks 2, 3, 4 and 5 are taken, so 241 - 4 = 237 stay free. The map stores the owning
// entry's index plus one: entry 0 marks 1 and entry 1 marks 2.
TEST_F(Directory, FileEntriesMarkTheirBlocksOthersDoNot) {
    putEntry(disk, 0, 0, "A       TXT", 0, 24, {2, 3, 4});
    putEntry(disk, 1, 5, "B       TXT", 0, 8, {5});
    putEntry(disk, 2, 0x20, "LABEL      ", 0, 0, {6});  // not a file entry
    putEntry(disk, 3, 0x21, "STAMPS     ", 0, 0, {7});
    putEntry(disk, 4, 0xE5, "GONE    TXT", 0, 8, {8});
    EXPECT_EQ(load(), "");
    EXPECT_EQ(freeBlocks, 241 - 4);
    EXPECT_EQ(allocationMap[2], 1);
    EXPECT_EQ(allocationMap[5], 2);
    for (int b : {6, 7, 8}) EXPECT_EQ(allocationMap[b], mapFree) << b;
}

// A and B both claim 10 and 11, and C shares 11 and adds 12. That is three distinct blocks (241 -
// 3 = 238), and the several clashes yield a single warning line.
TEST_F(Directory, SharedBlocksWarnOnceAndCountOnce) {
    putEntry(disk, 0, 0, "A       TXT", 0, 16, {10, 11});
    putEntry(disk, 1, 0, "B       TXT", 0, 16, {10, 11});
    putEntry(disk, 2, 3, "C       TXT", 0, 16, {11, 12});
    EXPECT_EQ(load(), " * WARNING! * Two files found to use same diskette block\n");
    EXPECT_EQ(freeBlocks, 241 - 3);
}

// Block 1 is already reserved for the directory, so naming it counts as a clash and the free count
// stays at 241.
TEST_F(Directory, AnEntryNamingADirectoryBlockWarns) {
    putEntry(disk, 0, 0, "A       TXT", 0, 8, {1});
    EXPECT_EQ(load(), " * WARNING! * Two files found to use same diskette block\n");
    EXPECT_EQ(freeBlocks, 241);
}

// 243 and 250 lie past DSM 242, so only block 2 is counted (241 - 1 = 240), with one warning for
// both.
TEST_F(Directory, BlocksPastTheEndAreLeftOutOfTheMap) {
    putEntry(disk, 0, 0, "A       TXT", 0, 24, {2, 243, 250});
    EXPECT_EQ(load(), " * WARNING! * Directory names blocks beyond the end of the diskette\n");
    EXPECT_EQ(freeBlocks, 240);
}

// AL0 and AL1 set every directory bit, for 16 blocks, on a diskette of ten. All ten become
// reserved and free ends at exactly 0, with no wrap below zero.
TEST(DirectoryMap, DirectoryBitsPastDsmReserveNothing) {
    MemoryDiskette disk(3, 0, 9, 15);  // ten blocks
    disk.params.AL0 = 0xFF;
    disk.params.AL1 = 0xFF;
    useDiskette(disk);
    loadDirectory();
    EXPECT_EQ(freeBlocks, 0);
}

// With DSM 255, slots are single bytes: 2, 1 and 3 name blocks 2, 1 and 3, and block 1 is a
// directory block, so 256 - 2 - 2 = 252. With DSM 256, slots are little-endian pairs: 0x0102 = 258
// lies past the end and 3 is used, so 257 - 2 - 1 = 254.
TEST(DirectoryMap, SixteenBitSlotsAboveDsm255) {
    const struct {
        uint16_t dsm;
        uint16_t freeAfter;
    } cases[] = {{255, 256 - 2 - 2}, {256, 257 - 2 - 1}};
    for (const auto& c : cases) {
        MemoryDiskette disk(3, 0, c.dsm, 63);
        useDiskette(disk);
        // The same bytes read as slots 2, 1 (a directory block), 3 (8-bit)
        // or as 258 (past the end) and 3 (16-bit).
        CpmDirEntry* e = disk.entry(0);
        // Status 0 makes the entry a user-0 file.
        e->status = 0;
        uint8_t bytes[4] = {2, 1, 3, 0};
        std::copy(bytes, bytes + 4, e->blocks);
        // The remaining slots are zeroed so that only the first four bytes name anything.
        for (int i = 4; i < 16; i++) e->blocks[i] = 0;
        testing::internal::CaptureStderr();
        loadDirectory();
        // The clash and past-the-end warnings are discarded; only the count is checked.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(freeBlocks, c.freeAfter) << c.dsm;
    }
}

// DRM 511 gives 512 entries and DSM 600 gives 16-bit slots. Entry index 255 plus one no longer
// fits a byte, yet block 300 must still not read as mapFree.
TEST_F(Directory, EntryAt255StillMarksItsBlockUsed) {
    MemoryDiskette big(3, 0, 600, 511);
    useDiskette(big);
    putEntry(big, 255, 0, "X       TXT", 0, 8, {300});
    loadDirectory();
    EXPECT_NE(allocationMap[300], mapFree);
}

// Each case expects free << (BSH - 3): 100 blocks of 2048 bytes give 200 KB, BSH 3 gives one KB a
// block, and 10 blocks of 4096 bytes give 40 KB.
TEST(FreeKilobytes, ScalesByBlockSize) {
    const struct {
        uint8_t bsh;
        uint16_t freeCount;
        uint16_t kilobytes;
    } cases[] = {{4, 100, 200}, {3, 171, 171}, {5, 10, 40}};
    for (const auto& c : cases) {
        MemoryDiskette disk(c.bsh, 1, 200, 63);
        useDiskette(disk);
        // Setting freeBlocks directly, without loadDirectory, isolates the scaling from the scan.
        freeBlocks = c.freeCount;
        EXPECT_EQ(freeKilobytes(), c.kilobytes);
    }
}

// true restarts at entry 0, false continues past the last hit. Entry 40 lies in the second
// 32-entry directory block, and scanPosition reports its index. Once the scan is exhausted it
// keeps returning nullptr until it is restarted.
TEST_F(Directory, FindEntryScansOnAndRestarts) {
    putEntry(disk, 0, 0, "A       TXT", 0, 8, {2});
    putEntry(disk, 40, 0, "B       TXT", 0, 8, {3});  // in the second directory block
    MatchPattern all = buildMatchPattern("*.TXT");
    CpmDirEntry* e = findEntry(true, all.data(), 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name[0], 'A');
    e = findEntry(false, all.data(), 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name[0], 'B');
    EXPECT_EQ(scanPosition(), 40);
    EXPECT_EQ(findEntry(false, all.data(), 0, 0), nullptr);
    EXPECT_EQ(findEntry(false, all.data(), 0, 0), nullptr);
    e = findEntry(true, all.data(), 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name[0], 'A');
}

// An empty directory matches nothing, and scanning all 64 entries must read each of the two
// directory blocks exactly once.
TEST_F(Directory, SequentialScanReadsEachDirectoryBlockOnce) {
    MatchPattern all = buildMatchPattern("*.*");
    EXPECT_EQ(findEntry(true, all.data(), -1, -1), nullptr);
    EXPECT_EQ(disk.reads, 2);
}

// A null pattern asks for a free slot: none exists while all 64 are used. After slot 17 is marked
// 0xE5 and the diskette is selected again, slot 17 is found.
TEST_F(Directory, FreeSlotsAndAFullDirectory) {
    for (int i = 0; i < 64; i++) putEntry(disk, i, 0, "F       TXT", 0, 0, {});
    EXPECT_EQ(findEntry(true, nullptr, 0, 0), nullptr);
    disk.entry(17)->status = 0xE5;
    useDiskette(disk);
    ASSERT_NE(findEntry(true, nullptr, 0, 0), nullptr);
    EXPECT_EQ(scanPosition(), 17);
}

// A listing gathers the entries of each file wherever they stand: the name
// (attribute bits included) of its first entry, the length of its last
// extent; a file seen only by a later extent is no file.
TEST_F(Directory, ListingGathersEachFileFromItsEntries) {
    // Entry 0 is extent 2 with RC 64 and entry 4 is extent 1, so user 0's BIG totals 2 * 128 + 64
    // = 320 records. Entry 1 is a separate file under user 3, and LOST has no extent 0, so it is
    // left out.
    std::string big = "BIG     DAT";
    std::string bigFirst = big;
    // Sets the high bit of the second type byte; that bit must survive into the listed name.
    bigFirst[9] = char(uint8_t(bigFirst[9]) | 0x80);  // system file
    putEntry(disk, 0, 0, big.c_str(), 2, 64, {20});
    putEntry(disk, 1, 3, big.c_str(), 0, 5, {30});
    putEntry(disk, 2, 0, bigFirst.c_str(), 0, 128, {21});
    putEntry(disk, 3, 0, "LOST    DAT", 1, 9, {22});
    putEntry(disk, 4, 0, big.c_str(), 1, 128, {23});
    putEntry(disk, 5, 0, "A       TXT", 0, 7, {24});
    EXPECT_EQ(load(), "");
    // One row for every possible entry, DRM + 1 = 64, so the table cannot overflow.
    std::vector<ListedFile> table(disk.params.DRM + 1u);
    const int count = listFiles(buildMatchPattern("*.*"), -1, table.data());
    struct Row {
        int user;
        std::string name;
        uint32_t records;
    };
    // A.TXT comes first although its entry stands last.
    const Row expected[] = {{0, "A       TXT", 7}, {0, bigFirst, 2 * 128 + 64}, {3, big, 5}};
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(table[i].user, expected[i].user) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(table[i].nameAndType), 11), expected[i].name) << i;
        EXPECT_EQ(table[i].records, expected[i].records) << i;
    }
}

}  // namespace
