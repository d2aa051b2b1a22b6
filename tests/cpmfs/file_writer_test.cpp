// Writing a file: entries and data as CP/M 2.2 writes them, a full diskette
// or directory, replacement only once the new copy is complete, and names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpm_peer.h"
#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "memory_diskette.h"

namespace {

using kvtest::patternBytes;

// A source over bytes in memory, optionally failing after some bytes.
struct MemorySource {
    std::string bytes;
    size_t position = 0;
    size_t failAt = std::string::npos;
    uint16_t piece = 1000;  // at most this much a read, as DOS may give less
};

int32_t readMemory(void* context, uint8_t* buffer, uint16_t length) {
    auto& s = *static_cast<MemorySource*>(context);
    if (s.position >= s.failAt) return -1;
    size_t n = std::min<size_t>({length, s.piece, s.bytes.size() - s.position});
    std::memcpy(buffer, s.bytes.data() + s.position, n);
    s.position += n;
    return int32_t(n);
}

WriteStatus put(const char* name, int user, const std::string& bytes, size_t failAt = std::string::npos) {
    MemorySource source{bytes, 0, failAt};
    testing::internal::CaptureStderr();
    WriteStatus status = putFile(name, user, FileSource{readMemory, &source});
    testing::internal::GetCapturedStderr();
    return status;
}

// What the library's reader gives back of a file.
std::string readBack(const char* name, int user) {
    static std::string data;
    data.clear();
    const FileReader reader{[](const CpmDirEntry*) { return 0; },
                            [](uint16_t bytes) {
                                data.append(reinterpret_cast<char*>(blockBuffer), bytes);
                                return 0;
                            },
                            [](uint16_t, uint16_t) { return 1; }, [] { return 0; }};
    EXPECT_EQ(readFiles(buildMatchPattern(name), user, reader), 0) << name;
    return data;
}

struct EntryFacts {
    int extent, rc, blocks;
    bool operator==(const EntryFacts&) const = default;
};

std::vector<EntryFacts> entriesOf(MemoryDiskette& disk, const char* nameType, int user) {
    std::vector<EntryFacts> found;
    for (int i = 0; i <= disk.params.DRM; i++) {
        const CpmDirEntry* e = disk.entry(i);
        if (e->status != user || std::memcmp(e->name, nameType, 11) != 0) continue;
        int blocks = 0;
        for (int slot = 0; slot < blockSlots(); slot++) blocks += entryBlock(e, slot) != 0;
        found.push_back({e->S2 * 32 + (e->EX & 0x1F), e->RC, blocks});
    }
    return found;
}

// CP/M 2.2's entries for a file of that many bytes: each full entry names
// its last logical extent with RC 128; the last one its last logical extent
// and the records in it.
std::vector<EntryFacts> expectedEntries(const DiskParams& p, size_t bytes) {
    const int records = int((bytes + 127) / 128);
    const int perEntry = 128 * (p.EXM + 1);
    const int recordsPerBlock = p.BLM + 1;
    std::vector<EntryFacts> entries;
    int done = 0, index = 0;
    do {
        const int here = std::min(perEntry, records - done);
        const int extents = std::max(1, (here + 127) / 128);
        entries.push_back({index * (p.EXM + 1) + extents - 1, here - 128 * (extents - 1),
                           (here + recordsPerBlock - 1) / recordsPerBlock});
        done += here;
        index++;
    } while (done < records);
    return entries;
}

struct Geometry {
    const char* what;
    uint8_t bsh, exm;
    uint16_t dsm, drm;
};

const Geometry geometries[] = {
    {"1K blocks EXM 0", 3, 0, 242, 63},
    {"2K blocks EXM 1", 4, 1, 170, 63},
    {"2K blocks, two-byte numbers", 4, 0, 400, 127},
    {"4K blocks EXM 3", 5, 3, 200, 127},
};

TEST(PutFile, EntriesAndDataAsCpmWritesThem) {
    const size_t sizes[] = {0, 1, 127, 128, 129, 1024, 16384, 16385, 32768, 40000, 65536 + 300, 200000};
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(g.what);
        MemoryDiskette disk(g.bsh, g.exm, g.dsm, g.drm);
        useDiskette(disk);
        loadDirectory();
        unsigned seed = 1;
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            const std::string bytes = patternBytes(size, seed++);
            char name[13];
            std::snprintf(name, sizeof name, "F%u.DAT", seed);
            const uint16_t before = freeBlocks;
            ASSERT_EQ(put(name, 5, bytes), WriteStatus::written);
            MatchPattern pattern = buildMatchPattern(name);
            std::string stored(reinterpret_cast<char*>(pattern.data()), 11);
            auto entries = entriesOf(disk, stored.c_str(), 5);
            EXPECT_EQ(entries, expectedEntries(disk.params, size));
            const int blockBytes = 128 << g.bsh;
            EXPECT_EQ(before - freeBlocks, int((size + blockBytes - 1) / blockBytes));
            std::string padded = bytes;
            padded.resize((size + 127) / 128 * 128, '\x1A');
            EXPECT_EQ(readBack(name, 5), padded);
            deleteFiles(name, 5, 0);
            EXPECT_EQ(freeBlocks, before);
        }
    }
}

TEST(PutFile, AFullDiskettePutsEverythingBack) {
    MemoryDiskette disk(3, 0, 60, 63);
    putEntry(disk, 0, 0, "OLD     DAT", 0, 16, {2, 3});
    useDiskette(disk);
    loadDirectory();
    const uint16_t before = freeBlocks;  // 57 blocks of 1K
    const std::vector<uint8_t> map(allocationMap, allocationMap + 61);
    EXPECT_EQ(put("BIG.DAT", 0, patternBytes(58 * 1024, 1)), WriteStatus::diskFull);
    EXPECT_EQ(freeBlocks, before);
    EXPECT_EQ(std::vector<uint8_t>(allocationMap, allocationMap + 61), map);
    EXPECT_FALSE(fileExists("BIG.DAT", 0));
    for (int i = 1; i <= 63; i++) EXPECT_EQ(disk.entry(i)->status, freeSlot) << i;
    // Exactly what is free still fits.
    EXPECT_EQ(put("BIG.DAT", 0, patternBytes(57 * 1024, 1)), WriteStatus::written);
    EXPECT_EQ(freeBlocks, 0);
    // The blocks past DSM are never written.
    const std::vector<uint8_t> pastTheEnd(disk.block(61), disk.block(61) + 16 * disk.size());
    EXPECT_EQ(pastTheEnd, std::vector<uint8_t>(16 * disk.size(), 0xE5));
}

TEST(PutFile, AFullDirectoryPutsEverythingBack) {
    MemoryDiskette disk(3, 0, 242, 31);
    for (int i = 0; i < 30; i++) putEntry(disk, i, 0, "FILL    DAT", i, 0, {});
    useDiskette(disk);
    loadDirectory();
    const uint16_t before = freeBlocks;
    // Three entries wanted, two slots free: the last store fails.
    EXPECT_EQ(put("BIG.DAT", 0, patternBytes(40000, 1)), WriteStatus::directoryFull);
    EXPECT_EQ(freeBlocks, before);
    EXPECT_FALSE(fileExists("BIG.DAT", 0));
    // Two entries fill the directory exactly; the last one is stored at the end.
    EXPECT_EQ(put("TWO.DAT", 0, patternBytes(20000, 2)), WriteStatus::written);
    EXPECT_EQ(put("ONE.DAT", 0, ""), WriteStatus::directoryFull);
}

TEST(PutFile, AReadFailureLeavesNothing) {
    MemoryDiskette disk(3, 0, 242, 63);
    useDiskette(disk);
    loadDirectory();
    const uint16_t before = freeBlocks;
    EXPECT_EQ(put("PART.DAT", 0, patternBytes(30000, 1), 20000), WriteStatus::readFailed);
    EXPECT_EQ(freeBlocks, before);
    EXPECT_FALSE(fileExists("PART.DAT", 0));
}

TEST(PutFile, ReplacesOnlyOnceTheNewCopyIsComplete) {
    MemoryDiskette disk(3, 0, 60, 63);
    useDiskette(disk);
    loadDirectory();
    const std::string old = patternBytes(30 * 1024, 1);
    ASSERT_EQ(put("DATA.TXT", 3, old), WriteStatus::written);
    ASSERT_EQ(put("DATA.$$$", 3, "mine"), WriteStatus::written);  // a user's own file of that name
    ASSERT_EQ(put("DATA.TXT", 4, "other area"), WriteStatus::written);

    // The old copy's blocks are still in use while the new one is written.
    EXPECT_EQ(put("DATA.TXT", 3, patternBytes(30 * 1024, 2)), WriteStatus::diskFull);
    EXPECT_EQ(readBack("DATA.TXT", 3), old);

    const std::string fresh = patternBytes(20 * 1024, 3);
    EXPECT_EQ(put("data.txt", 3, fresh), WriteStatus::written);
    EXPECT_EQ(readBack("DATA.TXT", 3), fresh);
    EXPECT_EQ(readBack("DATA.$$$", 3), std::string("mine") + std::string(124, '\x1A'));
    EXPECT_FALSE(fileExists("DATA.$$0", 3));
    EXPECT_EQ(readBack("DATA.TXT", 4), std::string("other area") + std::string(118, '\x1A'));
    // The old copy's blocks are free again: all but the files' own.
    EXPECT_EQ(freeBlocks, 59 - 20 - 1 - 1);
}

TEST(MakeCpmName, UpperCaseEightDotThree) {
    const struct {
        const char* text;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"readme.txt", "README.TXT"}, {"A", "A"},       {"noext.", "NOEXT"},   {"$X!#@%.{}~", "$X!#@%.{}~"},
        {"ABCDEFGH.IJK", "ABCDEFGH.IJK"}, {"ABCDEFGHI.TXT", nullptr}, {"A.TOOL", nullptr}, {"A.B.C", nullptr},
        {"", nullptr}, {".TXT", nullptr}, {"A<B.TXT", nullptr}, {"A B", nullptr}, {"A*.TXT", nullptr},
        {"A?.TXT", nullptr}, {"A;B", nullptr}, {"A[1]", nullptr}, {"\xE9T\xE9.TXT", nullptr}, {"A\tB", nullptr}, {"MY_FILE.TXT", nullptr},
    };
    for (const auto& c : cases) {
        char name[13] = "unchanged";
        const bool made = makeCpmName(c.text, name);
        EXPECT_EQ(made, c.name != nullptr) << c.text;
        if (made && c.name) {
            EXPECT_STREQ(name, c.name);
        }
    }
    // A DOS file's name: KVGET's ".CPM" is ".COM" again.
    char name[13];
    ASSERT_TRUE(cpmNameOfDosFile("pip.cpm", name));
    EXPECT_STREQ(name, "PIP.COM");
    ASSERT_TRUE(cpmNameOfDosFile("CPM", name));
    EXPECT_STREQ(name, "CPM");
    EXPECT_FALSE(cpmNameOfDosFile("MY_PIP.CPM", name));
}

}  // namespace
