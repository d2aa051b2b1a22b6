// Judging a definition against a probed diskette, through the sector seam:
// the layout and the directory a test lays out in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "formats/formats.h"
#include "identify/identify.h"

namespace {

// Kaypro II-like: 40 x 10 x 512 MFM low rate, 1K blocks, two directory
// blocks on track 1; and the same sectors read through 2K blocks.
const char definitions[] =
    "BEGIN ONE one side 40 x 10 x 512\r\n"
    "SIDES 1 DENSITY MFM,LOW CYLINDERS 40 SECTORS 10,512\r\n"
    "SIDE1 0 0,1,2,3,4,5,6,7,8,9\r\n"
    "BSH 3 BLM 7 EXM 0 DSM 194 DRM 63 AL0 0C0H AL1 0 OFS 1\r\nEND\r\n"
    "BEGIN TWO the same sectors, 2K blocks\r\n"
    "SIDES 1 DENSITY MFM,LOW CYLINDERS 40 SECTORS 10,512\r\n"
    "SIDE1 0 0,1,2,3,4,5,6,7,8,9\r\n"
    "BSH 4 BLM 15 EXM 1 DSM 96 DRM 63 AL0 080H AL1 0 OFS 1\r\nEND\r\n";

const DiskFormat& format(const char* name) {
    static bool parsed = false;
    if (!parsed) {
        readDefinitionsFromText(definitions, uint32_t(sizeof definitions - 1));
        parseDefinitions();
        parsed = true;
    }
    for (const DiskFormat* f = formatList; f; f = f->next)
        if (std::strcmp(f->name, name) == 0) return *f;
    throw std::runtime_error(name);
}

// A 360K drive with every track of the layout, sectors 0-9 of 512 bytes.
struct Diskette {
    ProbedDiskette probed;
    std::map<std::tuple<int, int, int>, std::string> sectors;  // position, side, R

    Diskette() {
        probed.driveType = DriveCode::k360;
        probed.positions = 42;
        for (int p = 0; p < 40; ++p) {
            TrackProbe& t = probed.tracks[p][0];
            t.found = true;
            t.mfm = 1;
            t.count = 10;
            for (int r = 0; r < 10; ++r) t.ids[r] = {uint8_t(p), 0, uint8_t(r), 2};
        }
    }
    // The directory as 64 entries from cylinder 1, sector 0 on.
    void entry(int index, const std::string& bytes) {
        std::string& sector = sectors[{1, 0, index / 16}];
        if (sector.empty()) sector.assign(512, '\xE5');
        sector.replace(size_t(index % 16) * 32, 32, bytes);
    }
    SectorSource source() {
        return [this](int position, int side, SectorId id, uint8_t, uint8_t, uint8_t* data) {
            auto found = sectors.find({position, side, id.R});
            std::string bytes = found == sectors.end() ? std::string(512, '\xE5') : found->second;
            std::memcpy(data, bytes.data(), 512);
            return uint16_t(0);
        };
    }
    Judgement judge(const char* name) { return judgeFormat(format(name), probed, source()); }
};

std::string fileEntry(uint8_t user, const char* nameAndType, std::initializer_list<uint8_t> blocks,
                      uint8_t extent = 0) {
    std::string e(32, '\0');
    e[0] = char(user);
    e.replace(1, 11, nameAndType);
    e[12] = char(extent);
    e[15] = char(blocks.size() * 8);
    size_t slot = 16;
    for (uint8_t b : blocks) e[slot++] = char(b);
    return e;
}

TEST(Judge, EmptyDirectoryFitsAndExplainsNothing) {
    Diskette d;
    Judgement j = d.judge("ONE");
    EXPECT_TRUE(j.fits) << j.reason;
    EXPECT_EQ(j.extraSectors, 0);
    EXPECT_EQ(j.entriesExplained, 0);
    EXPECT_EQ(j.reason, "every sector as it says, empty directory");
}

TEST(Judge, DirectoryEntries) {
    struct Case {
        const char* what;
        std::string entry;
        bool fits;
        std::string reason;
    };
    const Case cases[] = {
        {"file", fileEntry(0, "README  TXT", {2, 3}), true, "every sector as it says, 1 directory entry in use"},
        {"user 31, attributes", fileEntry(31, "PIP     C\xCFM", {4}), true, "every sector as it says, 1 directory entry in use"},
        {"label", std::string("\x20LABEL      ") + std::string(20, '\0'), true, "every sector as it says, empty directory"},
        {"user 34", fileEntry(34, "README  TXT", {2}), false, "directory entry 0: status 22h is no user area"},
        {"zeros", std::string(32, '\0'), false, "directory entry 0: the name is not printable"},
        {"DOS filler", std::string(32, '\xF6'), false, "directory entry 0: status F6h is no user area"},
        {"block past DSM", fileEntry(0, "BIG     DAT", {195}), false, "directory entry 0: block 195 beyond DSM 194"},
        {"directory block", fileEntry(0, "BAD     DAT", {1}), false, "directory entry 0: block 1 is taken twice"},
        {"extent", fileEntry(0, "BAD     DAT", {2}, 40), false, "directory entry 0: extent fields out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Diskette d;
        d.entry(0, c.entry);
        Judgement j = d.judge("ONE");
        EXPECT_EQ(j.fits, c.fits);
        EXPECT_EQ(j.reason, c.reason);
    }
}

TEST(Judge, ABlockOwnedTwiceIsImplausible) {
    Diskette d;
    d.entry(0, fileEntry(0, "A       DAT", {2, 3}));
    d.entry(17, fileEntry(5, "B       DAT", {3}));
    Judgement j = d.judge("ONE");
    EXPECT_FALSE(j.fits);
    EXPECT_EQ(j.reason, "directory entry 17: block 3 is taken twice");
}

TEST(Judge, TracksDecide) {
    {
        Diskette d;
        d.probed.tracks[7][0].highRate = 1;
        EXPECT_EQ(d.judge("ONE").reason, "cylinder 7 side 0 reads as MFM high rate, not MFM low rate");
    }
    {
        Diskette d;
        d.probed.tracks[12][0].count = 9;  // sector 9 missing
        EXPECT_EQ(d.judge("ONE").reason, "cylinder 12 side 0 has no sector C 12 H 0 R 9 N 2");
    }
    {
        // The reserved track is the machine's own: anything may be there.
        Diskette d;
        d.probed.tracks[0][0].mfm = 0;
        EXPECT_TRUE(d.judge("ONE").fits);
    }
    {
        // A second side the format does not use lowers the fit.
        Diskette d;
        for (int p = 0; p < 40; ++p) d.probed.tracks[p][1] = d.probed.tracks[p][0];
        Judgement j = d.judge("ONE");
        EXPECT_TRUE(j.fits);
        EXPECT_EQ(j.extraSectors, 400);
    }
}

// In a 96 tpi drive a 40-cylinder format is read double-stepped: its
// cylinder c under head position 2c.
TEST(Judge, FortyCylindersInANinetySixTpiDrive) {
    Diskette d;
    ProbedDiskette wide = d.probed;
    d.probed = ProbedDiskette{};
    d.probed.driveType = DriveCode::k1200;
    d.probed.positions = 84;
    for (int c = 0; c < 40; ++c) d.probed.tracks[2 * c][0] = wide.tracks[c][0];
    d.sectors.clear();
    d.entry(0, fileEntry(0, "README  TXT", {2}));
    auto moved = d.sectors.extract({1, 0, 0});
    moved.key() = {2, 0, 0};
    d.sectors.insert(std::move(moved));
    Judgement j = d.judge("ONE");
    EXPECT_TRUE(j.fits) << j.reason;
    EXPECT_EQ(j.entriesExplained, 1);
    const DisketteShape shape = disketteShape(d.probed);
    EXPECT_TRUE(shape.tpi48);
    EXPECT_EQ(shape.cylinders, 40);
    EXPECT_EQ(shape.sides, 1);
}

// Two formats of the same sectors: the one whose directory reads as sense
// comes first; with nothing to tell them apart, file order.
TEST(Judge, RankingByDirectoryThenFileOrder) {
    Diskette d;
    std::vector<const DiskFormat*> both = {&format("ONE"), &format("TWO")};
    std::vector<Candidate> tied = rankFormats(both, d.probed, d.source());
    ASSERT_EQ(tied.size(), 2u);
    EXPECT_STREQ(tied[0].format->name, "ONE");
    EXPECT_STREQ(tied[1].format->name, "TWO");

    // Block 100 lies past TWO's DSM: only ONE explains the entry.
    d.entry(0, fileEntry(0, "README  TXT", {100}));
    std::vector<Candidate> ranked = rankFormats({&format("TWO"), &format("ONE")}, d.probed, d.source());
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_STREQ(ranked[0].format->name, "ONE");

    // Both explain it; TWO, first in the list, stays first.
    d.entry(0, fileEntry(0, "README  TXT", {5}));
    ranked = rankFormats({&format("TWO"), &format("ONE")}, d.probed, d.source());
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_STREQ(ranked[0].format->name, "TWO");
}

}  // namespace
