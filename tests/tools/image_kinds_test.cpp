// The built programs on every kind of image: peer diskettes converted by
// dsktrans into each kind it writes that keeps sector IDs, raw dumps made by
// cpmtools in each track order, HFE images from the test encoder; saves in
// the writable kinds, refusals of the others and of dumps of the wrong size.
#include <gtest/gtest.h>

#include <regex>

#include "cpm_peer.h"
#include "hfe_encoder.h"

namespace {

using namespace kvtest;

const std::vector<CpmFile> files = {
    {0, "empty.txt", ""},
    {0, "one.dat", patternBytes(128, 11)},
    {3, "several.bin", patternBytes(20000, 12)},
    {0, "big.dat", patternBytes(50000, 13)},
};

// 3.5-inch 720K, two sides with IDs counting on from side 0's, one side of
// 8-inch FM, and high-density MFM.
const PeerFormat formats[] = {
    {"D720", "720K two sides", 80, 2, 9, 512, 1, 1, 0, 1, false, false, false, TrackOrder::sides, {}, 2048, 128, 2,
     "720K", 3, true},
    {"I8SS", "8-inch single density", 77, 1, 26, 128, 1, 1, 0, 0, true, false, false, TrackOrder::sides, {}, 1024,
     64, 2, "8in", 5, true},
    {"P144", "3.5-inch 1.44 MB", 80, 2, 18, 512, 1, 1, 0, 1, false, true, false, TrackOrder::sides, {}, 2048, 256, 1,
     "1.44M", 4, true},
};

// One peer diskette of a format: its raw image, its IMD, KVFORMS.DEF and
// configured programs.
struct Diskette {
    PeerFormat f;
    std::string folder, raw, imd;

    Diskette(const PeerFormat& format, const std::string& name) : f(format) {
        folder = scratchFolder(name + "-" + f.name);
        std::string error;
        raw = makeRawImage(folder, f, files, &error);
        EXPECT_FALSE(raw.empty()) << error;
        imd = rawToImd(folder, f, raw, &error);
        EXPECT_TRUE(error.empty()) << error;
        writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
        for (const char* program : {"KVLIST", "KVGET", "KVDEL"})
            EXPECT_FALSE(configuredProgram(folder, program, f.driveTypeCode).empty()) << program;
    }

    ProgramRun run(const std::string& program, const std::string& image, const std::vector<std::string>& args,
                   const std::string& in = "") {
        ProgramOptions options;
        options.workingFolder = folder;
        options.env["KVPC_DRIVES"] = "A:p0:" + f.driveType + " B:p1:" + f.driveType;
        options.env["KVPC_DISK_B"] = image;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        options.input = in;
        return runProgram(folder + "/" + program + ".EXE", args, options);
    }

    // dsktrans's copy of the IMD in another kind.
    std::string converted(const std::string& otype) {
        const std::string out = folder + "/disk." + otype;
        ProgramRun t = runPeer(folder, "dsktrans", {"-format", f.name, "-otype", otype, imd, out});
        EXPECT_EQ(t.status, 0) << otype << ": " << t.err;
        return out;
    }

    // The raw image in cpmtools' order read back from an image of any kind
    // by libdsk.
    std::string rawThroughLibdsk(const std::string& image) {
        const std::string out = folder + "/back.raw";
        std::filesystem::remove(out);
        ProgramRun t = runPeer(folder, "dsktrans", {"-format", f.name, "-otype", "raw", image, out});
        EXPECT_EQ(t.status, 0) << t.err;
        // The physical order of dsktrans's raw, back into cpmtools' order.
        const std::string physical = readFileBytes(out);
        const size_t trackBytes = size_t(f.sectors) * f.sectorSize;
        std::string logical(physical.size(), '\0');
        for (int t2 = 0; t2 < f.tracks(); t2++) {
            auto [cylinder, head] = f.physical(t2);
            logical.replace(t2 * trackBytes, trackBytes,
                            physical.substr(size_t(cylinder * f.sides + head) * trackBytes, trackBytes));
        }
        return logical;
    }
};

std::string listing(Diskette& d, const std::string& image) {
    ProgramRun list = d.run("KVLIST", image, {"/" + d.f.name, "b:"});
    EXPECT_EQ(list.status, 0) << image << ": " << list.err;
    EXPECT_EQ(list.err, "") << image;
    return list.out;
}

// KVGET of every file, into a folder of its own: name -> bytes.
std::map<std::string, std::string> copies(Diskette& d, const std::string& image, const std::string& into) {
    std::filesystem::create_directories(d.folder + "/" + into);
    ProgramRun get = d.run("KVGET", image, {"/" + d.f.name, "B*:*.*", into});
    EXPECT_EQ(get.status, 0) << image << ": " << get.err;
    std::map<std::string, std::string> got;
    for (const auto& entry : std::filesystem::directory_iterator(d.folder + "/" + into))
        got[entry.path().filename().string()] = readFileBytes(entry.path().string());
    return got;
}

class ImageKinds : public testing::TestWithParam<PeerFormat> {};

TEST_P(ImageKinds, EveryKindDsktransWritesListsAndCopiesAsTheImdDoes) {
    Diskette d(GetParam(), "kinds");
    const std::string expectedListing = listing(d, d.imd);
    ASSERT_NE(expectedListing.find("K free on drive B:"), std::string::npos) << expectedListing;
    const auto expectedFiles = copies(d, d.imd, "FROMIMD");
    ASSERT_EQ(expectedFiles.size(), files.size());
    for (const char* otype : {"dsk", "edsk", "ldbs", "tele", "copyqm", "qrst", "jv3"}) {
        // QRST and CopyQM keep no FM, nor 128-byte sectors.
        if (d.f.fm && (std::string(otype) == "qrst" || std::string(otype) == "copyqm")) continue;
        const std::string image = d.converted(otype);
        EXPECT_EQ(listing(d, image), expectedListing) << otype;
        EXPECT_EQ(copies(d, image, std::string("FROM") + otype), expectedFiles) << otype;
    }
}

// cpmtools' image is in CP/M's track order, which for these formats is the
// physical order alternating sides; the test lays it out in each order.
std::string inOrder(const PeerFormat& f, const std::string& raw, const std::string& order) {
    const std::string physical = physicalOrder(f, raw);
    if (order == "alt") return physical;
    const size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    std::string out(physical.size(), '\0');
    for (int c = 0; c < f.cylinders; c++)
        for (int h = 0; h < f.sides; h++) {
            const size_t at = order == "outback" ? (h == 0 ? c : 2 * f.cylinders - 1 - c) : size_t(h) * f.cylinders + c;
            out.replace(at * trackBytes, trackBytes, physical.substr(size_t(c * f.sides + h) * trackBytes, trackBytes));
        }
    return out;
}

TEST_P(ImageKinds, RawDumpsAreUsedInPlaceInEveryOrderWithTails) {
    Diskette d(GetParam(), "raw");
    const std::string expectedListing = listing(d, d.imd);
    for (const char* order : {"alt", "outback", "outout"})
        for (size_t tail : {0, 128, 1024}) {
            const std::string dump = d.folder + "/" + order + std::to_string(tail) + ".img";
            writeFileBytes(dump, inOrder(d.f, readFileBytes(d.raw), order) + std::string(tail, 'T'));
            EXPECT_EQ(listing(d, dump + ",order=" + order), expectedListing) << order << " " << tail;
        }
}

TEST_P(ImageKinds, RawDumpsOfAnotherSizeAreRefusedInOneLine) {
    Diskette d(GetParam(), "rawsize");
    const std::string physical = physicalOrder(d.f, readFileBytes(d.raw));
    const size_t needed = physical.size();
    const std::pair<const char*, std::string> cases[] = {
        {"long", physical + std::string(2048, 'T')},
        {"short", physical.substr(0, needed - 512)},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string dump = d.folder + "/" + name + ".img";
        writeFileBytes(dump, bytes);
        ProgramRun list = d.run("KVLIST", dump, {"/" + d.f.name, "b:"});
        EXPECT_EQ(list.status, 1) << name;
        EXPECT_EQ(list.err, dump + ": " + std::to_string(bytes.size()) +
                                " bytes: no image of a kind with a signature (ImageDisk, HFE, DSK, EDSK, TeleDisk, "
                                "CopyQM, APRIDISK, JV3, LDBS, QRST), and a raw sector dump of format " +
                                d.f.name + " has " + std::to_string(needed) + " bytes (up to " +
                                std::to_string(needed + 1024) + " with a text tail)\n")
            << name;
    }
}

// The peer's physical sectors as an HFE image of the format's recording.
hfefix::Disk hfeOf(const PeerFormat& f, const std::string& raw) {
    const std::string physical = physicalOrder(f, raw);
    hfefix::Disk disk;
    disk.cylinders = unsigned(f.cylinders), disk.sides = unsigned(f.sides), disk.fm = f.fm;
    disk.controllerKbps = f.highRate ? 500 : 250;
    const size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    for (int c = 0; c < f.cylinders; c++)
        for (int h = 0; h < f.sides; h++)
            for (int p = 0; p < f.sectors; p++) {
                const size_t at = size_t(c * f.sides + h) * trackBytes + size_t(p) * f.sectorSize;
                const std::string data = physical.substr(at, f.sectorSize);
                disk.tracks[{unsigned(c), unsigned(h)}].push_back(
                    {uint8_t(c), uint8_t(h == 0 ? f.head1 : f.head2), uint8_t((h == 0 ? f.firstSector1 : f.firstSector2) + p),
                     uint8_t(sizeCode(f.sectorSize)), std::vector<uint8_t>(data.begin(), data.end())});
            }
    return disk;
}

void writeHfe(const std::string& path, const hfefix::Disk& disk) {
    const std::vector<uint8_t> bytes = hfefix::hfeBytes(disk);
    writeFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

TEST_P(ImageKinds, HfeListsAndCopiesAsTheImdDoes) {
    Diskette d(GetParam(), "hfe");
    const std::string hfe = d.folder + "/disk.hfe";
    writeHfe(hfe, hfeOf(d.f, readFileBytes(d.raw)));
    EXPECT_EQ(listing(d, hfe), listing(d, d.imd));
    EXPECT_EQ(copies(d, hfe, "FROMHFE"), copies(d, d.imd, "FROMIMD"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageKinds, testing::ValuesIn(formats),
                         [](const testing::TestParamInfo<PeerFormat>& info) { return info.param.name; });

// A data CRC error in an HFE image reaches the program as the controller's
// data error, through the usual dialogue.
TEST(HfeErrors, ACrcErrorIsADataErrorInTheDialogue) {
    Diskette d(formats[0], "hfecrc");
    hfefix::Disk disk = hfeOf(d.f, readFileBytes(d.raw));
    for (auto& [place, sectors] : disk.tracks)
        if (place.first >= 4)
            for (auto& s : sectors) s.badDataCrc = true;
    const std::string hfe = d.folder + "/bad.hfe";
    writeHfe(hfe, disk);
    ProgramRun get = d.run("KVGET", hfe, {"/" + d.f.name, "B:BIG.DAT", "OUT.DAT"}, "A");
    EXPECT_EQ(get.status, 128) << get.out << get.err;
    EXPECT_NE(get.err.find("Error reading diskette B: -\nData error\n"), std::string::npos) << get.err;
}

// Saves in DSK, EDSK, raw and HFE keep every sector the program did not
// write: libdsk reads the saved image back as cpmrm leaves the peer's; the
// raw dump and the HFE file are the ones made of cpmrm's result.
TEST(ImageSaves, WritableKindsAreSavedInTheirOwnKindKeepingUnchangedSectors) {
    Diskette d(formats[0], "saves");
    const std::string peer = d.folder + "/peer.raw";
    writeFileBytes(peer, readFileBytes(d.raw));
    ASSERT_EQ(runPeer(d.folder, "cpmrm", {"-f", d.f.name, peer, "0:big.dat"}).status, 0);
    const std::string expected = readFileBytes(peer);
    const std::string original = readFileBytes(d.raw);
    for (const char* kind : {"dsk", "edsk", "raw", "hfe"}) {
        std::string image;
        if (std::string(kind) == "raw") {
            image = d.folder + "/disk.img";
            writeFileBytes(image, physicalOrder(d.f, original) + "TAIL");
        } else if (std::string(kind) == "hfe") {
            image = d.folder + "/disk.hfe";
            writeHfe(image, hfeOf(d.f, original));
        } else {
            image = d.converted(kind);
        }
        const std::string before = readFileBytes(image);
        ProgramRun del = d.run("KVDEL", image, {"/" + d.f.name, "B:BIG.DAT"});
        ASSERT_EQ(del.status, 0) << kind << ": " << del.err;
        EXPECT_NE(readFileBytes(image), before) << kind;
        if (std::string(kind) == "raw") {
            EXPECT_EQ(readFileBytes(image), physicalOrder(d.f, expected) + "TAIL");
            continue;
        }
        if (std::string(kind) == "hfe") {
            const std::vector<uint8_t> made = hfefix::hfeBytes(hfeOf(d.f, expected));
            EXPECT_EQ(readFileBytes(image), std::string(made.begin(), made.end()));
            continue;
        }
        EXPECT_EQ(readFileBytes(image).substr(0, 8), before.substr(0, 8)) << kind << " keeps its kind";
        EXPECT_EQ(d.rawThroughLibdsk(image), expected) << kind;
    }
}

// A kind the suite cannot write back is a write-protected diskette, and the
// first refused write says why.
TEST(ImageSaves, AReadOnlyKindSaysWhyOnceAndStaysUntouched) {
    Diskette d(formats[0], "readonly");
    const std::string image = d.converted("tele");
    const std::string before = readFileBytes(image);
    ProgramRun del = d.run("KVDEL", image, {"/" + d.f.name, "B:BIG.DAT"}, "I\nA\n");
    const std::string why = image + ": TeleDisk images are read-only here, so the diskette is write-protected\n";
    ASSERT_NE(del.err.find(why), std::string::npos) << del.err;
    EXPECT_EQ(del.err.find(why), del.err.rfind(why)) << del.err;
    EXPECT_NE(del.err.find("Diskette is write-protected"), std::string::npos) << del.err;
    EXPECT_EQ(readFileBytes(image), before);
}

}  // namespace
