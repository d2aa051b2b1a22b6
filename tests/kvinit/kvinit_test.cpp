// KVINIT as a user runs it: a new image formatted in every shipped format,
// its tracks laid as the definition says, and the empty CP/M diskette it
// makes read by cpmtools; the dialogue around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "shipped_definitions.h"

namespace {

using namespace kvtest;

const char* const banner = "KVINIT Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved\n";

struct Folder {
    std::string path;
    explicit Folder(const std::string& name) : path(scratchFolder("Kvinit-" + name)) {
        writeFileBytes(path + "/KVFORMS.DEF", shippedDefinitionsText());
    }
    // The program configured for drives A: and B: of that drive-table type.
    ProgramRun run(const std::string& program, int driveTypeCode, const std::string& drives,
                   const std::vector<std::string>& args, const std::map<std::string, std::string>& disks,
                   const std::string& input = "") {
        configuredProgram(path, program, driveTypeCode);
        ProgramOptions options;
        options.workingFolder = path;
        options.env = disks;
        options.env["KVPC_DRIVES"] = drives;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_SCREEN", "KVPC_DISK_A", "KVPC_DISK_B"};
        for (const auto& [name, value] : disks) std::erase(options.unset, name);
        options.input = input;
        return runProgram(path + "/" + program + ".EXE", args, options);
    }
    // A new image formatted by KVINIT in a drive of that type.
    void format(const std::string& name, const std::string& imd, int driveTypeCode, const std::string& type) {
        ProgramRun init = run("KVINIT", driveTypeCode, "A:p0:" + type + " B:p1:" + type, {"/" + name, "A:"},
                              {{"KVPC_DISK_A", imd + ",new"}}, "Y");
        ASSERT_EQ(init.status, 0) << init.out << init.err;
    }
    // KVPUT of the files of a DOS folder (seen as D:) into user area 0 or 5
    // of the image in a 1.2M drive A:.
    ProgramRun put(const std::string& name, const std::string& image, const std::string& dos, const std::string& area) {
        configuredProgram(path, "KVPUT", 2);
        ProgramOptions options;
        options.workingFolder = path;
        options.env = {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.2M"}, {"KVPC_DISK_A", image}, {"KVPC_DOS_D", dos}};
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_SCREEN", "KVPC_DISK_B"};
        return runProgram(path + "/KVPUT.EXE", {"/" + name, "D:*.*", "A" + area + ":"}, options);
    }
};

class KvinitFormat : public testing::TestWithParam<std::string> {};

// In a 1.2M drive, so that the 48 tpi formats are double-stepped; those
// must then read in a 360K drive.
TEST_P(KvinitFormat, NewImageHoldsTheLayoutAndAnEmptyDirectoryCpmtoolsReads) {
    const DiskFormat* d = shippedDefinition(GetParam());
    ASSERT_NE(d, nullptr);
    PeerFormat f;
    std::string why;
    ASSERT_TRUE(peerFormatOf(*d, &f, &why)) << why;
    Folder folder(f.name);
    const std::string imd = folder.path + "/NEW.IMD";
    ProgramRun init = folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/" + f.name, "a:"},
                                 {{"KVPC_DISK_A", imd + ",new"}}, "y");
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    EXPECT_EQ(init.err, "All files on diskette A: will be erased. Format? (Y or N) Y\n");
    EXPECT_NE(init.out.find(std::string(d->description) + " format\n\nFormat complete\n"), std::string::npos)
        << init.out;

    // Every track where a 360K or 96 tpi drive meets it, with the IDs,
    // mode and rate class the definition names.
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(imd));
    ASSERT_EQ(tracks.size(), size_t(f.tracks()));
    std::set<std::pair<int, int>> seen;
    for (const ImdTrack& t : tracks) {
        SCOPED_TRACE("cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head));
        EXPECT_LT(t.cylinder, f.cylinders);
        EXPECT_LT(t.head, f.sides);
        EXPECT_TRUE(seen.insert({t.cylinder, t.head}).second);
        EXPECT_EQ(t.mode >= 3, !f.fm);
        EXPECT_EQ(t.mode % 3 == 0, f.highRate);
        EXPECT_EQ(t.sizeCode, sizeCode(f.sectorSize));
        EXPECT_EQ(t.recordedHead, t.head == 0 ? f.head1 : f.head2);
        const uint8_t* list = t.head == 0 ? d->side1Sectors : d->side2Sectors;
        std::multiset<int> numbers, expected(list, list + d->sectorsPerTrack);
        for (const ImdSector& s : t.sectors) numbers.insert(s.R);
        EXPECT_EQ(numbers, expected);
    }

    // cpmtools sees an empty, sound file system of the same size.
    writeFileBytes(folder.path + "/diskdefs", diskdefsText(f));
    const std::string raw = folder.path + "/new.raw";
    writeFileBytes(raw, imdToRaw(f, imd));
    EXPECT_EQ(cpmlsFiles(folder.path, f.name, raw), std::vector<std::string>{});
    ProgramRun fsck = runPeer(folder.path, "fsck.cpm", {"-n", "-f", f.name, raw});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    // Every block free but the directory's.
    const int directoryBlocks = std::popcount(unsigned(d->params->AL0) << 8 | d->params->AL1);
    const std::string freeKilobytes = std::to_string((d->params->DSM + 1 - directoryBlocks) * f.blockSize / 1024);
    EXPECT_NE(init.out.find("\n" + freeKilobytes + "K free on drive A:\n"), std::string::npos) << init.out;

    if (f.cylinders <= 42) {
        ProgramRun list = folder.run("KVLIST", 1, "A:p0:360K B:p1:360K", {"/" + f.name, "b:"},
                                     {{"KVPC_DISK_B", imd + ",ro"}});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("\n" + freeKilobytes + "K free on drive B:\n"), std::string::npos) << list.out;
    }
}

// KVPUT onto the fresh diskette: an empty file, one of one record, one of
// several extents and one that fills most of the diskette, in user areas 0
// and 5; cpmtools then lists them, copies them out equal up to the last
// record (KVPUT fills it with ^Z) and finds the file system sound.
TEST_P(KvinitFormat, FilesKvputWritesOnItReadByCpmtools) {
    const DiskFormat* d = shippedDefinition(GetParam());
    ASSERT_NE(d, nullptr);
    PeerFormat f;
    std::string why;
    ASSERT_TRUE(peerFormatOf(*d, &f, &why)) << why;
    Folder folder(f.name + "-put");
    const std::string imd = folder.path + "/NEW.IMD";
    folder.format(f.name, imd, 2, "1.2M");

    const DiskParams& p = *d->params;
    const int blockBytes = f.blockSize;
    const int freeBlocks = p.DSM + 1 - std::popcount(unsigned(p.AL0) << 8 | p.AL1);
    auto blocksOf = [&](size_t bytes) { return int((bytes + blockBytes - 1) / blockBytes); };
    // The empty file is not the first entry: cpmtools 2.23 aborts on an
    // empty file in entry 0 of a directory that starts on track 0.
    const std::vector<CpmFile> user0 = {
        {0, "one.dat", patternBytes(128, 31)}, {0, "several.bin", patternBytes(50000, 32)}, {0, "void.txt", ""}};
    const std::string pip = patternBytes(3000, 33);
    int used = blocksOf(pip.size());
    for (const CpmFile& file : user0) used += blocksOf(file.data.size());
    // Most of what is left, within what the directory's entries can hold.
    // The last blocks stay free: cpmtools cannot reach the last blocks of
    // a diskette whose data area ends inside a track (the 8-inch one).
    const long entryBytes = long(p.DSM > 255 ? 8 : 16) * blockBytes;
    const long bigBytes = std::min(long(freeBlocks - used - 4) * blockBytes, (p.DRM + 1 - 8) * entryBytes);
    ASSERT_GT(bigBytes, 0);
    const std::vector<CpmFile> user5 = {{5, "pip.com", pip}, {5, "big.dat", patternBytes(size_t(bigBytes), 34)}};

    for (const auto& [area, files] : {std::pair{"0", user0}, std::pair{"5", user5}}) {
        const std::string dos = folder.path + "/dos" + area;
        std::filesystem::create_directories(dos);
        for (const CpmFile& file : files) writeFileBytes(dos + "/" + upperCase(file.name), file.data);
        ProgramRun put = folder.put(f.name, imd, dos, area);
        ASSERT_EQ(put.status, 0) << put.out << put.err;
    }

    writeFileBytes(folder.path + "/diskdefs", diskdefsText(f));
    const std::string raw = folder.path + "/put.raw";
    writeFileBytes(raw, imdToRaw(f, imd));
    std::vector<std::string> expectedNames;
    for (const auto& files : {user0, user5})
        for (const CpmFile& file : files) expectedNames.push_back(std::to_string(file.user) + ":" + upperCase(file.name));
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(cpmlsFiles(folder.path, f.name, raw), expectedNames);
    for (const auto& files : {user0, user5}) {
        std::string error;
        std::map<std::string, std::string> copies = cpmcpCopies(folder.path, f.name, raw, files[0].user, &error);
        EXPECT_EQ(error, "");
        for (const CpmFile& file : files) {
            std::string expected = file.data;
            expected.resize((expected.size() + 127) / 128 * 128, '\x1A');
            EXPECT_TRUE(copies[file.name] == expected) << file.name << ": " << copies[file.name].size() << " bytes";
        }
    }
    ProgramRun fsck = runPeer(folder.path, "fsck.cpm", {"-n", "-f", f.name, raw});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

INSTANTIATE_TEST_SUITE_P(Shipped, KvinitFormat, testing::ValuesIn(shippedDefinitionNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// On a COMPLEMENT format every byte is stored inverted: the sectors hold
// 1Ah, and CP/M reads the E5h of an empty directory.
TEST(Kvinit, ComplementFormatStoresTheEmptyDirectoryInverted) {
    Folder folder("complement");
    writeFileBytes(folder.path + "/KVFORMS.DEF",
                   "BEGIN CMPL inverted 40 x 2 x 16 x 256\r\n"
                   "SIDES 2 DENSITY MFM,LOW CYLINDERS 40 SECTORS 16,256\r\n"
                   "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n"
                   "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n"
                   "ORDER SIDES COMPLEMENT\r\n"
                   "BSH 4 BLM 15 EXM 1 DSM 151 DRM 63 AL0 080H AL1 0 OFS 2\r\nEND\r\n");
    const std::string imd = folder.path + "/CMPL.IMD";
    folder.format("CMPL", imd, 2, "1.2M");
    for (const ImdTrack& t : parseImd(readFileBytes(imd)))
        for (const ImdSector& s : t.sectors) ASSERT_EQ(s.data, std::string(256, '\x1A'));
    ProgramRun list =
        folder.run("KVLIST", 2, "A:p0:1.2M B:p1:1.2M", {"/CMPL", "A:"}, {{"KVPC_DISK_A", imd + ",ro"}});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n302K free on drive A:\n"), std::string::npos) << list.out;
}

// A new image is saved in the kind its name gives: a raw dump of the whole
// layout that cpmtools reads as it is, a DSK that libdsk's dsktrans reads,
// ImageDisk for any other name. KVPUT then writes a file into it in place.
TEST(Kvinit, NewImageIsOfTheKindItsNameGives) {
    struct Case {
        std::string format, file, drive;
        int driveTypeCode;
        std::string signature;  // empty: a raw dump
        std::string options = "";
    };
    const Case cases[] = {
        {"KP2", "NEW.IMG", "1.2M", 2, ""},          // a 48 tpi diskette made in a 96 tpi drive
        {"KP2", "NEW.DSK", "1.2M", 2, "MV - CPC"},
        {"KP2", "NEW", "1.2M", 2, "IMD "},
        {"C144", "NEW.IMA", "1.44M", 4, ""},        // tracks out on side 0 and back on side 1
        {"C144", "new.dsk", "1.44M", 4, "MV - CPC"},
        {"IBM8", "NEW.RAW", "8in", 5, ""},          // FM, skewed
        {"IBM8", "NEW.EDSK", "8in", 5, "EXTENDED CPC DSK"},
        // Its tracks in the order of its logical tracks: cpmtools' own image.
        {"C144", "NEW.BIN", "1.44M", 4, "", ",kind=raw,order=outback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + c.file);
        PeerFormat f;
        std::string why;
        ASSERT_TRUE(peerFormatOf(*shippedDefinition(c.format), &f, &why)) << why;
        Folder folder("kind-" + c.format + "-" + c.file);
        const std::string image = folder.path + "/" + c.file;
        folder.format(c.format, image + c.options, c.driveTypeCode, c.drive);
        const std::string dos = folder.path + "/dos";
        std::filesystem::create_directories(dos);
        const std::string text = patternBytes(3000, 7);
        writeFileBytes(dos + "/ONE.TXT", text);
        ProgramRun put = folder.put(c.format, image + c.options, dos, "0");
        ASSERT_EQ(put.status, 0) << put.out << put.err;

        const std::string bytes = readFileBytes(image);
        ASSERT_EQ(bytes.substr(0, c.signature.size()), c.signature);
        std::string error;
        const std::string raw = c.options.empty() ? logicalImageOf(folder.path, f, image, &error) : bytes;
        ASSERT_EQ(error, "");
        const std::string rawPath = folder.path + "/logical.raw";
        writeFileBytes(rawPath, raw);
        writeFileBytes(folder.path + "/diskdefs", diskdefsText(f));
        EXPECT_EQ(cpmlsFiles(folder.path, f.name, rawPath), std::vector<std::string>{"0:ONE.TXT"});
        std::string copy = cpmcpCopies(folder.path, f.name, rawPath, 0, &error)["one.txt"];
        EXPECT_EQ(error, "");
        EXPECT_TRUE(copy.substr(0, text.size()) == text) << copy.size() << " bytes copied";
        ProgramRun fsck = runPeer(folder.path, "fsck.cpm", {"-n", "-f", f.name, rawPath});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
}

TEST(Kvinit, AnswerNFormatsNothingAndMakesNoImage) {
    Folder folder("answer-n");
    const std::string imd = folder.path + "/NEW.IMD";
    ProgramRun init = folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/KP2", "A:"},
                                 {{"KVPC_DISK_A", imd + ",new"}}, "xn");
    EXPECT_EQ(init.status, 1);
    EXPECT_EQ(init.err, "All files on diskette A: will be erased. Format? (Y or N) N\nNothing formatted\n");
    EXPECT_FALSE(std::filesystem::exists(imd));
}

TEST(Kvinit, ReformatsAnImageAndItsFilesAreGone) {
    Folder folder("reformat");
    const std::string imd = folder.path + "/DISK.IMD";
    folder.format("C144", imd, 4, "1.44M");
    // A file written by the peer, then formatted away in the same layout.
    PeerFormat f;
    std::string why;
    ASSERT_TRUE(peerFormatOf(*shippedDefinition("C144"), &f, &why)) << why;
    writeFileBytes(folder.path + "/diskdefs", diskdefsText(f));
    std::string raw = folder.path + "/disk.raw";
    writeFileBytes(raw, imdToRaw(f, imd));
    writeFileBytes(folder.path + "/hello.txt", "hello");
    ASSERT_EQ(runPeer(folder.path, "cpmcp", {"-f", f.name, raw, folder.path + "/hello.txt", "0:hello.txt"}).status, 0);
    std::string error;
    rawToImd(folder.path, f, raw, &error);
    ASSERT_EQ(error, "");
    const std::string written = folder.path + "/C144.IMD";
    ProgramRun init = folder.run("KVINIT", 4, "A:p0:1.44M B:p1:1.44M", {"/C144", "A:"}, {{"KVPC_DISK_A", written}}, "Y");
    EXPECT_EQ(init.status, 0) << init.err;
    writeFileBytes(raw, imdToRaw(f, written));
    EXPECT_EQ(cpmlsFiles(folder.path, f.name, raw), std::vector<std::string>{});
}

TEST(Kvinit, ArgumentsAndDrives) {
    Folder folder("arguments");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"/KP2"}, 0, ""},
        {{"/KP2", "A:", "B:"}, 0, ""},
        {{"/KP2", "A"}, 1, "Diskette drive name must be specified in A\n"},
        {{"/KP2", "A:X.COM"}, 1, "A whole diskette is meant: give its drive alone, as A:\n"},
        {{"/KP2", "C:"}, 1, "Unit C: is not a diskette drive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramRun run = folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", c.args, {});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(run.out.find("Command Synopsis"), std::string::npos) << run.out;
        }
    }
}

TEST(Kvinit, NewImageRefusedWhereItCannotBeMade) {
    Folder folder("refused");
    const std::string old = folder.path + "/OLD.IMD";
    writeFileBytes(old, "keep me");
    struct Case {
        std::string value, message;
    };
    const std::string onlyKinds = ", and new images are ImageDisk, DSK, EDSK or raw dumps only";
    const Case cases[] = {
        {old + ",new", old + ": exists; a new image is made only under a name not yet taken"},
        {folder.path + "/NEW.IMD,new,ro", "a new image cannot be read-only (,ro with ,new)"},
        {folder.path + "/no/such/folder/NEW.IMD,new",
         folder.path + "/no/such/folder/NEW.IMD: its folder does not exist or cannot take a new file"},
        {folder.path + "/NEW.TD0,new", folder.path + "/NEW.TD0: a new image of this name would be TeleDisk" + onlyKinds},
        {folder.path + "/NEW.HFE,new", folder.path + "/NEW.HFE: a new image of this name would be HFE" + onlyKinds},
        {folder.path + "/NEW.IMD,new,kind=jv3", folder.path + "/NEW.IMD: a new image of this name would be JV3" + onlyKinds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ProgramRun init =
            folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/KP2", "A:"}, {{"KVPC_DISK_A", c.value}}, "Y");
        EXPECT_EQ(init.status, 1);
        EXPECT_EQ(init.err, "KVPC_DISK_A: " + c.message + "\n");
    }
    EXPECT_EQ(readFileBytes(old), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/NEW.IMD"));
}

TEST(Kvinit, WriteProtectedDisketteGoesThroughTheDialogue) {
    Folder folder("protected");
    const std::string imd = folder.path + "/DISK.IMD";
    folder.format("KP2", imd, 2, "1.2M");
    const std::string before = readFileBytes(imd);
    struct Case {
        std::string answers;
        int status;
        std::string errorEnd;
    };
    const Case cases[] = {
        {"YA", 128, ""},
        // Ignoring leaves the old tracks: a run that did not format everything is no success.
        {"Y" + std::string(200, 'I'), 1, " diskette error(s) ignored: the result is incomplete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.substr(0, 2));
        ProgramRun init =
            folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/KP2", "A:"}, {{"KVPC_DISK_A", imd + ",ro"}}, c.answers);
        EXPECT_EQ(init.status, c.status);
        EXPECT_NE(init.err.find("Error writing diskette A: -\nDiskette is write-protected\n"), std::string::npos)
            << init.err;
        EXPECT_TRUE(init.err.ends_with(c.errorEnd)) << init.err;
        EXPECT_EQ(readFileBytes(imd), before);
    }
}

}  // namespace
