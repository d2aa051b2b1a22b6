// Image kinds: options of KVPC_DISK_<L>, files that are no image, raw dumps
// laid out by a format, HFE decoded from its cells, the kinds libdsk reads,
// and saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "drive.h"
#include "hardware.h"
#include "hfe.h"
#include "child_process.h"
#include "hfe_encoder.h"
#include "image.h"
#include "imd.h"
#include "imd_fixture.h"
#include "scratch_folder.h"
#include "pc.h"

namespace {

// Copies the bytes pc::sectorData yields into a vector, so tests can compare them after the local
// scratch is gone.
std::vector<uint8_t> dataOf(const pc::Sector& s) {
    pc::SectorScratch scratch;
    auto d = pc::sectorData(s, scratch);
    return {d.begin(), d.end()};
}

// Looks up a sector by ID on one side. It returns nullptr when the side has no track or no
// available sector carries ID r. Sectors marked unavailable are skipped, and the first match in
// track order wins when an ID repeats.
const pc::Sector* sectorOf(pc::Diskette& disk, unsigned c, unsigned h, unsigned r) {
    pc::Track* t = pc::findTrack(disk, c, h);
    if (!t) return nullptr;
    for (const pc::Sector& s : t->sectors)
        if (s.r == r && !s.unavailable) return &s;
    return nullptr;
}

// Options follow the path after commas and are taken off it. Keys and values match without regard
// to case ("RO", "RAW", "TeleDisk"). When none is given, kind stays unset and order stays
// alternate.
TEST(ImageOptions, AreTakenOffThePathEnd) {
    // text is what the user gives; path, readOnly, kind and order are what must remain once the
    // options are taken off.
    struct Case {
        std::string text, path;
        bool readOnly;
        std::optional<pc::ImageKind> kind;
        pc::RawOrder order;
    };
    const Case cases[] = {
        {"a.img", "a.img", false, {}, pc::RawOrder::alternate},
        {"a.img,ro", "a.img", true, {}, pc::RawOrder::alternate},
        {"a.img,RO", "a.img", true, {}, pc::RawOrder::alternate},
        {"a.img,kind=td0,order=outback,ro", "a.img", true, pc::ImageKind::teledisk, pc::RawOrder::outAndBack},
        {"a.img,order=outout,kind=RAW", "a.img", false, pc::ImageKind::raw, pc::RawOrder::outAndOut},
        {"a.img,kind=TeleDisk", "a.img", false, pc::ImageKind::teledisk, pc::RawOrder::alternate},
        {"dir,with,commas/a.img", "dir,with,commas/a.img", false, {}, pc::RawOrder::alternate},
    };
    for (const Case& c : cases) {
        std::string text = c.text, error;
        pc::ImageOptions options;
        // ASSERT stops the test at the first text refused, naming it and the error.
        ASSERT_TRUE(pc::takeImageOptions(text, options, &error)) << c.text << ": " << error;
        EXPECT_EQ(text, c.path);
        EXPECT_EQ(options.readOnly, c.readOnly) << c.text;
        EXPECT_EQ(options.kind, c.kind) << c.text;
        EXPECT_EQ(options.order, c.order) << c.text;
    }
    // An unknown value fails the whole text, and the message lists every name the key accepts.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"a.img,kind=floppy", "unknown image kind 'floppy' (imd, hfe, dsk, edsk, td0, cqm, apridisk, jv3, ldbs, qrst, raw)"},
             {"a.img,order=back", "unknown raw dump order 'back' (alt, outback or outout)"}}) {
        std::string path = text, error;
        pc::ImageOptions options;
        EXPECT_FALSE(pc::takeImageOptions(path, options, &error));
        EXPECT_EQ(error, message);
    }
}

// What is no regular file is refused at once, without reading or waiting:
// a FIFO nobody writes, a device, a folder, a file too large for any image.
TEST(ImageFiles, WhatIsNoRegularFileOrTooLargeIsRefusedInOneLine) {
    const std::string dir = kvtest::scratchFolder("image-refused");
    // Opening a FIFO for reading blocks while it has no writer, so this case only finishes if the
    // file's type is judged before any read.
    ASSERT_EQ(mkfifo((dir + "/fifo.imd").c_str(), 0600), 0);
    const std::string sparse = dir + "/huge.img";
    {
        const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate lengthens the file without writing data: off_t(2) << 30 is 2147483648 bytes,
        // far over the 64 MB the message names.
        ASSERT_EQ(ftruncate(fd, off_t(2) << 30), 0);
        close(fd);
    }
    // A folder gets as far as open and fails there with the system's text, unlike the pipe and the
    // device, which are refused by type.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/fifo.imd", dir + "/fifo.imd: not a regular file (a pipe, socket or device is no diskette image)"},
        {"/dev/zero", "/dev/zero: not a regular file (a pipe, socket or device is no diskette image)"},
        {dir, dir + ": cannot open: Is a directory"},
        {sparse, sparse + ": 2147483648 bytes, larger than any diskette image (at most 64 MB)"},
        {dir + "/none.imd", dir + "/none.imd: cannot open: No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        pc::Diskette disk;
        std::string error;
        // {} gives default options: no kind forced, not read-only.
        EXPECT_FALSE(pc::loadImage(path, {}, disk, &error));
        EXPECT_EQ(error, message);
    }
}

// Each case gives the first bytes of a file and the kind expected. A dump full of 0xE5 and a text
// that merely begins "TD" must both be recognised as no image kind.
TEST(ImageFiles, KindsAreRecognisedFromTheirFirstBytes) {
    const std::pair<std::string, std::optional<pc::ImageKind>> cases[] = {
        {"IMD 1.18: 01/01/2000", pc::ImageKind::imd},
        {"HXCPICFE", pc::ImageKind::hfe},
        {"MV - CPCEMU Disk-File\r\n", pc::ImageKind::dsk},
        {"EXTENDED CPC DSK File\r\n", pc::ImageKind::edsk},
        {std::string("TD\0\x15\x15\0\0\0\0\0\0\0", 12), pc::ImageKind::teledisk},
        {"CQ\x14", pc::ImageKind::copyqm},
        {std::string("ACT Apricot disk image\x1a\x04", 24), pc::ImageKind::apridisk},
        {"LBS\x01", pc::ImageKind::ldbs},
        {"QRST", pc::ImageKind::qrst},
        {std::string(512, '\xE5'), std::nullopt},
        {"TDdata of a raw dump", std::nullopt},
    };
    for (const auto& [start, kind] : cases) {
        std::vector<uint8_t> bytes(start.begin(), start.end());
        // Short starts are padded to 16 bytes with 0xE5, so every case has the same minimum length
        // and only its leading bytes differ.
        bytes.resize(std::max<size_t>(bytes.size(), 16), 0xE5);
        // The buffer length and the file size are passed alike here, as the whole file is in
        // memory.
        EXPECT_EQ(pc::recogniseImage(bytes.data(), bytes.size(), bytes.size()), kind) << start;
    }
}

// ---- raw sector dumps

struct RawDrive {
    // Path of the dump file, kept so tests can read it back or check refusal messages against it.
    std::string path;
    // Powers on an AT, installs a 720K drive as drive 0 unit 0, writes the bytes to a fresh
    // scratch file and inserts it with the given track order. A failed insert is reported but does
    // not stop the constructor.
    RawDrive(const std::string& name, const std::vector<uint8_t>& bytes, pc::RawOrder order = pc::RawOrder::alternate) {
        pc::powerOn(pc::MachineModel::AT);
        pc::installDrive(0, 0, pc::DriveType::k720);
        path = kvtest::scratchFolder("image-" + name) + "/disk.img";
        imdfix::writeFile(path, bytes);
        pc::ImageOptions options;
        options.order = order;
        std::string error;
        EXPECT_TRUE(pc::insertImage(0, 0, path, options, &error)) << error;
    }
    // Dereferences the drive's diskette, so it is only usable after the insert in the constructor
    // succeeded.
    pc::Diskette& disk() { return *pc::drive(0, 0).diskette; }
};

// Two sides of 40 cylinders, sectors numbered 9 down to 1 in the format's
// list; side 1's IDs say head 0 and count from 11.
const uint8_t side0Ids[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
// Side 1's IDs, 11 to 19, stay apart from side 0's, so a sector found by ID shows which side it
// came from.
const uint8_t side1Ids[] = {19, 18, 17, 16, 15, 14, 13, 12, 11};
// Both head IDs are 0, so sectors on side 1 must report h = 0 too; the RawDump tests check this.
PcDisketteLayout testLayout() {
    PcDisketteLayout l{};
    l.cylinders = 40, l.sides = 2, l.sectorsPerTrack = 9, l.sectorSize = 512;
    l.sectorIds[0] = side0Ids, l.sectorIds[1] = side1Ids;
    l.headIds[0] = 0, l.headIds[1] = 0;
    l.mfm = 1, l.highRate = 0;
    return l;
}
// 9 sectors of 512 bytes make 4608 bytes a track.
constexpr size_t testTrackBytes = 9 * 512;
// 40 cylinders on 2 sides give 80 tracks: 80 × 4608 = 368640 bytes.
constexpr size_t testLayoutBytes = 80 * testTrackBytes;

// Each track of the dump filled with its own index in the file.
std::vector<uint8_t> numberedTracks(size_t extra) {
    // Bytes past the layout are filled with 0x5A, so a kept tail can be told apart from track
    // data.
    std::vector<uint8_t> bytes(testLayoutBytes + extra, 0x5A);
    // Track k's bytes all hold k; with 80 tracks every index fits in a byte.
    for (size_t i = 0; i < testLayoutBytes; ++i) bytes[i] = uint8_t(i / testTrackBytes);
    return bytes;
}

// Until a layout is set, a raw dump shows no tracks and is write-protected. The BIOS read of the
// first sector fails with status 0x04, while the image info still reports the file's size and the
// raw flag.
TEST(RawDump, ReadsAsNoSectorsUntilALayoutIsGiven) {
    RawDrive d("nolayout", numberedTracks(0));
    EXPECT_EQ(d.disk().kind, pc::ImageKind::raw);
    EXPECT_TRUE(d.disk().tracks.empty());
    EXPECT_TRUE(d.disk().writeProtected);
    uint8_t buffer[512];
    EXPECT_EQ(pc::biosReadSector(0, 0, 0, 0, 1, buffer), 0x04);
    PcDisketteImage info{};
    ASSERT_TRUE(disketteImageInfo(0, 0, &info));
    EXPECT_STREQ(info.kind, "raw sector dump");
    EXPECT_EQ(info.imageBytes, testLayoutBytes);
    EXPECT_EQ(info.rawDump, 1);
}

// fileTrack is the track's position in the file under each order. Alternate puts cylinder c side h
// at 2c + h: 0/1 → 1, 39/0 → 78. Out-and-back runs side 1 inwards at 79 − c: 0/1 → 79, 39/1 → 40.
// Out-and-out runs side 1 outwards at 40 + c: 0/1 → 40.
TEST(RawDump, TracksComeInTheOrderGivenAndSectorsByAscendingId) {
    struct Case {
        pc::RawOrder order;
        unsigned c, h, fileTrack;
    };
    const Case cases[] = {
        {pc::RawOrder::alternate, 0, 1, 1},   {pc::RawOrder::alternate, 39, 0, 78},
        {pc::RawOrder::outAndBack, 0, 1, 79}, {pc::RawOrder::outAndBack, 39, 1, 40},
        {pc::RawOrder::outAndOut, 0, 1, 40},  {pc::RawOrder::outAndOut, 39, 0, 39},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = numberedTracks(0);
        // The second sector of the file's track: the second-lowest ID.
        bytes[c.fileTrack * testTrackBytes + 512] = 0xEE;
        RawDrive d("order", bytes, c.order);
        // Taking the layout lifts the write protection a layoutless dump has.
        ASSERT_EQ(setDisketteLayout(0, 0, testLayout(), nullptr), layoutTaken);
        EXPECT_FALSE(d.disk().writeProtected);
        const pc::Sector* s = sectorOf(d.disk(), c.c, c.h, c.h == 0 ? 2 : 12);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->h, 0);
        EXPECT_EQ(dataOf(*s)[0], 0xEE) << int(c.order) << " " << c.c << "/" << c.h;
        // Byte 1 still holds the file track's index, which proves the sector came from that file
        // track.
        EXPECT_EQ(dataOf(*s)[1], uint8_t(c.fileTrack));
        EXPECT_EQ(pc::trackRecording(*pc::findTrack(d.disk(), c.c, c.h)), pc::Recording::MFM);
        // This 40-cylinder layout must read as a 48-tpi diskette.
        EXPECT_TRUE(d.disk().tpi48);
    }
}

// A dump may be exactly the layout's size or up to 1024 bytes longer. 1025 bytes over, or any
// shortfall, is refused, and rawDumpFits must agree with setDisketteLayout in each case.
TEST(RawDump, SizeMustEqualTheLayoutOrExceedItByAtMostOneKilobyte) {
    const std::pair<long, uint16_t> cases[] = {
        {0, layoutTaken}, {128, layoutTaken}, {1024, layoutTaken},
        {1025, layoutSizeMismatch}, {2048, layoutSizeMismatch}, {-1, layoutSizeMismatch}, {-512, layoutSizeMismatch},
    };
    for (const auto& [extra, status] : cases) {
        std::vector<uint8_t> bytes = numberedTracks(extra > 0 ? size_t(extra) : 0);
        // Negative cases shorten the file below the layout's 368640 bytes.
        if (extra < 0) bytes.resize(bytes.size() - size_t(-extra));
        RawDrive d("size", bytes);
        PcLayoutRefusal refusal{};
        EXPECT_EQ(setDisketteLayout(0, 0, testLayout(), &refusal), status) << extra;
        EXPECT_EQ(rawDumpFits(testLayoutBytes, bytes.size()), status == layoutTaken);
        // A refusal names the image, its size, the size the layout needs and the kinds the file
        // was tried as.
        if (status != layoutTaken) {
            EXPECT_EQ(std::string(refusal.image), d.path);
            EXPECT_EQ(refusal.imageBytes, bytes.size());
            EXPECT_EQ(refusal.neededBytes, testLayoutBytes);
            EXPECT_STREQ(refusal.kindsTried, "ImageDisk, HFE, DSK, EDSK, TeleDisk, CopyQM, APRIDISK, JV3, LDBS, QRST");
        }
    }
}

TEST(RawDump, SaveChangesOnlyTheWrittenSectorAndKeepsTheTail) {
    // The 128 extra bytes are a tail that the save must leave in place.
    std::vector<uint8_t> bytes = numberedTracks(128);
    RawDrive d("save", bytes, pc::RawOrder::outAndBack);
    ASSERT_EQ(setDisketteLayout(0, 0, testLayout(), nullptr), layoutTaken);
    pc::Track* t = pc::findTrack(d.disk(), 3, 1);
    ASSERT_NE(t, nullptr);
    // ID 11 is side 1's lowest, so it is the first sector stored for cylinder 3 side 1.
    for (pc::Sector& s : t->sectors)
        if (s.r == 11) pc::storeSectorData(s, std::vector<uint8_t>(512, 0x77));
    // Marks the diskette as changed, so saveChangedDiskettes writes it.
    d.disk().changed = true;
    // The same layout again keeps what was written; another is refused.
    EXPECT_EQ(setDisketteLayout(0, 0, testLayout(), nullptr), layoutTaken);
    PcDisketteLayout other = testLayout();
    // One cylinder fewer is enough for the layout to conflict with the one already taken.
    other.cylinders = 39;
    EXPECT_EQ(setDisketteLayout(0, 0, other, nullptr), layoutConflict);
    ASSERT_TRUE(pc::saveChangedDiskettes());
    // 76 × 4608 = 350208: only those 512 bytes take 0x77, and every other byte, tail included,
    // must match the file as first written.
    const size_t at = (79 - 3) * testTrackBytes;  // side 1 comes back inwards
    for (size_t i = 0; i < 512; ++i) bytes[at + i] = 0x77;
    EXPECT_EQ(imdfix::readFile(d.path), bytes);
}

// ---- HFE

// Values of the public descriptions of FM and MFM, and one ID worked out by
// hand: cylinder 0, head 0, sector 1, size code 2.
TEST(Hfe, CrcsOfMarksAndFieldsAreTheKnownOnes) {
    const std::pair<std::vector<uint8_t>, uint16_t> cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x29B1},
        {{0xA1, 0xA1, 0xA1}, 0xCDB4},
        {{0xA1, 0xA1, 0xA1, 0xFE}, 0xB230},
        {{0xA1, 0xA1, 0xA1, 0xFB}, 0xE295},
        {{0xA1, 0xA1, 0xA1, 0xF8}, 0xD2F6},
        {{0xFE}, 0xEF21},
        {{0xFB}, 0xBF84},
        {{0xF8}, 0x8FE7},
        {{0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 2}, 0xCA6F},
    };
    // Each case checks both fieldCrc and the test's bit-at-a-time reference crcBitwise against the
    // same value, so the two must agree.
    for (const auto& [bytes, crc] : cases) {
        EXPECT_EQ(pc::fieldCrc(bytes.data(), bytes.size()), crc);
        EXPECT_EQ(hfefix::crcBitwise(bytes), crc);
    }
}

// Each byte comes from imdfix::patternByte with the sector's place and offset, so sectors from
// different places differ.
std::vector<uint8_t> pattern(unsigned c, unsigned h, unsigned r, size_t size) {
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = imdfix::patternByte(c, h, r, unsigned(i));
    return d;
}

// Builds a 3-cylinder, 2-sided disk description with count sectors a side, each 128 << n bytes.
// The results of tests that change sectors are compared against this description.
hfefix::Disk hfeDisk(bool fm, unsigned kbps, unsigned samples, uint8_t n, unsigned count) {
    hfefix::Disk disk;
    disk.cylinders = 3, disk.sides = 2, disk.fm = fm, disk.controllerKbps = kbps, disk.samplesPerCell = samples;
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned i = 0; i < count; ++i) {
                // Interleaved 2:1, so the order on the track shows.
                const uint8_t r = uint8_t(1 + (i * 2) % count + (i * 2 >= count && count % 2 == 0 ? 1 : 0));
                disk.tracks[{c, h}].push_back({uint8_t(c), uint8_t(h), r, n, pattern(c, h, r, size_t(128) << n)});
            }
    return disk;
}

// The recordings HFE files are tested in: rate, FM or MFM, samples per
// cell, sector size and count, and the IMD mode they read as.
struct HfeRecording {
    const char* name;
    bool fm;
    unsigned kbps, samples;
    uint8_t n;
    unsigned count;
    // The IMD mode number that tracks of this recording must read as.
    uint8_t mode;
};
// Each entry is read in CellsDecodeToTheSectorsModeAndRateRecorded and saved in
// SavedWithTheWrittenSidesEncodedAnew.
const HfeRecording hfeRecordings[] = {
    {"MFM 250", false, 250, 1, 2, 9, 5},  {"MFM 500", false, 500, 1, 2, 18, 3},
    {"MFM 300", false, 300, 1, 1, 16, 4}, {"FM 250", true, 250, 1, 0, 16, 2},
    {"FM 500", true, 500, 1, 0, 26, 0},   {"FM 250, two samples a cell", true, 250, 2, 1, 8, 2},
};

// Each recording is encoded by the test encoder and parsed back. All 6 sides must appear, and
// their sectors must keep the interleaved order and pattern data, with no data errors.
TEST(Hfe, CellsDecodeToTheSectorsModeAndRateRecorded) {
    for (const HfeRecording& c : hfeRecordings) {
        const hfefix::Disk spec = hfeDisk(c.fm, c.kbps, c.samples, c.n, c.count);
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::parseHfe(hfefix::hfeBytes(spec), "t.hfe", disk, &error)) << c.name << ": " << error;
        ASSERT_EQ(disk.tracks.size(), 6u) << c.name;
        for (const pc::Track& t : disk.tracks) {
            EXPECT_EQ(t.mode, c.mode) << c.name;
            const auto& expected = spec.tracks.at({t.cylinder, t.head});
            ASSERT_EQ(t.sectors.size(), expected.size()) << c.name;
            for (size_t i = 0; i < expected.size(); ++i) {
                const pc::Sector& s = t.sectors[i];
                EXPECT_EQ(s.r, expected[i].r) << c.name;
                EXPECT_EQ(s.c, t.cylinder);
                EXPECT_EQ(s.h, t.head);
                EXPECT_EQ(s.n, c.n);
                EXPECT_FALSE(s.dataError);
                EXPECT_EQ(dataOf(s), expected[i].data) << c.name << " sector " << int(s.r);
            }
        }
    }
}

TEST(Hfe, CrcErrorsMissingAndDeletedSectorsAreKeptAsTheControllerSeesThem) {
    for (bool fm : {false, true}) {
        // 8 sectors of 256 bytes, so the order on cylinder 1 side 0 is 1, 3, 5, 7, 2, 4, 6, 8, and
        // the indices below map to the IDs noted beside them.
        hfefix::Disk spec = hfeDisk(fm, 250, 1, 1, 8);
        auto& track = spec.tracks[{1, 0}];
        track[1].badDataCrc = true;   // R 3
        track[2].badIdCrc = true;     // R 5: its ID is never found
        track[3].noDataField = true;  // R 7: an ID without data
        track[4].deleted = true;      // R 2
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::parseHfe(hfefix::hfeBytes(spec), "t.hfe", disk, &error)) << error;
        // A bad data CRC keeps both the sector and its data, flagged with dataError.
        EXPECT_TRUE(sectorOf(disk, 1, 0, 3)->dataError);
        EXPECT_EQ(dataOf(*sectorOf(disk, 1, 0, 3)), track[1].data);
        EXPECT_EQ(sectorOf(disk, 1, 0, 5), nullptr);
        EXPECT_EQ(sectorOf(disk, 1, 0, 7), nullptr);
        EXPECT_TRUE(sectorOf(disk, 1, 0, 2)->deleted);
        EXPECT_FALSE(sectorOf(disk, 1, 0, 1)->dataError);
        // The two sectors without a readable ID or without data are dropped: 8 − 2 = 6.
        EXPECT_EQ(pc::findTrack(disk, 1, 0)->sectors.size(), 6u);
    }
}

TEST(Hfe, DamagedHeaderIsRefused) {
    // A valid MFM 250 image; each case damages a copy of it.
    std::vector<uint8_t> bytes = hfefix::hfeBytes(hfeDisk(false, 250, 1, 2, 9));
    const std::pair<std::function<void(std::vector<uint8_t>&)>, std::string> cases[] = {
        {[](auto& b) { b.resize(100); }, "header cut short"},
        {[](auto& b) { b[8] = 1; }, "format revision 1 is not 0 (HFE version 1)"},
        {[](auto& b) { b[19] = 0x40; }, "track table cut short"},
        {[](auto& b) { b[513] = 0x30; }, "track 0 lies past the end"},
    };
    for (const auto& [damage, message] : cases) {
        std::vector<uint8_t> damaged = bytes;
        damage(damaged);
        pc::Diskette disk;
        std::string error;
        EXPECT_FALSE(pc::parseHfe(damaged, "bad.hfe", disk, &error));
        // Every refusal names the file and says the HFE image is damaged before giving the reason.
        EXPECT_EQ(error, "bad.hfe: damaged HFE image: " + message);
    }
    // Version 3 is known by its own signature, and named.
    std::vector<uint8_t> v3 = bytes;
    // Only the signature is replaced, so the rest of the file is still a version 1 layout.
    std::memcpy(v3.data(), "HXCHFEV3", 8);
    EXPECT_EQ(pc::recogniseImage(v3.data(), v3.size(), v3.size()), pc::ImageKind::hfe);
    pc::Diskette disk;
    std::string error;
    EXPECT_FALSE(pc::parseHfe(v3, "v3.hfe", disk, &error));
    EXPECT_EQ(error, "v3.hfe: HFE version 3 images are not read here (version 1 only)");
}

// A written side is encoded anew as the description and the FM and MFM
// rules have it (the test encoder's layout); every other side keeps its
// cells, so the saved file is the one the encoder makes of the new sectors.
TEST(Hfe, SavedWithTheWrittenSidesEncodedAnew) {
    const std::string dir = kvtest::scratchFolder("image-hfe-save");
    for (const HfeRecording& c : hfeRecordings) {
        hfefix::Disk spec = hfeDisk(c.fm, c.kbps, c.samples, c.n, c.count);
        // Cylinder 1 side 1 is the side written below; its third sector is deleted in the file
        // from the start.
        auto& written = spec.tracks[{1, 1}];
        written[2].deleted = true;
        const std::string path = dir + "/disk.hfe";
        // A cell of cylinder 0's first gap that the encoder would not
        // write: the side keeps it.
        const size_t foreignCell = 1024 + 5;
        std::vector<uint8_t> original = hfefix::hfeBytes(spec);
        original[foreignCell] ^= 0x08;
        imdfix::writeFile(path, original);
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::loadImage(path, {}, disk, &error)) << c.name << ": " << error;
        // An HFE file loads writable.
        EXPECT_TRUE(disk.readOnlyReason.empty());
        pc::Track* t = pc::findTrack(disk, 1, 1);
        ASSERT_NE(t, nullptr);
        std::vector<uint8_t> data(written[0].data.size());
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
        pc::storeSectorData(t->sectors[0], data);
        // The description is given the same new data, so encoding it afresh yields the file the
        // save must produce.
        written[0].data = data;
        disk.changed = true;
        ASSERT_TRUE(pc::saveImage(disk, &error)) << c.name << ": " << error;
        std::vector<uint8_t> expected = hfefix::hfeBytes(spec);
        // The flipped bit must survive the save, which shows the unwritten side kept its cells.
        expected[foreignCell] ^= 0x08;
        EXPECT_EQ(imdfix::readFile(path), expected) << c.name;

        // A second load checks every side's IDs, deleted marks, CRC errors and data against the
        // description.
        pc::Diskette again;
        ASSERT_TRUE(pc::loadImage(path, {}, again, &error)) << c.name << ": " << error;
        for (const auto& [place, sectors] : spec.tracks) {
            const pc::Track* read = pc::findTrack(again, place.first, place.second);
            ASSERT_NE(read, nullptr);
            ASSERT_EQ(read->sectors.size(), sectors.size()) << c.name;
            for (size_t i = 0; i < sectors.size(); ++i) {
                const pc::Sector& s = read->sectors[i];
                EXPECT_EQ(s.r, sectors[i].r) << c.name;
                EXPECT_EQ(s.deleted, sectors[i].deleted) << c.name;
                EXPECT_EQ(s.dataError, sectors[i].badDataCrc) << c.name;
                EXPECT_EQ(dataOf(s), sectors[i].data) << c.name << " " << place.first << "/" << place.second;
            }
        }
    }
}

// A sector whose data failed its CRC keeps failing it when its side is
// written anew for another sector.
TEST(Hfe, ADataErrorStaysWhenItsSideIsWritten) {
    const std::string dir = kvtest::scratchFolder("image-hfe-error");
    for (bool fm : {false, true}) {
        // 8 sectors of 256 bytes; index 3 on cylinder 0 side 1 is ID 7.
        hfefix::Disk spec = hfeDisk(fm, 250, 1, 1, 8);
        auto& side = spec.tracks[{0, 1}];
        side[3].badDataCrc = true;
        const std::string path = dir + "/disk.hfe";
        imdfix::writeFile(path, hfefix::hfeBytes(spec));
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::loadImage(path, {}, disk, &error)) << error;
        pc::Track* t = pc::findTrack(disk, 0, 1);
        ASSERT_NE(t, nullptr);
        // Writing the first sector is what makes the side encode anew.
        pc::storeSectorData(t->sectors[0], std::vector<uint8_t>(t->sectors[0].size, 0x5A));
        disk.changed = true;
        ASSERT_TRUE(pc::saveImage(disk, &error)) << error;
        pc::Diskette again;
        ASSERT_TRUE(pc::loadImage(path, {}, again, &error)) << error;
        const pc::Track* read = pc::findTrack(again, 0, 1);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->sectors.size(), 8u);
        EXPECT_EQ(dataOf(read->sectors[0]), std::vector<uint8_t>(256, 0x5A));
        for (size_t i = 1; i < 8; ++i) {
            // Only the sector that failed its CRC fails it after the save, and its data is kept as
            // well.
            EXPECT_EQ(read->sectors[i].dataError, i == 3) << fm << " " << i;
            EXPECT_EQ(dataOf(read->sectors[i]), side[i].data) << fm << " " << i;
        }
    }
}

// A side that cannot be written as it now is leaves the file as it was.
TEST(Hfe, ASideThatCannotBeEncodedRefusesTheSave) {
    const std::string dir = kvtest::scratchFolder("image-hfe-refused");
    // Each case starts from the same 9-sector MFM 250 file.
    const std::vector<uint8_t> bytes = hfefix::hfeBytes(hfeDisk(false, 250, 1, 2, 9));
    const std::string path = dir + "/disk.hfe";
    const struct Case {
        const char* name;
        std::function<void(pc::Diskette&)> change;
        std::string why;
    } cases[] = {
        {"too many sectors",
         [](pc::Diskette& d) {
             pc::Track* t = pc::findTrack(d, 1, 0);
             // Twelve copies of sector 0, each of 512 bytes, are more than a side at this rate
             // holds.
             t->sectors.resize(12, t->sectors[0]);
         },
         "cylinder 1 side 0 holds more than an HFE track of its length"},
        {"another rate",
         [](pc::Diskette& d) { pc::findTrack(d, 2, 1)->mode = pc::imdMode(pc::Recording::MFM, 500); },
         "cylinder 2 side 1 is not recorded at the file's bit rate"},
        {"past the last track",
         [](pc::Diskette& d) {
             pc::Track t = *pc::findTrack(d, 2, 0);
             // The file has cylinders 0 to 2 only, so a copy placed at cylinder 3 has no track to
             // go to.
             t.cylinder = 3;
             d.tracks.push_back(t);
         },
         "cylinder 3 side 0 lies beyond the tracks of the file"},
    };
    for (const Case& c : cases) {
        // The file is written again before each case, so the last comparison checks it against one
        // unchanged original.
        imdfix::writeFile(path, bytes);
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::loadImage(path, {}, disk, &error)) << error;
        c.change(disk);
        disk.changed = true;
        EXPECT_FALSE(pc::saveImage(disk, &error)) << c.name;
        EXPECT_EQ(error, path + ": cannot save the image: " + c.why) << c.name;
        // A refused save must leave every byte of the file as it was.
        EXPECT_EQ(imdfix::readFile(path), bytes) << c.name;
    }
}

// ---- the kinds libdsk reads

// Every kind dsktrans writes that keeps sector IDs, made from one IMD image
// with FM and MFM tracks of several sizes, loads with the IMD's sectors.
struct LibdskKind {
    const char* otype;
    pc::ImageKind kind;
    // Only kinds with keepsMode true have their tracks' IMD mode compared.
    bool keepsMode;  // the kind records FM or MFM, and the rate
};

TEST(LibdskKinds, LoadWithTheSectorsOfTheImageTheyWereMadeFrom) {
    const std::string dir = kvtest::scratchFolder("image-libdsk");
    // One side, and a first sector that shows no DOS boot sector: dsktrans
    // takes its geometry from the image then.
    imdfix::ImageSpec spec = imdfix::uniformImage(imdfix::mfm250, 40, 1, 2, 9);
    // Fills the first sector with 0xE5, so it shows no DOS boot sector.
    spec.tracks[0].sectors[0].fill = 0xE5;
    spec.tracks[3].sectors[4].fill = 0x00;
    const std::string imd = imdfix::writeImd(dir + "/source.imd", spec);
    pc::Diskette source;
    std::string error;
    // The IMD is loaded directly, and its tracks are the reference each converted image is
    // compared with.
    ASSERT_TRUE(pc::loadImd(imd, source, &error)) << error;
    // fillPendingTracks runs on the source before its sectors are read for comparison.
    pc::fillPendingTracks(source);
    const LibdskKind kinds[] = {
        {"dsk", pc::ImageKind::dsk, true},       {"edsk", pc::ImageKind::edsk, true},
        {"tele", pc::ImageKind::teledisk, true}, {"ldbs", pc::ImageKind::ldbs, true},
        {"copyqm", pc::ImageKind::copyqm, false}, {"qrst", pc::ImageKind::qrst, false},
        {"jv3", pc::ImageKind::jv3, false},
    };
    for (const LibdskKind& k : kinds) {
        const std::string image = dir + "/image." + k.otype;
        // Needs dsktrans on the PATH; a nonzero exit stops the test with what dsktrans wrote to
        // stderr.
        const kvtest::ProgramRun made = kvtest::runProgram("dsktrans", {"-otype", k.otype, imd, image});
        ASSERT_EQ(made.status, 0) << k.otype << ": " << made.err;
        pc::Diskette disk;
        ASSERT_TRUE(pc::loadImage(image, {}, disk, &error)) << k.otype << ": " << error;
        EXPECT_EQ(disk.kind, k.kind) << k.otype;
        // Of these kinds only DSK and EDSK load writable; every other kind has a read-only reason.
        EXPECT_EQ(disk.readOnlyReason.empty(), k.kind == pc::ImageKind::dsk || k.kind == pc::ImageKind::edsk);
        for (const pc::Track& t : source.tracks) {
            const pc::Track* loaded = pc::findTrack(disk, t.cylinder, t.head);
            ASSERT_NE(loaded, nullptr) << k.otype << " " << int(t.cylinder) << "/" << int(t.head);
            if (k.keepsMode) {
                EXPECT_EQ(loaded->mode, t.mode) << k.otype;
            }
            // Sector counts, IDs in track order and data must match the IMD's for every kind,
            // whether it records the mode or not.
            ASSERT_EQ(loaded->sectors.size(), t.sectors.size()) << k.otype;
            for (size_t i = 0; i < t.sectors.size(); ++i) {
                EXPECT_EQ(loaded->sectors[i].r, t.sectors[i].r) << k.otype;
                EXPECT_EQ(dataOf(loaded->sectors[i]), dataOf(t.sectors[i])) << k.otype;
            }
        }
    }
}

// ---- saves

// A save interrupted by a signal leaves the old image and no new file.
TEST(ImageSave, ASignalDuringASaveRemovesTheNewFile) {
    const std::string dir = kvtest::scratchFolder("image-signal");
    const std::string path = dir + "/d.imd";
    imdfix::writeFile(path, {1, 2, 3});
    // The body runs in a child process, so the signal and _exit end only the child, and the test
    // reads its exit status.
    const kvtest::ProgramRun run = kvtest::runChild({}, [&] {
        // The handler removes the unfinished save and exits with 143, which is 128 plus SIGTERM's
        // number 15. _exit skips normal exit work inside the handler.
        std::signal(SIGTERM, [](int) {
            pc::removeUnfinishedSave();
            _exit(143);
        });
        std::string error;
        pc::replaceFile(
            path,
            [](int fd, const std::string&, std::string*) {
                (void)!write(fd, "partial", 7);
                raise(SIGTERM);
                return true;
            },
            &error);
        // Reached only if the signal did not end the child; status 0 then fails the check below.
        _exit(0);
    });
    EXPECT_EQ(run.status, 143);
    // The old three bytes must still be the image.
    EXPECT_EQ(imdfix::readFile(path), (std::vector<uint8_t>{1, 2, 3}));
    size_t files = 0;
    // Counts regular files, so a temporary file left beside the image would show up as a second
    // one.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(ImageSave, KeepsTheImagesOwnerAndGroup) {
    // Only root can chown a file to other IDs; without it the test is skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string dir = kvtest::scratchFolder("image-owner");
    const std::string path = dir + "/d.imd";
    imdfix::writeFile(path, {1, 2, 3});
    // IDs 4321 and 4322 only need to differ from root's, so a file recreated by the save would
    // show under root's IDs.
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(pc::replaceFileWithBytes(path, {4, 5, 6}, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // Permission bits must survive the replacement as well as owner and group.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
