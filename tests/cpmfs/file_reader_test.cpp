// The reading rules: blocks and records of each entry, extent order, holes,
// the end of a file and the scan position between files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "memory_diskette.h"

namespace {

// What the reader delivered: one line per point, data as "block:bytes".
std::vector<std::string> events;

// Logs the entry's displayed name.
int onStart(const CpmDirEntry* e) {
    char name[13];
    formatEntryName(e->name, name);
    events.push_back(std::string("start ") + name);
    return 0;
}
int onData(uint16_t bytes) {
    // Every data byte of block b is b, so the block read shows in the data.
    events.push_back("data " + std::to_string(blockBuffer[0]) + ":" + std::to_string(bytes));
    return 0;
}
// Logs the records that finish a partly filled block and the whole blocks that are missing, as
// "records+blocks".
int onHole(uint16_t partRecords, uint16_t missingBlocks) {
    events.push_back("hole " + std::to_string(partRecords) + "+" + std::to_string(missingBlocks));
    return 0;
}
int onEnd() {
    events.push_back("end");
    return 0;
}
// The four callbacks in FileReader's order; all return 0.
const FileReader recorder{onStart, onData, onHole, onEnd};

// Sets every byte of block b to b, from the first block after the directory up to DSM, so
// blockBuffer[0] names the block just read.
void fillBlocks(MemoryDiskette& d) {
    for (uint32_t b = 2; b <= d.params.DSM; b++)
        std::fill(d.block(uint16_t(b)), d.block(uint16_t(b)) + d.size(), uint8_t(b));
}

class Reader : public testing::Test {
protected:
    // 1024-byte blocks, EXM 0: 16 blocks and 128 records an entry.
    MemoryDiskette disk{3, 0, 242, 63};
    void SetUp() override {
        events.clear();
        fillBlocks(disk);
        useDiskette(disk);
    }
    // Returns the whole event log, which accumulates, so a test clears it between reads.
    std::vector<std::string> read(const char* name, int user = 0) {
        readFiles(buildMatchPattern(name), user, recorder);
        return events;
    }
    using V = std::vector<std::string>;
};

// RC 24 is three full 8-record blocks. RC 19 is two full blocks plus 3 records, so the last block
// delivers 3 * 128 = 384 bytes.
TEST_F(Reader, RecordCountOfTheLastBlock) {
    putEntry(disk, 0, 0, "THREE   K  ", 0, 24, {2, 3, 4});
    putEntry(disk, 1, 0, "PART    K  ", 0, 19, {5, 6, 7});
    EXPECT_EQ(read("THREE.K"), (V{"start THREE.K", "data 2:1024", "data 3:1024", "data 4:1024", "end"}));
    events.clear();
    EXPECT_EQ(read("PART.K"), (V{"start PART.K", "data 5:1024", "data 6:1024", "data 7:384", "end"}));
}

// The entries stand as extents 2, 0, 1 but are read 0, 1, 2. After the start event, index 17
// begins extent 1 and index 33 begins extent 2.
TEST_F(Reader, ExtentsAreReadInOrderWhereverTheyStand) {
    std::vector<uint16_t> first, second;
    for (uint16_t b = 10; b < 26; b++) first.push_back(b);
    for (uint16_t b = 30; b < 46; b++) second.push_back(b);
    putEntry(disk, 0, 0, "BIG     DAT", 2, 64, {50, 51, 52, 53, 54, 55, 56, 57});
    putEntry(disk, 1, 0, "BIG     DAT", 0, 128, first);
    putEntry(disk, 2, 0, "BIG     DAT", 1, 128, second);
    V got = read("BIG.DAT");
    ASSERT_EQ(got.size(), 1u + 16 + 16 + 8 + 1);
    EXPECT_EQ(got[1], "data 10:1024");
    EXPECT_EQ(got[17], "data 30:1024");
    EXPECT_EQ(got[33], "data 50:1024");
    EXPECT_EQ(got[40], "data 57:1024");
    EXPECT_EQ(got.back(), "end");
}

// Extent 1 is missing, so reading ends after extent 0 and extent 2 is never reached.
TEST_F(Reader, AMissingExtentEndsTheFile) {
    putEntry(disk, 0, 0, "GAP     DAT", 0, 128, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    putEntry(disk, 1, 0, "GAP     DAT", 2, 8, {20});
    V got = read("GAP.DAT");
    EXPECT_EQ(got.size(), 1u + 16 + 1);
    EXPECT_EQ(got.back(), "end");
}

// RC 80 is 10 blocks of a possible 16, and the remaining 48 records are 6 whole blocks of hole.
// The later entry then gives 3 records, or 384 bytes.
TEST_F(Reader, AShortEntryBeforeALaterOneIsAHole) {
    putEntry(disk, 0, 0, "SPARSE  DAT", 0, 80, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    putEntry(disk, 1, 0, "SPARSE  DAT", 1, 3, {12});
    V got = read("SPARSE.DAT");
    ASSERT_EQ(got.size(), 1u + 10 + 1 + 1 + 1);
    EXPECT_EQ(got[10], "data 11:1024");
    EXPECT_EQ(got[11], "hole 0+6");  // 48 records
    EXPECT_EQ(got[12], "data 12:384");
}

// RC 19 leaves block 4 with 3 of its 8 records, so 5 finish it. 16 - 3 = 13 blocks of the entry
// are missing.
TEST_F(Reader, HoleFinishesAPartlyFilledLastBlock) {
    putEntry(disk, 0, 0, "SPARSE  DAT", 0, 19, {2, 3, 4});
    putEntry(disk, 1, 0, "SPARSE  DAT", 1, 8, {12});
    V got = read("SPARSE.DAT");
    EXPECT_EQ(got[3], "data 4:384");
    EXPECT_EQ(got[4], "hole 5+13");
}

// An entry with no blocks, followed by a later one, counts as a whole 16-block hole.
TEST_F(Reader, AnEntryWithoutBlocksBeforeALaterOneIsOneEntryOfHole) {
    putEntry(disk, 0, 0, "EMPTY   DAT", 0, 0, {});
    putEntry(disk, 1, 0, "EMPTY   DAT", 1, 8, {12});
    EXPECT_EQ(read("EMPTY.DAT"), (V{"start EMPTY.DAT", "hole 0+16", "data 12:1024", "end"}));
}

// RC 0 and no blocks give only the start and end events.
TEST_F(Reader, AnEmptyFileDeliversNothing) {
    putEntry(disk, 0, 0, "ZERO    DAT", 0, 0, {});
    EXPECT_EQ(read("ZERO.DAT"), (V{"start ZERO.DAT", "end"}));
}

TEST_F(Reader, AZeroSlotAmongUsedOnesIsDeliveredAsZeros) {
    putEntry(disk, 0, 0, "ODD     DAT", 0, 24, {2, 0, 4, 5});
    V got = read("ODD.DAT");
    // Three used slots: 2, then the zero slot as filler, then 4.
    EXPECT_EQ(got, (V{"start ODD.DAT", "data 2:1024", "data 0:1024", "data 4:1024", "end"}));
}

// Block 250 is past DSM 242; it comes through as zeros with a warning, and reading goes on.
TEST_F(Reader, ABlockPastTheEndIsZerosWithAWarning) {
    putEntry(disk, 0, 0, "BAD     DAT", 0, 16, {2, 250});
    testing::internal::CaptureStderr();
    V got = read("BAD.DAT");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " * WARNING! * Directory names blocks beyond the end of the diskette\n");
    EXPECT_EQ(got, (V{"start BAD.DAT", "data 2:1024", "data 0:1024", "end"}));
}

// EX 1 marks both logical extents of the first entry as full, so the second entry follows with no
// hole.
TEST(ReaderLargeBlocks, TwoLogicalExtentsAnEntry) {
    // 2048-byte blocks, EXM 1: 16 blocks an entry, extent numbers 0, 2, 4.
    MemoryDiskette disk(4, 1, 200, 63);
    events.clear();
    fillBlocks(disk);
    useDiskette(disk);
    std::vector<uint16_t> first, second;
    for (uint16_t b = 2; b < 18; b++) first.push_back(b);
    putEntry(disk, 0, 0, "TWO     DAT", 1, 128, first);
    putEntry(disk, 1, 0, "TWO     DAT", 3, 20, {40, 41});
    readFiles(buildMatchPattern("TWO.DAT"), 0, recorder);
    ASSERT_EQ(events.size(), 1u + 16 + 2 + 1);
    EXPECT_EQ(events[18], "data 41:512");  // 20 & 15 = 4 records
}

// With EXM 3, EX 3 and EX 7 each end four full logical extents, so two entries of 16 blocks give
// 32 data events and no hole.
TEST(ReaderLargeBlocks, FullEntriesOfFourLogicalExtentsHaveNoHole) {
    // 4096-byte blocks, EXM 3: 16 blocks an entry, extent numbers 0, 4.
    MemoryDiskette disk(5, 3, 200, 127);
    events.clear();
    useDiskette(disk);
    std::vector<uint16_t> first, second;
    for (uint16_t b = 10; b < 26; b++) first.push_back(b);
    for (uint16_t b = 40; b < 56; b++) second.push_back(b);
    putEntry(disk, 0, 0, "FOUR    DAT", 3, 128, first);
    putEntry(disk, 1, 0, "FOUR    DAT", 7, 128, second);
    readFiles(buildMatchPattern("FOUR.DAT"), 0, recorder);
    EXPECT_EQ(events.size(), 1u + 32 + 1);
    for (const std::string& e : events) EXPECT_EQ(e.find("hole"), std::string::npos);
}

// B's later extent stands before A, but B is started only at its extent-0 entry, index 2. User -1
// also takes in C under user 7.
TEST_F(Reader, FilesAreMetOnceEachInDirectoryOrder) {
    std::vector<uint16_t> full;
    for (uint16_t b = 20; b < 36; b++) full.push_back(b);
    putEntry(disk, 0, 0, "B       DAT", 1, 8, {40});
    putEntry(disk, 1, 0, "A       DAT", 0, 8, {41});
    putEntry(disk, 2, 0, "B       DAT", 0, 128, full);
    putEntry(disk, 3, 7, "C       DAT", 0, 8, {42});
    putEntry(disk, 4, 0, "D       DAT", 0, 8, {43});
    std::vector<std::string> starts;
    for (const std::string& e : read("*.*", -1))
        if (e.rfind("start", 0) == 0) starts.push_back(e);
    EXPECT_EQ(starts, (V{"start A.DAT", "start B.DAT", "start C.DAT", "start D.DAT"}));
}

// Two extent-0 entries with one name are read as two files, each once, so the scan does not keep
// returning to the first.
TEST_F(Reader, DuplicateFirstEntriesDoNotLoopForever) {
    putEntry(disk, 0, 0, "SAME    DAT", 0, 8, {2});
    putEntry(disk, 1, 0, "SAME    DAT", 0, 8, {3});
    V got = read("SAME.DAT");
    EXPECT_EQ(got, (V{"start SAME.DAT", "data 2:1024", "end", "start SAME.DAT", "data 3:1024", "end"}));
}

// Nothing matching returns -1 and calls no callback.
TEST_F(Reader, NoMatchAtAll) {
    EXPECT_EQ(readFiles(buildMatchPattern("*.*"), 0, recorder), -1);
    EXPECT_TRUE(events.empty());
}

}  // namespace
