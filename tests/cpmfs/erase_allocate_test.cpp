// Erasing files and the write path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "memory_diskette.h"

namespace {

// Consecutive block numbers starting at first; for example run(2, 16) is blocks 2 through 17.
std::vector<uint16_t> run(uint16_t first, int count) {
    std::vector<uint16_t> blocks;
    for (int i = 0; i < count; i++) blocks.push_back(uint16_t(first + i));
    return blocks;
}

class Erase : public testing::Test {
protected:
    MemoryDiskette disk{3, 0, 242, 63};
    void SetUp() override { useDiskette(disk); }
    void load() {
        testing::internal::CaptureStderr();
        loadDirectory();
        testing::internal::GetCapturedStderr();
    }
    // Captures stdout so the "Deleted" lines come back in out. The tests expect 1 when something
    // matched and 0 otherwise.
    int erase(const char* name, int user, std::string* out) {
        testing::internal::CaptureStdout();
        int result = deleteFiles(name, user, 1);
        *out = testing::internal::GetCapturedStdout();
        return result;
    }
};

// Three entries hold 16 + 16 + 8 = 40 blocks, all returned to the map. The test expects one
// directory write and one "Deleted" line per entry; OTHER keeps status 0.
TEST_F(Erase, AFileOfThreeEntries) {
    putEntry(disk, 0, 0, "BIG     DAT", 0, 128, run(2, 16));
    putEntry(disk, 1, 0, "OTHER   DAT", 0, 8, {50});
    putEntry(disk, 2, 0, "BIG     DAT", 1, 128, run(18, 16));
    putEntry(disk, 3, 0, "BIG     DAT", 2, 64, run(34, 8));
    load();
    uint16_t before = freeBlocks;
    disk.writes = 0;
    std::string out;
    // A lower-case name still matches, since the pattern is upper-cased.
    EXPECT_EQ(erase("big.dat", 0, &out), 1);
    EXPECT_EQ(out, "Deleted BIG.DAT\nDeleted BIG.DAT\nDeleted BIG.DAT\n");
    EXPECT_EQ(disk.writes, 3);
    EXPECT_EQ(freeBlocks, before + 40);
    for (int i : {0, 2, 3}) EXPECT_EQ(disk.entry(i)->status, freeSlot) << i;
    EXPECT_EQ(disk.entry(1)->status, 0);
    // Only the status byte changes.
    EXPECT_EQ(disk.entry(3)->EX, 2);
    EXPECT_EQ(disk.entry(3)->blocks[0], 34);
    for (uint16_t b = 2; b < 42; b++) EXPECT_EQ(allocationMap[b], mapFree) << b;
}

// User 3 removes only B. User -1 then removes A (user 0) and C (user 7, whose attribute bit is
// ignored and not printed). D does not match *.BAK and keeps status 7.
TEST_F(Erase, UserAreasAndAttributes) {
    putEntry(disk, 0, 0, "A       BAK", 0, 8, {2});
    putEntry(disk, 1, 3, "B       BAK", 0, 8, {3});
    putEntry(disk, 2, 7, "C       BA\xCB", 0, 8, {4});  // attribute bit on the type
    putEntry(disk, 3, 7, "D       TXT", 0, 8, {5});
    load();
    std::string out;
    EXPECT_EQ(erase("*.BAK", 3, &out), 1);
    EXPECT_EQ(out, "Deleted B.BAK\n");
    EXPECT_EQ(erase("*.BAK", -1, &out), 1);
    EXPECT_EQ(out, "Deleted A.BAK\nDeleted C.BAK\n");
    EXPECT_EQ(disk.entry(3)->status, 7);
}

TEST_F(Erase, NothingMatchingWritesNothing) {
    putEntry(disk, 0, 0, "A       TXT", 0, 8, {2});
    load();
    disk.writes = 0;
    std::string out;
    EXPECT_EQ(erase("B.TXT", 0, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(disk.writes, 0);
}

// Both entries belong to S2 1, yet only one "Deleted" line is expected, and the first entry is
// still freed.
TEST_F(Erase, LaterGroupsOfALargeFileAreErasedQuietly) {
    // S2 1 and EX 5: past the first 512 KB, no line of its own.
    putEntry(disk, 0, 0, "HUGE    DAT", 32 + 5, 8, {2});
    putEntry(disk, 1, 0, "HUGE    DAT", 32, 8, {3});  // EX 0 of S2 1
    load();
    std::string out;
    erase("HUGE.DAT", 0, &out);
    EXPECT_EQ(out, "Deleted HUGE.DAT\n");
    EXPECT_EQ(disk.entry(0)->status, freeSlot);
}

// Block 250 lies past DSM 242, so only block 2 goes back to the map: before + 1.
TEST_F(Erase, BlocksPastTheEndAreNotTouched) {
    putEntry(disk, 0, 0, "BAD     DAT", 0, 16, {2, 250});
    load();
    uint16_t before = freeBlocks;
    std::string out;
    erase("BAD.DAT", 0, &out);
    EXPECT_EQ(freeBlocks, before + 1);
}

// A holds 2 to 5 and B shares 3, so 6 is the lowest free block, and allocateBlock marks it
// mapAllocated. After B is erased, block 3 is free again although A still lists it.
TEST_F(Erase, AllocateTakesTheLowestFreeBlockAndFreedOnesAgain) {
    putEntry(disk, 0, 0, "A       DAT", 0, 32, run(2, 4));
    putEntry(disk, 1, 0, "B       DAT", 0, 8, {3});
    load();
    // B shares block 3 with A; erasing B frees it for the map.
    EXPECT_EQ(allocateBlock(), 6);
    EXPECT_EQ(allocationMap[6], mapAllocated);
    std::string out;
    erase("B.DAT", 0, &out);
    EXPECT_EQ(allocateBlock(), 3);
}

// DSM 9 gives ten blocks, and DRM 31 fits one 1024-byte directory block, so nine can be allocated.
// The tenth call returns 0 with a message and leaves freeBlocks at 0 rather than wrapping.
TEST(Allocate, AFullMapSaysSoAndReturnsZero) {
    MemoryDiskette disk(3, 0, 9, 31);
    useDiskette(disk);
    loadDirectory();
    for (int i = 0; i < 9; i++) EXPECT_NE(allocateBlock(), 0);
    EXPECT_EQ(freeBlocks, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocateBlock(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\aNo more space remaining on drive B:\n");
    EXPECT_EQ(freeBlocks, 0);
}

// The 0x55 fill exposes any field initEntry leaves unset. Extent 40 at 32 extents per S2 gives S2
// 1 and EX 8; the name is upper-cased and padded to 8 + 3.
TEST(InitEntry, ExtentSplitsIntoExAndS2) {
    MemoryDiskette disk(3, 0, 242, 63);
    useDiskette(disk);
    CpmDirEntry e;
    std::memset(&e, 0x55, sizeof e);
    initEntry("new.txt", 40, 5, &e);
    EXPECT_EQ(e.status, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.name), 11), "NEW     TXT");
    EXPECT_EQ(e.EX, 8);
    EXPECT_EQ(e.S2, 1);
    EXPECT_EQ(e.S1, 0);
    EXPECT_EQ(e.RC, 0);
    for (uint8_t b : e.blocks) EXPECT_EQ(b, 0);
}

// Slot 1 has been freed, so the new entry lands there in a single write, and its status carries
// user 2.
TEST_F(Erase, StoreNewEntryTakesTheFirstFreeSlot) {
    putEntry(disk, 0, 0, "A       DAT", 0, 8, {2});
    putEntry(disk, 1, 0, "B       DAT", 0, 8, {3});
    disk.entry(1)->status = freeSlot;
    load();
    CpmDirEntry e;
    initEntry("C.DAT", 0, 2, &e);
    disk.writes = 0;
    EXPECT_EQ(storeNewEntry(&e), 0);
    EXPECT_EQ(disk.writes, 1);
    EXPECT_EQ(disk.entry(1)->status, 2);
    EXPECT_EQ(disk.entry(1)->name[0], 'C');
}

// The caller goes on: a writer has to take back what it wrote.
TEST(StoreNewEntry, AFullDirectorySaysSoAndWritesNothing) {
    MemoryDiskette disk(3, 0, 242, 63);
    for (int i = 0; i < 64; i++) putEntry(disk, i, 0, "F       TXT", 0, 0, {});
    useDiskette(disk);
    CpmDirEntry e;
    initEntry("C.DAT", 0, 0, &e);
    testing::internal::CaptureStderr();
    // A full directory returns 1 and a message, and no write is made.
    EXPECT_EQ(storeNewEntry(&e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\aOut of directory space on drive B:\n");
    EXPECT_EQ(disk.writes, 0);
}

// Calls addBlockToEntry n times on a fresh entry; returns the entries
// stored on the way.
struct Growth {
    CpmDirEntry entry;
    std::vector<CpmDirEntry> stored;
};

// Loads the map, grows a new entry block by block, then copies every non-free directory entry. The
// live entry stays in g.entry and is not stored until it fills.
Growth grow(MemoryDiskette& disk, int calls) {
    useDiskette(disk);
    loadDirectory();
    Growth g;
    initEntry("GROW.DAT", 0, 0, &g.entry);
    for (int i = 0; i < calls; i++) EXPECT_NE(addBlockToEntry(&g.entry), 0);
    for (int i = 0; i <= disk.params.DRM; i++)
        if (disk.entry(i)->status != freeSlot) g.stored.push_back(*disk.entry(i));
    return g;
}

// EXM 0 with byte slots gives 16 blocks per entry. The 17th block stores the full entry (blocks 2
// to 17, RC 128) and restarts at EX 1 with block 18 and RC 8, one 1024-byte block being 8 records.
TEST(AddBlockToEntry, OneLogicalExtentAnEntry) {
    MemoryDiskette disk(3, 0, 242, 63);
    Growth g = grow(disk, 17);
    ASSERT_EQ(g.stored.size(), 1u);
    EXPECT_EQ(g.stored[0].EX, 0);
    EXPECT_EQ(g.stored[0].RC, 128);
    EXPECT_EQ(g.stored[0].blocks[0], 2);
    EXPECT_EQ(g.stored[0].blocks[15], 17);
    EXPECT_EQ(g.entry.EX, 1);
    EXPECT_EQ(g.entry.RC, 8);
    EXPECT_EQ(g.entry.blocks[0], 18);
    EXPECT_EQ(g.entry.blocks[1], 0);
}

// 2048-byte blocks and EXM 1 put two logical extents in one entry. Eight blocks fill EX 0 to RC
// 128, and the ninth moves to EX 1 with RC 16. At 17 blocks the stored entry ends at EX 1, RC 128.
TEST(AddBlockToEntry, TwoLogicalExtentsAnEntry) {
    MemoryDiskette disk(4, 1, 200, 63);
    Growth eight = grow(disk, 8);
    EXPECT_EQ(eight.entry.EX, 0);
    EXPECT_EQ(eight.entry.RC, 128);

    MemoryDiskette disk9(4, 1, 200, 63);
    Growth nine = grow(disk9, 9);
    EXPECT_EQ(nine.entry.EX, 1);
    EXPECT_EQ(nine.entry.RC, 16);

    MemoryDiskette disk17(4, 1, 200, 63);
    Growth g = grow(disk17, 17);
    ASSERT_EQ(g.stored.size(), 1u);
    EXPECT_EQ(g.stored[0].EX, 1);
    EXPECT_EQ(g.stored[0].RC, 128);
    EXPECT_EQ(g.entry.EX, 2);
    EXPECT_EQ(g.entry.RC, 16);
}

// DSM 400 needs 16-bit slots, 8 to an entry. Blocks 2 to 9 fill it, the last at bytes 14 and 15,
// and block 10 opens the live entry.
TEST(AddBlockToEntry, SixteenBitSlots) {
    MemoryDiskette disk(4, 0, 400, 127);  // 2048-byte blocks, 8 slots
    Growth g = grow(disk, 9);
    ASSERT_EQ(g.stored.size(), 1u);
    EXPECT_EQ(g.stored[0].blocks[0], 2);
    EXPECT_EQ(g.stored[0].blocks[1], 0);  // high byte of block 2
    EXPECT_EQ(g.stored[0].blocks[14], 9);
    EXPECT_EQ(g.entry.blocks[0], 10);
    EXPECT_EQ(g.entry.blocks[1], 0);
}

// Extent 31 is full (16 slots, RC 128), so the next block starts extent 32, which is S2 1 and EX
// 0.
TEST(AddBlockToEntry, ExtentCarriesIntoS2) {
    MemoryDiskette disk(3, 0, 242, 63);
    useDiskette(disk);
    loadDirectory();
    CpmDirEntry e;
    initEntry("GROW.DAT", 31, 0, &e);
    for (int slot = 0; slot < 16; slot++) e.blocks[slot] = uint8_t(100 + slot);
    e.RC = 128;
    EXPECT_NE(addBlockToEntry(&e), 0);
    EXPECT_EQ(e.EX, 0);
    EXPECT_EQ(e.S2, 1);
}

// Nine blocks use up the diskette (9 * 8 = 72 records). The failed tenth call leaves RC at 72 and
// slot 9 at zero.
TEST(AddBlockToEntry, NoSpaceLeavesTheEntryAsItWas) {
    MemoryDiskette disk(3, 0, 9, 31);
    useDiskette(disk);
    loadDirectory();
    CpmDirEntry e;
    initEntry("GROW.DAT", 0, 0, &e);
    for (int i = 0; i < 9; i++) addBlockToEntry(&e);
    testing::internal::CaptureStderr();
    EXPECT_EQ(addBlockToEntry(&e), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.RC, 72);
    EXPECT_EQ(e.blocks[9], 0);
}

}  // namespace
