// KVLIST, KVGET and KVDEL as a user meets them: usage, refusals, messages,
// the diskette exchange, sparse files and damaged diskettes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cpm_peer.h"

namespace {

using namespace kvtest;

// Each of the three built programs must hold the install marker exactly once, because kvpatch
// refuses a file where the marker appears zero times or more than once.
TEST(InstallMarker, FoundOnceInEachProgram) {
    for (const char* name : {"KVGET", "KVLIST", "KVDEL"}) {
        int count = 0;
        findInstallMarker(readFileBytes(suitePath(name)), &count);
        EXPECT_EQ(count, 1) << name;
    }
}

// 40 tracks, one side, 10 sectors of 512 bytes, 1024-byte blocks.
const PeerFormat small = {"T40", "test diskette", 40, 1, 10, 512, 1, 1, 0, 0, false, false, false,
                          TrackOrder::sides, {}, 1024, 64, 1, "360K", 1, false};

const std::vector<CpmFile> smallFiles = {
    {0, "one.dat", patternBytes(128, 11)},
    {0, "asm.com", patternBytes(1000, 12)},
    {0, "pip.com", patternBytes(2000, 13)},
    {12, "late.txt", patternBytes(300, 14)},
    {0, "several.bin", patternBytes(40000, 15)},
    {3, "x.bak", patternBytes(500, 16)},
};

// Each test starts from a fresh folder that holds the raw image of small with smallFiles, its IMD
// copy read by drive B, the definitions file and patched copies of the three programs. The helpers
// then rename or damage entries and rebuild the IMD.
class Tools : public testing::Test {
protected:
    // raw and imd are the paths of the two images inside folder; error receives the reason when
    // building an image fails.
    std::string folder, raw, imd, error;

    void SetUp() override {
        // The folder is named after the running test, so no two tests share images or output
        // files.
        folder = scratchFolder(std::string("tools-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        raw = makeRawImage(folder, small, smallFiles, &error);
        ASSERT_FALSE(raw.empty()) << error;
        // Drive B reads this IMD, not raw, so a change made to raw reaches the programs only after
        // rawToImd runs again.
        imd = rawToImd(folder, small, raw, &error);
        writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(small));
        // Each program is patched for small's drive type; a fatal assertion here ends SetUp and
        // skips the test body.
        for (const char* program : {"KVLIST", "KVGET", "KVDEL"})
            ASSERT_FALSE(configuredProgram(folder, program, small.driveTypeCode).empty());
    }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                   std::map<std::string, std::string> env = {}, const std::string& in = "") {
        // Runs the patched copy in folder, not the built copy that suitePath names.
        return runProgram(folder + "/" + program + ".EXE", args, optionsFor(env, in));
    }

    // Every run starts with drives A and B as 360K units, the image in B and no image in A.
    // KVFORM, KVPC_CURRENT, KVPC_DISK_A and KVPC_SCREEN are unset, so the calling shell's values
    // never reach the programs. An entry with an empty value removes its variable instead of
    // setting it, so {"KVPC_DISK_B", ""} leaves drive B empty; any other value replaces the
    // default.
    ProgramOptions optionsFor(const std::map<std::string, std::string>& env = {}, const std::string& in = "") {
        ProgramOptions options;
        options.workingFolder = folder;
        options.env = {{"KVPC_DRIVES", "A:p0:360K B:p1:360K"}, {"KVPC_DISK_B", imd}};
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                options.env.erase(k);
                options.unset.push_back(k);
            } else {
                options.env[k] = v;
            }
        }
        options.input = in;
        return options;
    }

    // The bytes of the physical sector that holds the first record of a
    // file's first block, inside the parsed image.
    ImdSector& firstSectorOf(std::vector<ImdTrack>& tracks, uint16_t block) {
        // Counts 512-byte sectors from the start of the disk: the reserved tracks come first, then
        // two sectors per 1024-byte block. Block 3 therefore begins 6 sectors past the reserved
        // tracks.
        int logical = small.bootTracks * small.sectors + block * (small.blockSize / small.sectorSize);
        // The track number is the logical sector divided by the sectors per track; the format maps
        // that track to a cylinder and head.
        auto [cylinder, head] = small.physical(logical / small.sectors);
        // The parsed tracks are indexed as cylinder times sides plus head, and position turns the
        // sector's place in the logical track into its index in that track's sector list.
        return tracks[size_t(cylinder * small.sides + head)].sectors[size_t(small.position(logical % small.sectors))];
    }

    // Writes newName over the first name bytes of a file's first entry and
    // makes the image again.
    void renameFile(const char* nameType, const std::string& newName) {
        // Only extent 0 is renamed, so a file with several extents keeps its old name in the
        // others.
        std::string image = readFileBytes(raw);
        uint8_t* entry = entryOf(image, nameType, 0);
        // A fatal assertion here returns from renameFile only; the test itself goes on with the
        // image unchanged.
        ASSERT_NE(entry, nullptr);
        // Copies newName.size() bytes starting at byte 1. An 8-byte name therefore changes the
        // file name and keeps the type, as "O*N/E.  " does over "ONE     DAT".
        std::memcpy(entry + 1, newName.data(), newName.size());
        writeFileBytes(raw, image);
        // Rebuilding the IMD is what makes the rename visible through drive B.
        imd = rawToImd(folder, small, raw, &error);
    }

    // The directory entries of the raw image.
    uint8_t* entryOf(std::string& image, const char* nameType, int extent) {
        // The directory starts right after the reserved tracks.
        size_t directory = size_t(small.bootTracks) * small.sectors * small.sectorSize;
        for (int i = 0; i < small.dirEntries; i++) {
            // Entries are 32 bytes each, and dirEntries of them are scanned.
            auto* e = reinterpret_cast<uint8_t*>(&image[directory + i * 32]);
            // A first byte below 32 is a user number, so erased entries (0xE5 in CP/M) never
            // match. nameType is compared as 11 space-padded bytes, such as "SEVERAL BIN", and
            // byte 12 must equal the extent asked for.
            if (e[0] < 32 && std::memcmp(e + 1, nameType, 11) == 0 && e[12] == extent) return e;
        }
        return nullptr;
    }
};

// The banners follow the order KVLIST, KVGET, KVDEL, and the usage test's cases are indexed to
// match it.
const std::string banner[] = {
    "KVLIST Version 1.30-07-Apr-89, ",
    "KVGET Ver. 1.30-07-Apr-89, ",
    "KVDEL Version 1.30-07-Apr-89, ",
};

TEST_F(Tools, UsageWithoutArgumentsChoosesNoFormat) {
    const struct {
        const char* program;
        const char* firstLines;
        const char* lastLine;
    } cases[] = {
        {"KVLIST", "\n  Kvlist - List CP/M diskette directory\n\n  Command Synopsis -\n    Kvlist [type] file\n\n",
         "  all areas are listed.\n\n"},
        {"KVGET", "\n  KVGET - Copy CP/M diskette to DOS\n\n  Command Synopsis -\n    KVGET [type] from-file to-path\n\n",
         "  file having the same name as the original.\n\n"},
        {"KVDEL", "\n  Kvdel- Erase files on CP/M diskette\n\n  Command Synopsis -\n    kvdel [type] file\n\n",
         "  tain the wildcard characters \"*\" and \"?\".\n\n"},
    };
    for (int i = 0; i < 3; i++) {
        // With KVFORM set to NONE and no arguments, each program prints its usage and ends with
        // status 0 and nothing on standard error.
        ProgramRun usage = run(cases[i].program, {}, {{"KVFORM", "NONE"}});
        EXPECT_EQ(usage.status, 0);
        EXPECT_EQ(usage.err, "");
        // rfind from position 0 is a prefix test: the first line must begin with the banner,
        // whatever follows it.
        EXPECT_EQ(usage.out.rfind(banner[i], 0), 0u) << usage.out;
        // The usage text is checked from the second line on, so the rest of the banner line is not
        // compared.
        size_t first = usage.out.find('\n') + 1;
        EXPECT_EQ(usage.out.substr(first, std::strlen(cases[i].firstLines)), cases[i].firstLines);
        EXPECT_TRUE(usage.out.ends_with(cases[i].lastLine)) << usage.out;
    }
    // A type argument alone selects the format, then shows the usage.
    ProgramRun typeOnly = run("KVDEL", {"/t40"});
    EXPECT_EQ(typeOnly.status, 0);
    EXPECT_NE(typeOnly.out.find("test diskette format\n\n\n  Kvdel- Erase"), std::string::npos) << typeOnly.out;
}

TEST_F(Tools, UnconfiguredCopiesRefuse) {
    for (const char* program : {"KVLIST", "KVGET", "KVDEL"}) {
        ProgramOptions options;
        options.workingFolder = folder;
        // suitePath gives the unpatched built copies, run without any of the fixture's
        // environment, so the refusal must be the only message.
        ProgramRun refused = runProgram(suitePath(program), {"/T40", "B:X"}, options);
        EXPECT_EQ(refused.status, 1) << program;
        EXPECT_EQ(refused.err, std::string("This copy of ") + program +
                                   " has not been configured.  Run KVSETUP to install it.\n");
    }
}

TEST_F(Tools, BadCommandLinesAreRefusedBeforeTheDiskette) {
    const struct {
        const char* program;
        const char* argument;
        const char* message;
    } cases[] = {
        {"KVLIST", "FOO", "Diskette drive name must be specified in FOO\n"},
        {"KVDEL", "FOO", "Diskette drive name must be specified in FOO\n"},
        {"KVGET", "FOO", "Diskette drive name must be specified\n"},
        {"KVLIST", "1:X", "Bad diskette specifier\n"},
        {"KVGET", "1:X", "Bad diskette specifier\n"},
        {"KVLIST", "Z:", "Unit Z: is not a diskette drive\n"},
        {"KVGET", "z:X", "Unit Z: is not a diskette drive\n"},
        {"KVDEL", "Z:X", "Unit Z: is not a diskette drive\n"},
        {"KVGET", "B32:X", "User ID must be less than 32\n"},
        {"KVDEL", "B1x:X", "Syntax error in user number (x)\n"},
        {"KVDEL", "b:", "The name of the file(s) to be erased is missing\n"},
    };
    // Drive B: is empty: any access to it would show in the messages.
    for (const auto& c : cases) {
        // Every case must end with status 1 and exactly its one message line.
        ProgramRun refused = run(c.program, {"/T40", c.argument}, {{"KVPC_DISK_B", ""}});
        EXPECT_EQ(refused.status, 1) << c.program << " " << c.argument;
        EXPECT_EQ(refused.err, c.message) << c.program << " " << c.argument;
    }
}

// Listing lines: four entries of 19 characters to a line.
std::string rows(const std::vector<std::string>& entries) {
    std::string out;
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0 && i % 4 == 0) out += "\n";
        std::string text = entries[i];
        text.resize(19, ' ');
        out += text;
    }
    return entries.empty() ? out : out + "\n";
}

TEST_F(Tools, KvlistSelectsAreasAndNames) {
    const struct {
        const char* argument;
        std::string listing;
        const char* err;
    } cases[] = {
        {"B:", rows({"B0:ASM.COM", "B0:ONE.DAT", "B0:PIP.COM", "B0:SEVERAL.BIN", "B3:X.BAK", "B12:LATE.TXT"}), ""},
        {"B0:*.COM", rows({"B0:ASM.COM", "B0:PIP.COM"}), ""},
        {"B*:*.BAK", rows({"B3:X.BAK"}), ""},
        {"B0:", rows({"B0:ASM.COM", "B0:ONE.DAT", "B0:PIP.COM", "B0:SEVERAL.BIN"}), ""},
        {"B:NOTHERE.*", "", "File not found.\n"},
    };
    for (const auto& c : cases) {
        // "B:" with no name lists every user area, ordered by area and then by name, while "B0:"
        // lists area 0 only.
        ProgramRun list = run("KVLIST", {"/T40", c.argument});
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.err, c.err);
        // The free figure stays 147K in every case. The disk has 200K of sectors (40 x 10 x 512
        // bytes); the files' 46 blocks take 46K and the reserved tracks with the directory take
        // the remaining 7K.
        std::string expected = "test diskette format\n\n" + c.listing + "\n147K free on drive B:\n";
        EXPECT_TRUE(list.out.ends_with(expected)) << list.out;
    }
}

TEST_F(Tools, KvlistAndKvdelAskForTheDisketteInTheCurrentDrive) {
    const std::string prompts =
        "\nInsert CP/M diskette in drive B:\nPress any key when ready -\n"
        "\nInsert DOS diskette in drive B:\nPress any key when ready -\n";
    // KVPC_CURRENT B with KVPC_DOS_B makes drive B hold the DOS diskette as well, so the run asks
    // for the CP/M diskette first and the DOS one at the end. Each of the two input characters
    // answers one prompt, and the prompts go to standard error.
    ProgramRun list = run("KVLIST", {"/T40", "B:*.COM"}, {{"KVPC_CURRENT", "B"}, {"KVPC_DOS_B", folder}}, "xy");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, prompts);
    EXPECT_NE(list.out.find("B0:ASM.COM"), std::string::npos);

    // The erase swaps diskettes the same way, with the same two prompts.
    ProgramRun del = run("KVDEL", {"/T40", "B:ONE.DAT"}, {{"KVPC_CURRENT", "B"}, {"KVPC_DOS_B", folder}}, "xy");
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.err, prompts);
    EXPECT_NE(del.out.find("Deleted ONE.DAT\n"), std::string::npos);

    // With the CP/M diskette in another drive nothing is asked.
    ProgramRun elsewhere = run("KVLIST", {"/T40", "B:*.COM"}, {{"KVPC_CURRENT", "A"}, {"KVPC_DOS_A", folder}});
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.err, "");
}

TEST_F(Tools, KvgetAsksForEachDisketteWhenItSharesTheDrive) {
    std::string drive = folder + "/dosb";
    std::filesystem::create_directories(drive);
    writeFileBytes(drive + "/KVFORMS.DEF", kvformsText(small));
    // Four prompts take the four input characters: the copy goes from the CP/M diskette to the
    // destination and back, then asks for the DOS diskette. These prompts lack the trailing " -"
    // that KVLIST and KVDEL print.
    ProgramRun get = run("KVGET", {"/T40", "B:ONE.DAT"}, {{"KVPC_CURRENT", "B"}, {"KVPC_DOS_B", drive}}, "abcd");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.err,
              "\nInsert CP/M diskette in drive B:\nPress any key when ready\n"
              "\nInsert destination diskette in drive B:\nPress any key when ready\n"
              "\nInsert CP/M diskette in drive B:\nPress any key when ready\n"
              "\nInsert DOS diskette in drive B:\nPress any key when ready\n");
    // ONE.DAT is exactly one 128-byte record, so its copy matches byte for byte.
    EXPECT_EQ(readFileBytes(drive + "/ONE.DAT"), smallFiles[0].data);
}

TEST_F(Tools, KvgetNamesAndMessages) {
    // A pattern that matches nothing is an error for KVGET, with status 1, whereas KVLIST ends
    // with status 0.
    ProgramRun none = run("KVGET", {"/T40", "B:*.XYZ"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Unable to find *.XYZ\n");

    std::filesystem::create_directories(folder + "/OUT");
    // The lowercase destination "out" is shown in uppercase with a backslash, and .COM files
    // arrive named .CPM.
    ProgramRun get = run("KVGET", {"/T40", "b:*.com", "out"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find("Copying B0:ASM.COM to OUT\\ASM.CPM\nCopying B0:PIP.COM to OUT\\PIP.CPM\n"
                           "2 file(s) copied\nCopy complete\n"),
              std::string::npos)
        << get.out;
    // PIP.COM's 2000 bytes fill 16 records of 128 bytes, so the copy ends with 48 zeros to make
    // 2048 bytes.
    EXPECT_EQ(readFileBytes(folder + "/OUT/PIP.CPM"), smallFiles[2].data + std::string(48, '\0'));

    // Naming area 12 explicitly reaches LATE.TXT, and NUL is accepted as the destination.
    ProgramRun late = run("KVGET", {"/T40", "B12:LATE.TXT", "NUL"});
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_NE(late.out.find("Copying B12:LATE.TXT to NUL\n1 file(s) copied\n"), std::string::npos) << late.out;
}

// The copying line names the file as CP/M has it and the DOS file as written;
// only the part taken from the CP/M name is made fit for DOS.
TEST_F(Tools, KvgetMakesCpmNamesFitForDos) {
    renameFile("ONE     DAT", "O*N/E.  ");
    std::filesystem::create_directories(folder + "/OUT");

    // Each ? in the pattern matches one of the characters *, / and . in the renamed entry.
    ProgramRun get = run("KVGET", {"/T40", "B:O?N?E*.DAT", "OUT"});
    EXPECT_EQ(get.status, 0) << get.err;
    // The name part's trailing blanks are dropped and each of *, / and . in it becomes #, while
    // the .DAT type and the OUT folder stay as written.
    EXPECT_NE(get.out.find("Copying B0:O*N/E..DAT to OUT\\O#N#E#.DAT\n1 file(s) copied\n"), std::string::npos)
        << get.out;
    EXPECT_EQ(readFileBytes(folder + "/OUT/O#N#E#.DAT"), smallFiles[0].data);
}

// A disk that fills up in the middle of a write stops the copy: the count
// the write stored falls short, and the file keeps what it got. The shell's
// file size limit plays the full disk.
TEST_F(Tools, KvgetStopsWhenTheDiskFillsUp) {
    // Ignoring SIGXFSZ makes a write past the limit return short instead of killing the process,
    // and exec keeps that setting for KVGET. The shell counts ulimit -f in 512-byte units, so the
    // file stops at 10240 bytes.
    ProgramRun get = runProgram(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 20; exec ./KVGET.EXE /T40 B:SEVERAL.BIN OUT.DAT"}, optionsFor());
    EXPECT_EQ(get.status, 1) << get.err;
    EXPECT_NE(get.out.find("Copying B0:SEVERAL.BIN to OUT.DAT\n"), std::string::npos) << get.out;
    EXPECT_EQ(get.err, "Error writing file OUT.DAT\n");
    // The file keeps the first 20 blocks of 512 bytes that were written before the limit.
    EXPECT_EQ(readFileBytes(folder + "/OUT.DAT"), smallFiles[4].data.substr(0, 20 * 512));
}

TEST_F(Tools, ASparseFileKeepsItsGap) {
    // SEVERAL.BIN's first entry keeps 10 of its 16 blocks.
    std::string image = readFileBytes(raw);
    uint8_t* first = entryOf(image, "SEVERAL BIN", 0);
    ASSERT_NE(first, nullptr);
    // Block numbers are one byte each from byte 16 of an entry here, so this zeroes the pointers
    // to the file's blocks 10 to 15.
    std::memset(first + 16 + 10, 0, 6);
    // 80 records of 128 bytes cover exactly the 10 blocks kept, that is 10240 bytes.
    first[15] = 80;
    writeFileBytes(raw, image);
    imd = rawToImd(folder, small, raw, &error);

    ProgramRun get = run("KVGET", {"/T40", "B:SEVERAL.BIN"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find("Copying B0:SEVERAL.BIN to SEVERAL.BIN\nWarning - Sparse file copied\n"),
              std::string::npos)
        << get.out;
    std::string original = smallFiles[4].data;
    // 40000 bytes round up to 313 records, which is 40064 bytes.
    original.resize(40064, '\0');  // whole records, as cpmcp wrote them
    // The gap of six 1024-byte blocks, bytes 10240 to 16383, reads as zeros; the later extents
    // follow unchanged from byte 16384.
    std::string expected = original.substr(0, 10240) + std::string(6144, '\0') + original.substr(16384);
    EXPECT_EQ(readFileBytes(folder + "/SEVERAL.BIN"), expected);

    // cpmcp fills the gap with zeros too.
    std::filesystem::create_directories(folder + "/peer");
    // cpmtools' cpmcp reads the raw image, not the IMD, using the format named T40.
    ASSERT_EQ(runPeer(folder, "cpmcp", {"-f", small.name, raw, "0:several.bin", folder + "/peer"}).status, 0);
    std::string peer = readFileBytes(folder + "/peer/several.bin");
    // cpmcp's output is brought to 40064 bytes before the comparison, so only content up to the
    // last whole record counts.
    peer.resize(40064, '\0');
    EXPECT_EQ(peer, expected);
}

TEST_F(Tools, ABadSectorInAFileGoesThroughTheDialogue) {
    std::string image = readFileBytes(raw);
    uint8_t* one = entryOf(image, "ONE     DAT", 0);
    ASSERT_NE(one, nullptr);
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(imd));
    // one[16] is the file's first block number, so the damage hits the first record KVGET reads.
    firstSectorOf(tracks, one[16]).type = 5;  // data CRC error
    writeFileBytes(imd, imdBytes(tracks));

    const std::string dialogue =
        "Error reading diskette B: -\nData error\nEnter R - retry operation, A - abort program, I - ignore error\n";
    // The copy goes on as the user chose, but it did not succeed.
    ProgramRun ignored = run("KVGET", {"/T40", "B:ONE.DAT"}, {}, "RxI");
    EXPECT_EQ(ignored.status, 1) << ignored.err;
    EXPECT_EQ(ignored.err, dialogue + dialogue + "Enter R - retry operation, A - abort program, I - ignore error\n" +
                               "1 diskette error(s) ignored: the result is incomplete\n");
    EXPECT_NE(ignored.out.find("1 file(s) copied\nCopy complete\n"), std::string::npos);

    std::string before = readFileBytes(imd);
    // A lowercase "a" aborts too; the status is 128 and the image stays as it was.
    ProgramRun aborted = run("KVGET", {"/T40", "B:ONE.DAT", "ABORTED.DAT"}, {}, "a");
    EXPECT_EQ(aborted.status, 128);
    EXPECT_EQ(aborted.err, dialogue);
    EXPECT_EQ(readFileBytes(imd), before);
}

TEST_F(Tools, AMissingDirectorySectorCanBeIgnored) {
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(imd));
    // The second sector of the directory holds entries 16 to 31: empty here.
    ImdTrack& track = tracks[size_t(small.bootTracks)];
    // With the sector gone from the track, every read of it ends with Sector not found.
    track.sectors.erase(track.sectors.begin() + 1);
    writeFileBytes(imd, imdBytes(tracks));

    // The directory block is read by the load and again by the listing.
    ProgramRun list = run("KVLIST", {"/T40", "B:*.COM"}, {}, "II");
    EXPECT_EQ(list.status, 1) << list.err;
    const std::string dialogue =
        "Error reading diskette B: -\nSector not found\n"
        "Enter R - retry operation, A - abort program, I - ignore error\n";
    EXPECT_EQ(list.err, dialogue + dialogue + "2 diskette error(s) ignored: the result is incomplete\n");
    EXPECT_NE(list.out.find("B0:ASM.COM         B0:PIP.COM"), std::string::npos) << list.out;
}

TEST_F(Tools, KvdelReportsEachEntryAndTheSpaceFreed) {
    ProgramRun del = run("KVDEL", {"/T40", "B:SEVERAL.BIN"});
    EXPECT_EQ(del.status, 0) << del.err;
    // All three of SEVERAL.BIN's entries are reported, and its 40 blocks raise the free space from
    // 147K to 187K.
    EXPECT_TRUE(del.out.ends_with("test diskette format\n\nDeleted SEVERAL.BIN\nDeleted SEVERAL.BIN\n"
                                  "Deleted SEVERAL.BIN\n\n187K free on drive B:\n"))
        << del.out;
    // Erasing again matches nothing: the status is still 0, and "No files deleted" goes to
    // standard error.
    ProgramRun again = run("KVDEL", {"/T40", "B:SEVERAL.BIN"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "No files deleted\n");
    EXPECT_TRUE(again.out.ends_with("format\n\n\n187K free on drive B:\n")) << again.out;
    // User area 0 only, unless asked for all.
    ProgramRun bak = run("KVDEL", {"/T40", "B:*.BAK"});
    EXPECT_EQ(bak.err, "No files deleted\n");
    ProgramRun all = run("KVDEL", {"/T40", "B*:*.BAK"});
    EXPECT_NE(all.out.find("Deleted X.BAK\n"), std::string::npos);
}

// Erasing on a protected diskette: the run goes on as the user answers, and
// its end says that nothing it reported may have happened.
TEST_F(Tools, KvdelOnAProtectedDisketteIsNoSuccess) {
    std::string before = readFileBytes(imd);
    // ",ro" write-protects drive B and "I" ignores the write error. "Deleted" is still printed,
    // while status 1 and the unchanged image show that nothing was erased.
    ProgramRun del = run("KVDEL", {"/T40", "B:ONE.DAT"}, {{"KVPC_DISK_B", imd + ",ro"}}, "I");
    EXPECT_EQ(del.status, 1);
    EXPECT_NE(del.out.find("Deleted ONE.DAT\n"), std::string::npos) << del.out;
    EXPECT_TRUE(del.err.starts_with("Error writing diskette B: -\nDiskette is write-protected\n")) << del.err;
    EXPECT_TRUE(del.err.ends_with("\n1 diskette error(s) ignored: the result is incomplete\n")) << del.err;
    EXPECT_EQ(readFileBytes(imd), before);
}

// KVDEL erases only what the name says: a name that would be cut to fit an
// entry is refused before the diskette is touched.
TEST_F(Tools, KvdelRefusesNamesThatDoNotFitAnEntry) {
    std::string before = readFileBytes(imd);
    // Each name has a name part longer than 8, a type longer than 3, or more than one dot.
    for (const char* name : {"SEVERAL.BIN.BAK", "SEVERALLY.BIN", "SEVERAL.BINS", "LONGFILENAME.TXT", "A.B.C"}) {
        SCOPED_TRACE(name);
        ProgramRun del = run("KVDEL", {"/T40", std::string("B*:") + name});
        EXPECT_EQ(del.status, 1);
        EXPECT_EQ(del.err, std::string("Invalid file name: ") + name + "\n");
        EXPECT_EQ(del.out.find("Deleted"), std::string::npos) << del.out;
    }
    // None of the refused runs wrote to the image.
    EXPECT_EQ(readFileBytes(imd), before);
    // Wildcards keep their meaning: S*L.BIN is S???????.BIN.
    ProgramRun wild = run("KVDEL", {"/T40", "B:S*L.BIN"});
    EXPECT_EQ(wild.status, 0) << wild.err;
    EXPECT_NE(wild.out.find("Deleted SEVERAL.BIN\n"), std::string::npos) << wild.out;
}

// Two files of one name in different user areas: the second must not
// replace the first one written by the same run.
TEST_F(Tools, KvgetNeverReplacesAFileItWrote) {
    // Area 3's 500-byte file now has ONE.DAT's name; its size rounds up to four records.
    renameFile("X       BAK", "ONE     DAT");  // user 3 now holds ONE.DAT too
    std::filesystem::create_directories(folder + "/OUT");

    // Both entries would become OUT\ONE.DAT. The first is copied and the second refused, so the
    // status is 1 and "Copy complete" never appears.
    ProgramRun get = run("KVGET", {"/T40", "B*:ONE.DAT", "OUT"});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.out.find("Copying B0:ONE.DAT to OUT\\ONE.DAT\n1 file(s) copied\n"), std::string::npos) << get.out;
    EXPECT_EQ(get.out.find("Copy complete"), std::string::npos) << get.out;
    EXPECT_EQ(get.err, "Not copied: B3:ONE.DAT would replace OUT\\ONE.DAT, written earlier in this run\n");
    EXPECT_EQ(readFileBytes(folder + "/OUT/ONE.DAT"), smallFiles[0].data);

    // One output gathers both, as before.
    ProgramRun gathered = run("KVGET", {"/T40", "B*:ONE.DAT", "BOTH.DAT"});
    EXPECT_EQ(gathered.status, 0) << gathered.err;
    // A single named output takes both files one after the other: 128 bytes from area 0, then 500
    // bytes rounded up to 512 from area 3.
    EXPECT_EQ(readFileBytes(folder + "/BOTH.DAT").size(), 128u + 512u);
}

// A name of eleven blanks gets a name of its own and stops nothing.
TEST_F(Tools, KvgetCopiesAnEntryNamedWithBlanks) {
    renameFile("ONE     DAT", std::string(11, ' '));
    std::filesystem::create_directories(folder + "/OUT");

    // "B:*.*" copies the four area-0 files, the blank-named one among them.
    ProgramRun get = run("KVGET", {"/T40", "B:*.*", "OUT"});
    EXPECT_EQ(get.status, 0) << get.err;
    // Each of the eight blank name characters becomes #, and the blank type adds no dot.
    EXPECT_NE(get.out.find("Copying B0:######## to OUT\\########\n"), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("4 file(s) copied\n"), std::string::npos) << get.out;
    EXPECT_EQ(readFileBytes(folder + "/OUT/########"), smallFiles[0].data);
    // PIP.CPM is still copied after the blank-named entry; only its first 2000 bytes are compared.
    EXPECT_EQ(readFileBytes(folder + "/OUT/PIP.CPM").substr(0, 2000), smallFiles[2].data);
}

// The protection of ",ro" holds against the tools' own DOS writes.
TEST_F(Tools, KvgetNeverWritesTheImageInADrive) {
    std::string before = readFileBytes(imd);
    const std::string name = std::filesystem::path(imd).filename().string();
    // The destination is the image file's own name, relative to folder, and drive B is set
    // read-only.
    ProgramRun get = run("KVGET", {"/T40", "B:ONE.DAT", name}, {{"KVPC_DISK_B", name + ",ro"}});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("is the image of a diskette in a drive; DOS may not change it\n"), std::string::npos)
        << get.err;
    EXPECT_EQ(get.out.find("Copy complete"), std::string::npos) << get.out;
    // The refusal leaves the image unchanged, and no copy is reported complete.
    EXPECT_EQ(readFileBytes(imd), before);
}

// A FIFO where KVFORMS.DEF should be is no definitions file, and no reason
// to wait.
TEST_F(Tools, AFifoAsTheDefinitionsFileIsNotRead) {
    std::filesystem::remove(folder + "/KVFORMS.DEF");
    // Opening a FIFO for reading blocks until a writer appears, so the run must end with the
    // not-found message instead of waiting.
    ASSERT_EQ(mkfifo((folder + "/KVFORMS.DEF").c_str(), 0666), 0);
    ProgramRun list = run("KVLIST", {"/T40", "B:"}, {{"PATH", "C:\\NOWHERE"}});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "Could not find KVFORMS.DEF file\n");
}

TEST_F(Tools, KvgetRefusesAWildcardDestination) {
    // Both * and ? count as wildcards.
    for (const char* destination : {"*.*", "OUT?.TXT"}) {
        ProgramRun get = run("KVGET", {"/T40", "B:ONE.DAT", destination});
        EXPECT_EQ(get.status, 1);
        EXPECT_EQ(get.err, std::string("Wildcards are not allowed in the destination: ") + destination + "\n");
    }
    // No file named *.* appears in folder.
    EXPECT_FALSE(std::filesystem::exists(folder + "/*.*"));
}

// A destination directory named with the longest path taken still gets the
// files inside it; a longer one is refused before anything is written.
TEST_F(Tools, KvgetDestinationAtTheLengthLimit) {
    // 61 characters is the longest destination accepted and 62 is refused. Both folders exist, so
    // only the length differs.
    const std::string longest(61, 'D'), tooLong(62, 'E');
    for (const std::string& name : {longest, tooLong}) std::filesystem::create_directories(folder + "/" + name);

    ProgramRun get = run("KVGET", {"/T40", "B:ONE.DAT", longest});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find("Copying B0:ONE.DAT to " + longest + "\\ONE.DAT\n"), std::string::npos) << get.out;
    EXPECT_EQ(readFileBytes(folder + "/" + longest + "/ONE.DAT"), smallFiles[0].data);

    ProgramRun refused = run("KVGET", {"/T40", "B:ONE.DAT", tooLong});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Destination path too long: " + tooLong + "\n");
    EXPECT_EQ(refused.out.find("Copying"), std::string::npos) << refused.out;
    // The refused run left the 62-character folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/" + tooLong));
}

// 42 cylinders still make a 48-tpi diskette: a 96-tpi drive reads it only by
// double stepping, in every tool.
TEST(FortyTwoCylinders, AreDoubleSteppedInA96TpiDrive) {
    // Same geometry as small, but with 42 cylinders and drive type 1.2M.
    const PeerFormat f = {"T42", "42 cylinders", 42, 1, 10, 512, 1, 1, 0, 0, false, false, false,
                          TrackOrder::sides, {}, 1024, 64, 1, "1.2M", 2, false};
    std::string folder = scratchFolder("tools-42-cylinders"), error;
    // The file's last blocks lie on the outer cylinders.
    const std::vector<CpmFile> files = {{0, "end.dat", patternBytes(190 * 1024, 31)}};
    std::string raw = makeRawImage(folder, f, files, &error);
    ASSERT_FALSE(raw.empty()) << error;
    std::string imd = rawToImd(folder, f, raw, &error);
    writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
    ProgramOptions options;
    options.workingFolder = folder;
    // This test builds its own options: both drives are 1.2M units and B holds the 42-cylinder
    // image.
    options.env = {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.2M"}, {"KVPC_DISK_B", imd}};
    options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
    for (const char* name : {"KVGET", "KVLIST"})
        ASSERT_FALSE(configuredProgram(folder, name, f.driveTypeCode).empty()) << name;

    ProgramRun get = runProgram(folder + "/KVGET.EXE", {"/T42", "B:END.DAT"}, options);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.err, "");
    EXPECT_TRUE(readFileBytes(folder + "/END.DAT") == files[0].data);
    ProgramRun list = runProgram(folder + "/KVLIST.EXE", {"/T42", "B:"}, options);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("B0:END.DAT"), std::string::npos) << list.out;
}

// A file larger than the transfer buffer goes to DOS in several writes.
TEST(LargeFile, IsWrittenInPiecesAndWhole) {
    // 80 cylinders, 2 sides, 18 sectors of 512 bytes and 4096-byte blocks.
    const PeerFormat f = {"HD", "1.44 MB", 80, 2, 18, 512, 1, 1, 0, 1, false, true, false, TrackOrder::sides, {},
                          4096, 128, 1, "1.44M", 4, true};
    std::string folder = scratchFolder("tools-large-file"), error;
    // 1200K is a whole number of 128-byte records, so the copy must equal the data with no
    // padding.
    const std::vector<CpmFile> files = {{0, "huge.dat", patternBytes(1200 * 1024, 21)}};
    std::string raw = makeRawImage(folder, f, files, &error);
    ASSERT_FALSE(raw.empty()) << error;
    std::string imd = rawToImd(folder, f, raw, &error);
    // Unlike in the fixture, building this image must leave error empty.
    ASSERT_TRUE(error.empty()) << error;
    writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
    std::string program = configuredProgram(folder, "KVGET", f.driveTypeCode);
    ProgramOptions options;
    options.workingFolder = folder;
    options.env = {{"KVPC_DRIVES", "A:p0:1.44M B:p1:1.44M"}, {"KVPC_DISK_B", imd}};
    options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
    ProgramRun get = runProgram(program, {"/HD", "B:HUGE.DAT", "COPY.DAT"}, options);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(readFileBytes(folder + "/COPY.DAT"), files[0].data);
}

// The README's first command: KVSETUP installs the built suite, the
// installed KVLIST and KVGET read the sample diskette, then korval does.
TEST(Demo, InstallsListsAndCopiesTheSample) {
    // The script gets the build folder as its only argument and must exit with 0 and nothing on
    // standard error.
    ProgramRun demo = runProgram("/bin/bash", {std::string(KV_SOURCE_DIR) + "/tools/demo.sh", KV_BINARY_DIR});
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.err, "");
    for (const char* shown : {"\nKVGET.EXE\n", "\nKVLIST.EXE\n",
                              "A0:HELLO.ASM       A0:NOTES.TXT       A0:README.TXT      A1:LETTER.TXT      \n"
                              "A1:TODO.TXT        \n\n186K free on drive A:\n",
                              "5 file(s) copied\nCopy complete\n", " 1  TODO.TXT           128      1 -\n",
                              "/demo/korval/1/TODO.TXT\n"})
        EXPECT_NE(demo.out.find(shown), std::string::npos) << shown << "\n" << demo.out;
    const std::string demoFolder = std::string(KV_BINARY_DIR) + "/demo";
    // The copy KVGET made and the one korval extracted must agree byte for byte.
    EXPECT_EQ(readFileBytes(demoFolder + "/copied/TODO.TXT"), readFileBytes(demoFolder + "/korval/1/TODO.TXT"));
}

}  // namespace
