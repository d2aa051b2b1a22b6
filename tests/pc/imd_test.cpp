// ImageDisk images: lossless load and save, atomic saving, images made by
// the peer tools, and damaged files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cpm_peer.h"
#include "drive.h"
#include "image.h"
#include "imd.h"
#include "imd_fixture.h"
#include "scratch_folder.h"

namespace {

// A sector's data field as bytes of its own, however the sector holds it.
std::vector<uint8_t> dataOf(const pc::Sector& s) {
    // sectorData may return bytes kept in scratch, since a uniform sector holds none of its own.
    // Copying them into the returned vector keeps the result valid after scratch goes out of
    // scope.
    pc::SectorScratch scratch;
    auto d = pc::sectorData(s, scratch);
    return {d.begin(), d.end()};
}

// Changes one byte of a sector's data field the way a write does.
void setByte(pc::Sector& s, size_t i, uint8_t value) {
    // i must be below the data size. The read, change and store go back through storeSectorData,
    // so the sector decides again whether it needs bytes of its own; setting the last byte back to
    // 0x00 below shows this.
    auto d = dataOf(s);
    d[i] = value;
    pc::storeSectorData(s, d);
}

// Every record kind, both maps, several modes and every size code.
imdfix::ImageSpec everyKind() {
    imdfix::ImageSpec spec;
    spec.comment = "all kinds\r\nsecond line\r\n";
    // Size code 1 gives the 256-byte sectors that the uniform checks expect. Record kind k goes to
    // index k, with sector number k + 1.
    imdfix::TrackSpec t0{imdfix::mfm250, 0, 0, 1, {}};
    for (uint8_t kind = 0; kind <= 8; ++kind) {
        imdfix::SectorSpec s;
        s.r = uint8_t(kind + 1);
        s.record = kind;
        if (kind == 1) s.fill = 0x11;  // uniform, yet a normal record
        t0.sectors.push_back(s);
    }
    spec.tracks.push_back(t0);
    // Four 128-byte sectors filled with 0x41, as the flags check on the first sector confirms. Two
    // sectors then get an ID cylinder or head unlike the track's own, which the record must carry
    // in its maps.
    imdfix::TrackSpec t1 = imdfix::uniformTrack(imdfix::fm500, 0, 1, 0, 4, 0x41);
    t1.sectors[1].c = 9;
    t1.sectors[2].h = 0;
    spec.tracks.push_back(t1);
    // Size codes 2 to 6 get one sector each. The modes, size % 6, run 2, 3, 4, 5 and 0, and the
    // size 6 track lands at index 6 with the 8192-byte sector checked below.
    for (uint8_t size = 2; size <= 6; ++size)
        spec.tracks.push_back(imdfix::uniformTrack(uint8_t(size % 6), uint8_t(size), 0, size, 1, 0xF0));
    // A track header with a sector count of zero must also survive the round trip.
    spec.tracks.push_back(imdfix::TrackSpec{imdfix::mfm300, 7, 1, 2, {}});  // no sectors at all
    return spec;
}

TEST(Imd, LoadThenSaveIsByteIdentical) {
    // The spec covers every record kind and both maps. Equal bytes mean compressed records stayed
    // compressed and the normal record of equal bytes stayed normal.
    auto bytes = imdfix::imdBytes(everyKind());
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::parseImd(bytes, "every.imd", disk, &error)) << error;
    EXPECT_EQ(pc::encodeImd(disk), bytes);
}

TEST(Imd, RecordKindsGiveSectorFlags) {
    auto spec = everyKind();
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::parseImd(imdfix::imdBytes(spec), "every.imd", disk, &error)) << error;
    struct Flags {
        bool unavailable, deleted, dataError;
    };
    // Row k holds the flags for record kind k: 0 has no data field, 1 and 2 are plain, 3 and 4 are
    // deleted, 5 and 6 carry a data error, and 7 and 8 have both.
    const Flags expected[9] = {{true, false, false},  {false, false, false}, {false, false, false},
                               {false, true, false},  {false, true, false},  {false, false, true},
                               {false, false, true},  {false, true, true},   {false, true, true}};
    const pc::Track& t = disk.tracks[0];
    for (unsigned kind = 0; kind <= 8; ++kind) {
        SCOPED_TRACE(kind);
        const pc::Sector& s = t.sectors[kind];
        EXPECT_EQ(s.unavailable, expected[kind].unavailable);
        EXPECT_EQ(s.deleted, expected[kind].deleted);
        EXPECT_EQ(s.dataError, expected[kind].dataError);
        // Compressed kinds must expand to exactly the bytes the fixture would have written out in
        // full.
        EXPECT_EQ(dataOf(s), imdfix::sectorData(spec.tracks[0], spec.tracks[0].sectors[kind]));
    }
    const pc::Track& t1 = disk.tracks[1];
    EXPECT_EQ(t1.sectors[1].c, 9);
    EXPECT_EQ(t1.sectors[2].h, 0);
    // Sector 3 was not changed in the spec, so its head equals the track's head, 1.
    EXPECT_EQ(t1.sectors[3].h, 1);
    EXPECT_EQ(dataOf(t1.sectors[0]).size(), 128u);
    EXPECT_EQ(dataOf(disk.tracks[6].sectors[0]).size(), 8192u);
}

TEST(Imd, WrittenSectorIsSavedCompressedWhenUniform) {
    auto dir = kvtest::scratchFolder("imd-written");
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::parseImd(imdfix::imdBytes(everyKind()), dir + "/d.imd", disk, &error));
    // Kind 7 carries both the deleted and the data error flag. Filling it with one byte and
    // clearing both flags should make recordKind choose plain compressed.
    pc::Sector& deletedError = disk.tracks[0].sectors[7];
    pc::storeSectorData(deletedError, std::vector<uint8_t>(dataOf(deletedError).size(), 0x42));
    deletedError.deleted = deletedError.dataError = false;
    // recordKind derives the kind from the sector's current data and flags, and the result is
    // stored back before the save.
    deletedError.record = pc::recordKind(deletedError);
    pc::Sector& plain = disk.tracks[0].sectors[2];
    // Flipping byte 5 of this kind 2 compressed sector makes its bytes differ, so it must come
    // back as a normal record.
    setByte(plain, 5, uint8_t(dataOf(plain)[5] ^ 0xFF));
    plain.record = pc::recordKind(plain);
    ASSERT_TRUE(pc::saveImd(disk, dir + "/d.imd", &error)) << error;

    pc::Diskette again;
    ASSERT_TRUE(pc::loadImd(dir + "/d.imd", again, &error)) << error;
    // loadImd leaves data fields to be read when used. fillPendingTracks reads them all before the
    // data is compared.
    pc::fillPendingTracks(again);
    EXPECT_EQ(again.tracks[0].sectors[7].record, imdfix::compressed);
    EXPECT_EQ(dataOf(again.tracks[0].sectors[7]), dataOf(deletedError));
    EXPECT_EQ(again.tracks[0].sectors[2].record, imdfix::normal);
    EXPECT_EQ(dataOf(again.tracks[0].sectors[2]), dataOf(plain));
    // Encoding the reloaded disk must match encoding the edited one, so the save changed nothing
    // beyond the two sectors.
    EXPECT_EQ(pc::encodeImd(again), pc::encodeImd(disk));
}

// Sectors of one repeated byte hold no bytes of their own until a write
// gives them different ones; a write of one repeated byte keeps them so.
TEST(Imd, UniformSectorsStayUnexpandedUntilTheirBytesDiffer) {
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::parseImd(imdfix::imdBytes(everyKind()), "every.imd", disk, &error)) << error;
    pc::Track& t0 = disk.tracks[0];
    for (unsigned kind : {1u, 2u, 4u, 6u, 8u}) {  // 1: a normal record whose bytes are all equal
        SCOPED_TRACE(kind);
        // Kinds 1, 2, 4, 6 and 8 are uniform, so bytes stays empty while size still gives the
        // 256-byte length of the data field.
        EXPECT_TRUE(t0.sectors[kind].bytes.empty());
        EXPECT_EQ(t0.sectors[kind].size, 256u);
    }
    EXPECT_EQ(t0.sectors[3].bytes.size(), 256u) << "a patterned sector holds its bytes";
    EXPECT_EQ(t0.sectors[0].size, 0u) << "an unavailable sector has no data field";

    pc::Sector& s = t0.sectors[2];
    // Passing 256 equal bytes in full still leaves the sector unexpanded.
    pc::storeSectorData(s, std::vector<uint8_t>(256, 0x00));
    EXPECT_TRUE(s.bytes.empty());
    EXPECT_EQ(dataOf(s), std::vector<uint8_t>(256, 0x00));
    // A single differing byte forces all 256 bytes into bytes, and the kind becomes normal.
    setByte(s, 255, 0x01);
    EXPECT_EQ(s.bytes.size(), 256u);
    auto expected = std::vector<uint8_t>(256, 0x00);
    expected[255] = 0x01;
    EXPECT_EQ(dataOf(s), expected);
    EXPECT_EQ(pc::recordKind(s), imdfix::normal);
    setByte(s, 255, 0x00);
    EXPECT_TRUE(s.bytes.empty()) << "equal bytes again: uniform again";
    EXPECT_EQ(pc::recordKind(s), imdfix::compressed);
}

TEST(Imd, SaveReplacesTheFileAndLeavesNothingBehind) {
    auto dir = kvtest::scratchFolder("imd-atomic");
    std::string path = dir + "/d.imd";
    imdfix::writeImd(path, everyKind());
    // An unusual mode is set before the save. The replacement file must carry it, as the stat
    // check below shows.
    chmod(path.c_str(), 0640);
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::loadImd(path, disk, &error));
    pc::fillPendingTracks(disk);
    // Sector 1 is uniform 0x11. A first byte of 0 makes it differ, so the save has new data to
    // write.
    setByte(disk.tracks[0].sectors[1], 0, 0);
    ASSERT_TRUE(pc::saveImd(disk, path, &error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Names starting with a dot, . and .. among them, are skipped. d.imd must be the only
    // remaining entry.
    unsigned entries = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(imdfix::readFile(path), pc::encodeImd(disk));
}

// The image named through a symbolic link in another folder: the save
// changes the image and leaves the link a link.
TEST(Imd, SaveThroughALinkChangesTheImageItNames) {
    auto dir = kvtest::scratchFolder("imd-linked");
    ASSERT_EQ(mkdir((dir + "/images").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/work").c_str(), 0755), 0);
    const std::string image = imdfix::writeImd(dir + "/images/d.imd", everyKind());
    const std::string link = dir + "/work/d.imd";
    // A relative target is resolved from the link's own folder, work, so it names images/d.imd.
    ASSERT_EQ(symlink("../images/d.imd", link.c_str()), 0);
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::loadImd(link, disk, &error)) << error;
    pc::fillPendingTracks(disk);
    // XOR with 0xFF changes the byte whatever its value, so the sector surely differs from the
    // file.
    setByte(disk.tracks[0].sectors[1], 0, uint8_t(dataOf(disk.tracks[0].sectors[1])[0] ^ 0xFF));
    ASSERT_TRUE(pc::saveImd(disk, link, &error)) << error;
    struct stat st;
    // lstat looks at the link itself, not its target. This shows the save did not replace the link
    // with a plain file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(imdfix::readFile(image), pc::encodeImd(disk));
    unsigned entries = 0;
    DIR* d = opendir((dir + "/work").c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 1u) << "nothing left beside the link";
}

TEST(Imd, UnchangedDisketteIsNotRewritten) {
    auto dir = kvtest::scratchFolder("imd-unchanged");
    std::string path = imdfix::writeImd(dir + "/d.imd", everyKind());
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // A machine and a drive at 0, 1 are set up only so that insertDiskette has somewhere to put
    // the image.
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 1, pc::DriveType::k1200);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 1, path, false, &error)) << error;
    EXPECT_TRUE(pc::saveChangedDiskettes());
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A save puts a new file in the image's place, as the atomic-save check shows. The same inode
    // therefore means no save happened.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(imdfix::readFile(path), imdfix::imdBytes(everyKind()));
}

TEST(Imd, ReadOnlyFileOrRequestIsWriteProtected) {
    auto dir = kvtest::scratchFolder("imd-readonly");
    std::string path = imdfix::writeImd(dir + "/d.imd", everyKind());
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, pc::DriveType::k1440);
    std::string error;
    // The fourth argument requests read-only, which protects the diskette even though the file is
    // writable.
    ASSERT_TRUE(pc::insertDiskette(0, 0, path, true, &error));
    EXPECT_TRUE(pc::drive(0, 0).diskette->writeProtected);
    // Inserting into the same drive again replaces the diskette, this time writable.
    ASSERT_TRUE(pc::insertDiskette(0, 0, path, false, &error));
    EXPECT_FALSE(pc::drive(0, 0).diskette->writeProtected);
    // No write bit: protected also for root, who could write it anyway.
    chmod(path.c_str(), 0444);
    ASSERT_TRUE(pc::insertDiskette(0, 0, path, false, &error));
    EXPECT_TRUE(pc::drive(0, 0).diskette->writeProtected);
    chmod(path.c_str(), 0644);
    if (geteuid() != 0) {  // root may write into any folder
        // A save could not put its new file beside the old one.
        chmod(dir.c_str(), 0555);
        ASSERT_TRUE(pc::insertDiskette(0, 0, path, false, &error));
        EXPECT_TRUE(pc::drive(0, 0).diskette->writeProtected);
        chmod(dir.c_str(), 0755);
    }
}

// One image in two drives: refused while both could write it, since each
// would save its own copy over the other's.
TEST(Imd, AnImageWritableInTwoDrivesIsRefused) {
    auto dir = kvtest::scratchFolder("imd-twice");
    std::string path = imdfix::writeImd(dir + "/d.imd", everyKind());
    // The link reaches the same file under another name, so the check must compare the file
    // itself, not the path text.
    ASSERT_EQ(symlink("d.imd", (dir + "/link.imd").c_str()), 0);
    struct Case {
        const char* what;
        std::string second;
        bool firstReadOnly, secondReadOnly, accepted;
    };
    // Only the cases where both drives could write are refused. With either side read-only, only
    // one copy can ever be saved.
    const Case cases[] = {
        {"same name", path, false, false, false},
        {"through a link", dir + "/link.imd", false, false, false},
        {"second read-only", path, false, true, true},
        {"first read-only", path, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::powerOn(pc::MachineModel::AT);
        pc::installDrive(0, 0, pc::DriveType::k1440);
        pc::installDrive(1, 2, pc::DriveType::k1440);
        std::string error;
        ASSERT_TRUE(pc::insertDiskette(0, 0, path, c.firstReadOnly, &error)) << error;
        EXPECT_EQ(pc::insertDiskette(1, 2, c.second, c.secondReadOnly, &error), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error, c.second + ": already in another drive, which would save its own copy over it");
            EXPECT_FALSE(pc::drive(1, 2).diskette);
            // After a refusal the first drive can still take the same image again, so the refusal
            // leaves nothing behind that blocks it.
            EXPECT_TRUE(pc::insertDiskette(0, 0, path, false, &error)) << "the drive that holds it takes it again";
        }
    }
}

// What the peers make: a CP/M file system from cpmtools, turned into an
// ImageDisk image by libdsk, holds the same bytes as the raw image.
TEST(Imd, PeerMadeImageHoldsTheRawSectors) {
    auto dir = kvtest::scratchFolder("imd-peer");
    kvtest::CpmDisk cpm = kvtest::cpmDisk360("kvtest360");
    std::vector<uint8_t> text;
    // The repeating A to Z pattern over 5000 bytes fills several sectors, each with content that
    // can be told apart.
    for (int i = 0; i < 5000; ++i) text.push_back(uint8_t('A' + i % 26));
    cpm.files.push_back({"0:ALPHA.TXT", text});
    std::string log;
    // makeCpmImd gives an empty path when the peer tools fail, and their output ends up in log.
    std::string imd = kvtest::makeCpmImd(dir, cpm, &log);
    ASSERT_FALSE(imd.empty()) << log;

    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::loadImd(imd, disk, &error)) << error;
    auto raw = imdfix::readFile(dir + "/disk.raw");
    ASSERT_EQ(raw.size(), cpm.imageBytes);
    // The loader must mark this image 48 tpi. The loop below walks 40 cylinders on 2 heads.
    EXPECT_TRUE(disk.tpi48);
    unsigned compared = 0;
    for (unsigned cyl = 0; cyl < 40; ++cyl)
        for (unsigned head = 0; head < 2; ++head) {
            pc::Track* t = pc::findTrack(disk, cyl, head);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(pc::trackRecording(*t), pc::Recording::MFM);
            EXPECT_EQ(pc::trackRateClass(*t), pc::RateClass::low);
            for (const pc::Sector& s : t->sectors) {
                // The raw image runs cylinder by cylinder and head within cylinder, with 9 sectors
                // of 512 bytes numbered from 1. For example, cylinder 1, head 0, sector 1 lies at
                // (2 × 9 + 0) × 512 = 9216.
                size_t offset = ((cyl * 2 + head) * 9 + (s.r - 1)) * 512u;
                const auto data = dataOf(s);
                ASSERT_EQ(data.size(), 512u);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.begin() + long(offset)))
                    << "cylinder " << cyl << " head " << head << " sector " << int(s.r);
                ++compared;
            }
        }
    // 40 cylinders × 2 heads × 9 sectors = 720, so no track came back short of sectors.
    EXPECT_EQ(compared, 720u);
}

// Damaged files: each refused with one line naming the file and the offset.
struct Damage {
    // Used both as the suffix of the generated test name and in the scratch folder name, so it
    // must be unique.
    const char* name;
    std::vector<uint8_t> (*make)();
    const char* expected;  // the part of the message after the file name
};

// A small valid image that every damage case alters.
std::vector<uint8_t> good() { return imdfix::imdBytes(imdfix::uniformImage(imdfix::mfm250, 2, 1, 1, 3)); }
// An image with no tracks ends where the first track header begins. The messages below put that at
// offset 47, with mode at +0, cylinder +1, head +2, sector count +3, size code +4 and the maps
// from +5.
size_t headerEnd() { return imdfix::imdBytes(imdfix::ImageSpec{}).size(); }  // first track header

// MapsCut and RecordKindOutOfRange show the maps taking +5 to +7 in good(), so the first record
// kind sits at +8. In CylinderMapCut a head byte of 0x80 sets a map flag, which makes the maps
// longer, so a cut at +9 still falls inside them. TrackTwice appends a copy of everything after
// the header.
const Damage damages[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, "byte offset 0: no \"IMD\" header line"},
    {"NotImd", [] { auto b = good(); b[0] = 'X'; return b; }, "byte offset 0: no \"IMD\" header line"},
    {"NoCommentEnd", [] { auto b = good(); b.resize(headerEnd() - 1); return b; },
     "byte offset 46: the comment has no end mark 1Ah"},
    {"ModeOutOfRange", [] { auto b = good(); b[headerEnd()] = 6; return b; },
     "byte offset 47: track mode 6 is not 0 to 5"},
    {"CylinderOutOfRange", [] { auto b = good(); b[headerEnd() + 1] = 200; return b; },
     "byte offset 48: cylinder 200 out of range"},
    {"HeadOutOfRange", [] { auto b = good(); b[headerEnd() + 2] = 2; return b; },
     "byte offset 49: head byte 2 is not 0 or 1 with map flags"},
    {"SectorCountAbsurd", [] { auto b = good(); b[headerEnd() + 3] = 200; return b; },
     "byte offset 50: sector count 200 out of range"},
    {"SizeCodeOutOfRange", [] { auto b = good(); b[headerEnd() + 4] = 7; return b; },
     "byte offset 51: sector size code 7 out of range"},
    {"SizeTableNotSupported", [] { auto b = good(); b[headerEnd() + 4] = 0xFF; return b; },
     "byte offset 51: sector size code 255 out of range"},
    {"RecordKindOutOfRange", [] { auto b = good(); b[headerEnd() + 8] = 9; return b; },
     "byte offset 55: sector record kind 9 is not 0 to 8"},
    {"TrackHeaderCut", [] { auto b = good(); b.resize(headerEnd() + 3); return b; },
     "byte offset 47: track header cut short"},
    {"MapsCut", [] { auto b = good(); b.resize(headerEnd() + 6); return b; },
     "byte offset 52: sector maps cut short"},
    {"RecordCut", [] { auto b = good(); b.resize(headerEnd() + 8); return b; },
     "byte offset 55: sector record cut short"},
    {"DataCut", [] { auto b = good(); b.resize(b.size() - 1); return b; },
     "sector data cut short"},
    {"CylinderMapCut", [] { auto b = good(); b[headerEnd() + 2] = 0x80; b.resize(headerEnd() + 9); return b; },
     "byte offset 52: sector maps cut short"},
    {"TrackTwice", [] { auto b = good(); auto t = std::vector<uint8_t>(b.begin() + long(headerEnd()), b.end()); b.insert(b.end(), t.begin(), t.end()); return b; },
     "cylinder 0 head 0 occurs twice"},
};

// Runs the same checks once for each entry of damages.
class DamagedImage : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImage, IsRefusedWithFileAndOffset) {
    const Damage& d = GetParam();
    pc::Diskette disk;
    std::string error;
    EXPECT_FALSE(pc::parseImd(d.make(), "bad.imd", disk, &error));
    // rfind starting at 0 only matches at the very start, so the message must begin with the file
    // name and the fixed prefix.
    EXPECT_EQ(error.rfind("bad.imd: damaged ImageDisk image at ", 0), 0u) << error;
    EXPECT_NE(error.find(d.expected), std::string::npos) << error;
    // Each message must be a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Loaded from its file, whose data fields are read only when used,
    // the same damage is found before anything is used.
    const std::string path = kvtest::scratchFolder(std::string("imd-damaged") + d.name) + "/bad.imd";
    imdfix::writeFile(path, d.make());
    std::string fromFile;
    EXPECT_FALSE(pc::loadImd(path, disk, &fromFile));
    // Loading from the file must give the same message with the path in place of bad.imd. The
    // damage is therefore found at load time even though data fields are read later.
    EXPECT_EQ(fromFile, path + error.substr(std::string("bad.imd").size()));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedImage, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(Imd, MissingFileOrAFolderIsNamed) {
    const std::string folder = kvtest::scratchFolder("imd-folder");
    // The file name is followed by the system's error text for the failed open.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/x.imd", "/nonexistent/x.imd: cannot open: No such file or directory"},
        {folder, folder + ": cannot open: Is a directory"},
    };
    for (const auto& [path, message] : cases) {
        pc::Diskette disk;
        std::string error;
        EXPECT_FALSE(pc::loadImd(path, disk, &error));
        EXPECT_EQ(error, message);
    }
}

// Cut anywhere, an image either ends on a track boundary and loads those
// tracks, or is refused; flipped bytes never crash the loader.
TEST(Imd, EveryTruncationLoadsWholeTracksOrIsRefused) {
    auto spec = everyKind();
    auto bytes = imdfix::imdBytes(spec);
    std::vector<size_t> trackEnds;
    // trackEnds[n] is the length of an image holding only the first n tracks. n = 0 gives the
    // header alone, so a cut right after the comment loads with no tracks.
    for (size_t n = 0; n <= spec.tracks.size(); ++n) {
        imdfix::ImageSpec part = spec;
        part.tracks.resize(n);
        trackEnds.push_back(imdfix::imdBytes(part).size());
    }
    // The full length is excluded. Each shorter cut either ends exactly at a track end and loads,
    // or is refused with a byte offset.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        pc::Diskette disk;
        std::string error;
        bool whole = std::find(trackEnds.begin(), trackEnds.end(), length) != trackEnds.end();
        EXPECT_EQ(pc::parseImd(cut, "cut.imd", disk, &error), whole) << length << ": " << error;
        if (!whole) {
            EXPECT_NE(error.find("byte offset"), std::string::npos);
        }
    }
    // Each byte in turn is XORed with 0xA5. The result is ignored, so only a crash or a sanitizer
    // report can fail this part.
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> flipped(bytes);
        flipped[at] ^= 0xA5;
        pc::Diskette disk;
        std::string error;
        pc::parseImd(flipped, "flipped.imd", disk, &error);
    }
}

// A file read track by track holds what the whole file does, across every
// stretch in which the loader reads it.
TEST(Imd, TracksReadOnFirstUseHoldWhatTheFileHolds) {
    auto dir = kvtest::scratchFolder("imd-lazy");
    // The image is large enough that the loader reads it in several stretches. Three tracks get
    // uncommon kinds so the stretches differ.
    imdfix::ImageSpec spec = imdfix::uniformImage(imdfix::mfm500, 80, 2, 2, 18);
    spec.tracks[5].sectors[3].record = imdfix::compressedDeleted;
    spec.tracks[77].sectors[0].record = imdfix::unavailable;
    spec.tracks[100].sectors[17].record = imdfix::dataError;
    const std::vector<uint8_t> bytes = imdfix::imdBytes(spec);
    const std::string path = dir + "/big.imd";
    imdfix::writeFile(path, bytes);
    pc::Diskette whole, lazy;
    std::string error;
    ASSERT_TRUE(pc::parseImd(bytes, path, whole, &error)) << error;
    // whole parses the bytes in one go, while lazy reads from the file as tracks are looked up.
    ASSERT_TRUE(pc::loadImd(path, lazy, &error)) << error;
    ASSERT_EQ(lazy.tracks.size(), whole.tracks.size());
    for (const pc::Track& w : whole.tracks) {
        pc::Track* t = pc::findTrack(lazy, w.cylinder, w.head);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->sectors.size(), w.sectors.size());
        for (size_t i = 0; i < w.sectors.size(); ++i) {
            EXPECT_EQ(t->sectors[i].record, w.sectors[i].record);
            EXPECT_EQ(dataOf(t->sectors[i]), dataOf(w.sectors[i])) << int(w.cylinder) << "/" << int(w.head);
        }
    }
    // Encoding the lazily loaded disk must give back the file's bytes exactly.
    EXPECT_EQ(pc::encodeImd(lazy), bytes);
}

// Someone writes into the image while a program has it loaded: the tracks
// not yet read are lost to the program, and its save does not mix the two.
TEST(Imd, FileChangedAfterLoadingIsNeitherReadNorSavedOver) {
    auto dir = kvtest::scratchFolder("imd-changed");
    const std::string path = dir + "/d.imd";
    const std::vector<uint8_t> bytes = imdfix::imdBytes(imdfix::uniformImage(imdfix::mfm250, 2, 1, 2, 2));
    const struct Case {
        const char* name;
        bool readFirst;  // the changed track was read before the change
    } cases[] = {{"unread", false}, {"read", true}};
    for (const Case& c : cases) {
        imdfix::writeFile(path, bytes);
        pc::Diskette disk;
        std::string error;
        ASSERT_TRUE(pc::loadImd(path, disk, &error)) << error;
        pc::Track* written = pc::findTrack(disk, 0, 0);
        ASSERT_NE(written, nullptr);
        // The written sector together with changed = true make the disk one that needs saving.
        setByte(written->sectors[0], 0, 0x55);
        disk.changed = true;
        if (c.readFirst) {
            // Looking the track up makes the loader read it before the file changes.
            ASSERT_NE(pc::findTrack(disk, 1, 0), nullptr);
        }
        std::vector<uint8_t> other(bytes);
        other.back() ^= 0xFF;  // the last sector, on cylinder 1
        // The first entry leaves the access time alone. The second sets the modification time well
        // after the load, so the file's time no longer matches what was seen when it was loaded.
        timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        imdfix::writeFile(path, other);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
        const pc::Track* t = pc::findTrack(disk, 1, 0);
        ASSERT_NE(t, nullptr);
        // A track read before the change keeps its sectors. One not yet read comes back empty,
        // because the changed file is not read.
        EXPECT_EQ(t->sectors.empty(), !c.readFirst) << c.name;
        // The save must be refused rather than write the loaded tracks over the other writer's
        // file, which stays as that writer left it.
        EXPECT_FALSE(pc::saveImage(disk, &error)) << c.name;
        EXPECT_EQ(error, path + ": cannot save the image: the file has changed since it was loaded") << c.name;
        EXPECT_EQ(imdfix::readFile(path), other) << c.name;
    }
}

TEST(Imd, FailedSaveIsReportedNamingTheFile) {
    auto dir = kvtest::scratchFolder("imd-gone");
    std::string path = imdfix::writeImd(dir + "/d.imd", everyKind());
    pc::Diskette disk;
    std::string error;
    ASSERT_TRUE(pc::loadImd(path, disk, &error));
    // With the folder gone, the save cannot create its new file beside the image. The message
    // names the file and the failed step.
    ASSERT_TRUE(std::filesystem::remove_all(dir));
    EXPECT_FALSE(pc::saveImd(disk, path, &error));
    EXPECT_EQ(error, path + ": cannot save the image (new file): No such file or directory");
}

}  // namespace
