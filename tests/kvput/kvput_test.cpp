// KVPUT against the peers: files written onto diskettes that cpmtools made,
// read back by cpmtools and by KVGET; full diskettes and directories,
// replacement, names.
#include <gtest/gtest.h>

#include <regex>

#include "cpm_peer.h"

namespace {

using namespace kvtest;

// The two files cpmtools puts on every fresh image: one in user area 0 and one in user area 5.
// Later tests count them in listings and skip them when checking copies.
const std::vector<CpmFile> existingFiles = {
    {0, "there.txt", patternBytes(3000, 11)},
    {5, "five.dat", patternBytes(128, 12)},
};

// DOS files: name on the host, and the CP/M name KVPUT gives it.
struct DosFile {
    std::string host, cpm;
    std::string data;
};

// Rounds the length up to a whole number of 128-byte records and fills the gap with 0x1A, which is
// the form KVPUT's files come back in. For example, 5 bytes become 128 (123 fill bytes) and 200
// become 256. 128 stays as it is, and an empty string stays empty.
std::string padded(std::string data) {
    data.resize((data.size() + 127) / 128 * 128, '\x1A');
    return data;
}

class PutDiskette : public testing::TestWithParam<PeerFormat> {
protected:
    PeerFormat f;
    std::string folder, dos, raw, imd, original, error;

    void SetUp() override {
        f = GetParam();
        // The test name is cut to 12 characters and joined with the format name, so each test and
        // format pair works in a folder of its own.
        folder = scratchFolder(std::string(testing::UnitTest::GetInstance()->current_test_info()->name())
                                    .substr(0, 12) +
                                "-put-" + f.name);
        // cpmtools builds the starting image. original keeps its bytes so the reserved tracks can
        // be compared after all the writes.
        raw = makeRawImage(folder, f, existingFiles, &error);
        ASSERT_FALSE(raw.empty()) << error;
        original = readFileBytes(raw);
        // KVPUT and KVGET read the IMD form of the image, so every run writes that file and not
        // raw.
        imd = rawToImd(folder, f, raw, &error);
        ASSERT_TRUE(error.empty()) << error;
        writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
        // Both programs must be configured for the format's drive type before any run, or the
        // tests that use them could not start.
        for (const char* program : {"KVPUT", "KVGET"})
            ASSERT_FALSE(configuredProgram(folder, program, f.driveTypeCode).empty()) << program;
        dos = folder + "/dos";
        std::filesystem::create_directories(dos);
    }

    void writeDos(const DosFile& file) { writeFileBytes(dos + "/" + file.host, file.data); }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args, const std::string& in = "") {
        ProgramOptions options;
        options.workingFolder = folder;
        // A: and B: are drives of the format's type, but only B: holds an image. D: is the host
        // folder dos. The unset variables keep the host's own settings out of the runs.
        options.env["KVPC_DRIVES"] = "A:p0:" + f.driveType + " B:p1:" + f.driveType;
        options.env["KVPC_DISK_B"] = imd;
        options.env["KVPC_DOS_D"] = dos;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        options.input = in;
        return runProgram(folder + "/" + program + ".EXE", args, options);
    }

    // Puts the format switch first, so every call selects the format under test.
    ProgramRun put(const std::vector<std::string>& args, const std::string& in = "") {
        std::vector<std::string> all = {"/" + f.name};
        all.insert(all.end(), args.begin(), args.end());
        return run("KVPUT", all, in);
    }

    // The image as cpmtools sees it now.
    std::string ours() {
        // Rebuilds the raw image from the current IMD each time, overwriting ours.raw. Call it
        // again after every KVPUT run.
        std::string path = folder + "/ours.raw";
        writeFileBytes(path, imdToRaw(f, imd));
        return path;
    }

    void expectClean(const std::string& image) {
        // -n makes fsck.cpm check the image without changing it. A nonzero status fails the test
        // and shows its output.
        ProgramRun fsck = runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", image});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }

    std::string freeLine(const std::string& image) {
        // The leading newline makes the match start at a line boundary. The figure comes from
        // cpmls, so KVPUT's free count must agree with cpmtools.
        return "\n" + std::to_string(cpmlsFreeKilobytes(folder, f.name, image)) + "K free on drive B:\n";
    }
};

TEST_P(PutDiskette, CpmtoolsAndKvgetReadWhatKvputWrote) {
    // Covers an empty file, exactly one record, many records, and a lower-case host name with no
    // extension that KVPUT turns into NOEXT.
    std::vector<DosFile> zero = {
        {"EMPTY.TXT", "EMPTY.TXT", ""},
        {"ONE.DAT", "ONE.DAT", patternBytes(128, 1)},
        {"SEVERAL.BIN", "SEVERAL.BIN", patternBytes(40000, 2)},
        {"noext", "NOEXT", patternBytes(200, 3)},
    };
    // A host .CPM extension becomes .COM on the diskette. ODD.TXT is 5 bytes, so it ends in a
    // partly filled record.
    std::vector<DosFile> five = {{"PIP.CPM", "PIP.COM", patternBytes(3000, 4)}, {"ODD.TXT", "ODD.TXT", "odd\r\n"}};
    for (const DosFile& file : zero) writeDos(file);
    ProgramRun first = put({"D:*.*", "b:"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // The progress line shows the host name in upper case, whatever case the host folder holds it
    // in.
    for (const DosFile& file : zero)
        EXPECT_NE(first.out.find("Copying D:" + upperCase(file.host) + " to B0:" + file.cpm + "\n"), std::string::npos)
            << first.out;
    EXPECT_NE(first.out.find("4 file(s) copied\n" + freeLine(ours())), std::string::npos) << first.out;

    // User area 5: two arguments, then one file that fills most of what is left.
    std::filesystem::create_directories(dos + "/SUB");
    for (const DosFile& file : five) writeFileBytes(dos + "/SUB/" + file.host, file.data);
    // A relative and an absolute path in the same run. Both are shown in upper case in the
    // progress line.
    ProgramRun second = put({"D:SUB\\PIP.CPM", "D:\\SUB\\odd.txt", "B5:"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Copying D:\\SUB\\ODD.TXT to B5:ODD.TXT\n"), std::string::npos) << second.out;
    int freeK = cpmlsFreeKilobytes(folder, f.name, ours());
    // Eight blocks stay free: cpmcp fails to read the last track of the
    // 8-inch layout even where cpmcp wrote it itself.
    DosFile big{"BIG.DAT", "BIG.DAT", patternBytes(size_t(freeK - 8 * f.blockSize / 1024) * 1024 + 77, 5)};
    writeDos(big);
    ProgramRun third = put({"D:BIG.DAT", "B5:"});
    ASSERT_EQ(third.status, 0) << third.err;
    five.push_back(big);

    std::string image = ours();
    expectClean(image);
    EXPECT_NE(third.out.find("1 file(s) copied\n" + freeLine(image)), std::string::npos) << third.out;
    // Nothing outside the file system changed: the reserved tracks.
    const size_t reserved = size_t(f.bootTracks) * f.sectors * f.sectorSize;
    EXPECT_EQ(readFileBytes(image).substr(0, reserved), original.substr(0, reserved));

    std::vector<std::string> listed;
    for (const CpmFile& file : existingFiles) listed.push_back(std::to_string(file.user) + ":" + upperCase(file.name));
    for (const DosFile& file : zero) listed.push_back("0:" + file.cpm);
    for (const DosFile& file : five) listed.push_back("5:" + file.cpm);
    // The expected list is sorted, so cpmlsFiles must give the names in that same sorted order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(cpmlsFiles(folder, f.name, image), listed);

    // The key is the user digit followed by the lower-case name, for example "0noext". This
    // matches to_string(user) + name below.
    std::map<std::string, std::string> expected;  // user and cpmtools' host name -> bytes
    for (const DosFile& file : zero) expected[lowerCase("0" + file.cpm)] = padded(file.data);
    for (const DosFile& file : five) expected[lowerCase("5" + file.cpm)] = padded(file.data);
    for (int user : {0, 5}) {
        std::string copyError;
        for (const auto& [name, data] : cpmcpCopies(folder, f.name, image, user, &copyError)) {
            // The cpmtools files are not in expected, so they are skipped here.
            if (name == "there.txt" || name == "five.dat") continue;
            EXPECT_EQ(data, expected[std::to_string(user) + name]) << user << ":" << name;
            // Each match is erased, so an empty map below proves that cpmcp found every file KVPUT
            // wrote.
            expected.erase(std::to_string(user) + name);
        }
        EXPECT_EQ(copyError, "");
    }
    EXPECT_TRUE(expected.empty());

    std::filesystem::create_directories(folder + "/back");
    // B*: takes every user area, so files from areas 0 and 5 all land in back under their dosName.
    ProgramRun get = run("KVGET", {"/" + f.name, "B*:*.*", "back"});
    ASSERT_EQ(get.status, 0) << get.err;
    for (const DosFile& file : zero) EXPECT_EQ(readFileBytes(folder + "/back/" + dosName(file.cpm)), padded(file.data));
    for (const DosFile& file : five) EXPECT_EQ(readFileBytes(folder + "/back/" + dosName(file.cpm)), padded(file.data));
}

// Each row is a PeerFormat. Its first field names the test instance below and is the /NAME switch
// that put passes.
const PeerFormat putFormats[] = {
    {"I8SS", "8-inch single density, skewed", 77, 1, 26, 128, 1, 1, 0, 0, true, false, false,
     TrackOrder::sides, ibm3740Skew, 1024, 64, 2, "8in", 5, true},
    {"DS2S", "two sides, second side sectors 11-19", 40, 2, 9, 512, 1, 11, 0, 1, false, false, false,
     TrackOrder::sides, {}, 2048, 64, 2, "360K", 1, false},
    {"P144", "3.5-inch 1.44 MB", 80, 2, 18, 512, 1, 1, 0, 1, false, true, false, TrackOrder::sides, {},
     2048, 256, 1, "1.44M", 4, true},
    {"CMPL", "complemented, 256-byte sectors", 40, 2, 16, 256, 1, 1, 0, 1, false, false, true,
     TrackOrder::sides, {}, 2048, 64, 2, "360K", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, PutDiskette, testing::ValuesIn(putFormats),
                         [](const testing::TestParamInfo<PeerFormat>& info) { return info.param.name; });

}  // namespace

namespace {

// The same fixture, instantiated for one format only (the last lines of this file).
class PutDialogue : public PutDiskette {};

TEST_P(PutDialogue, ReplacesOnlyAfterYes) {
    const std::string first = patternBytes(5000, 1), second = patternBytes(9000, 2);
    // The DOS file is written first, then overwritten with different bytes, so the later copies
    // have something to replace.
    writeDos({"ONE.DAT", "", first});
    ASSERT_EQ(put({"D:ONE.DAT", "B:"}).status, 0);
    writeDos({"ONE.DAT", "", second});
    writeDos({"THERE.TXT", "", "new"});

    const std::string question = "B0:ONE.DAT exists. Replace? (Y or N) ";
    // The question and the echoed answer go to standard error. After N nothing is copied, and the
    // status stays 0.
    ProgramRun no = put({"D:ONE.DAT", "B:"}, "n");
    EXPECT_EQ(no.status, 0) << no.err;
    EXPECT_EQ(no.err, question + "N\n");
    EXPECT_NE(no.out.find("0 file(s) copied\n"), std::string::npos) << no.out;

    // Other keys wait for Y or N; the file cpmtools wrote is replaced too.
    ProgramRun yes = put({"D:ONE.DAT", "D:THERE.TXT", "B:"}, "xyY");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(yes.err, question + "Y\nB0:THERE.TXT exists. Replace? (Y or N) Y\n");
    EXPECT_NE(yes.out.find("2 file(s) copied\n"), std::string::npos) << yes.out;

    std::string image = ours();
    expectClean(image);
    EXPECT_EQ(cpmlsFiles(folder, f.name, image), (std::vector<std::string>{"0:ONE.DAT", "0:THERE.TXT", "5:FIVE.DAT"}));
    std::string copyError;
    auto copies = cpmcpCopies(folder, f.name, image, 0, &copyError);
    EXPECT_EQ(copies["one.dat"], padded(second));
    EXPECT_EQ(copies["there.txt"], padded("new"));
    EXPECT_NE(yes.out.find(freeLine(image)), std::string::npos) << yes.out;
}

TEST_P(PutDialogue, NamesRenamingAndRefusals) {
    const std::string good = patternBytes(700, 1), program = patternBytes(300, 2);
    writeDos({"my_file.txt", "", "x"});
    writeDos({"good.txt", "", good});
    writeDos({"prog.cpm", "", program});

    // A name CP/M cannot hold is refused and the run goes on.
    ProgramRun all = put({"D:*.*", "B:"});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "Invalid CP/M file name: D:MY_FILE.TXT\n");
    EXPECT_NE(all.out.find("Copying D:PROG.CPM to B0:PROG.COM\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("2 file(s) copied\n"), std::string::npos) << all.out;

    // A single source file may take a new name and a different user area.
    ProgramRun renamed = put({"D:GOOD.TXT", "B3:renamed.doc"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_NE(renamed.out.find("Copying D:GOOD.TXT to B3:RENAMED.DOC\n"), std::string::npos) << renamed.out;

    // Every refusal below must leave the IMD file byte for byte as it was.
    const std::string before = readFileBytes(imd);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"D:*.TXT", "B:ONE.TXT"}, "2 files match: a new name is given to a single file only\n"},
        {{"D:GOOD.TXT", "B:BAD<.TXT"}, "Invalid CP/M file name: BAD<.TXT\n"},
        {{"D:GOOD.TXT", "B:TOOLONGNAME.TXT"}, "Invalid CP/M file name: TOOLONGNAME.TXT\n"},
        {{"D:GOOD.TXT", "B:*.TXT"}, "Invalid CP/M file name: *.TXT\n"},
        {{"D:GOOD.TXT", "B*:"}, "Files are copied into one user area: give its number, not *\n"},
        {{"D:NONE.TXT", "B:"}, "Unable to find D:NONE.TXT\n"},
        {{"D:GOOD.TXT", "Q:"}, "Unit Q: is not a diskette drive\n"},
        {{"B:GOOD.TXT", "B:"}, "B:GOOD.TXT: drive B: holds the CP/M diskette\n"},
    };
    for (const auto& refusal : refusals) {
        ProgramRun run = put(refusal.args);
        EXPECT_EQ(run.status, 1) << refusal.err;
        EXPECT_EQ(run.err, refusal.err);
    }
    EXPECT_EQ(readFileBytes(imd), before);

    std::string image = ours();
    expectClean(image);
    EXPECT_EQ(cpmlsFiles(folder, f.name, image),
              (std::vector<std::string>{"0:GOOD.TXT", "0:PROG.COM", "0:THERE.TXT", "3:RENAMED.DOC", "5:FIVE.DAT"}));
    std::string copyError;
    EXPECT_EQ(cpmcpCopies(folder, f.name, image, 3, &copyError)["renamed.doc"], padded(good));
    EXPECT_EQ(cpmcpCopies(folder, f.name, image, 0, &copyError)["prog.com"], padded(program));
}

TEST_P(PutDialogue, AFullDisketteStopsTheRunAndKeepsWhatWasCopied) {
    // Measured on the untouched raw image, before A.TXT takes its block.
    const int freeK = cpmlsFreeKilobytes(folder, f.name, raw);
    writeDos({"A.TXT", "", patternBytes(1000, 1)});
    // HUGE.BIN is exactly the free space before the run. After A.TXT takes one block it cannot
    // fit, and the run stops before C.TXT.
    writeDos({"HUGE.BIN", "", patternBytes(size_t(freeK) * 1024, 2)});
    writeDos({"C.TXT", "", "c"});
    ProgramRun run = put({"D:A.TXT", "D:HUGE.BIN", "D:C.TXT", "B:"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\n\aNo more space remaining on drive B:\nDiskette full: D:HUGE.BIN not copied\n");
    std::string image = ours();
    expectClean(image);
    EXPECT_EQ(cpmlsFiles(folder, f.name, image), (std::vector<std::string>{"0:A.TXT", "0:THERE.TXT", "5:FIVE.DAT"}));
    EXPECT_NE(run.out.find("1 file(s) copied\n" + freeLine(image)), std::string::npos) << run.out;
    // A.TXT is under 1024 bytes, so it holds a single block. HUGE.BIN left no block behind.
    EXPECT_EQ(cpmlsFreeKilobytes(folder, f.name, image), freeK - f.blockSize / 1024);
}

TEST_P(PutDialogue, AFullDirectoryStopsTheRunAndKeepsWhatWasCopied) {
    // Names F10 to F79. All have two digits, so name order and number order agree.
    for (int i = 0; i < 70; i++)
        writeDos({std::string("F").append(std::to_string(10 + i)).append(".TXT"), "", std::to_string(i)});
    ProgramRun run = put({"D:F*.TXT", "B:"});
    EXPECT_EQ(run.status, 1);
    // Two of the 64 entries hold the files cpmtools wrote.
    EXPECT_EQ(run.err, "\n\aOut of directory space on drive B:\nDirectory full: D:F72.TXT not copied\n");
    // F10 to F71 fill the 62 free entries. F72 is the 63rd file and is refused.
    EXPECT_NE(run.out.find("62 file(s) copied\n"), std::string::npos) << run.out;
    std::string image = ours();
    expectClean(image);
    // Each small file needs one directory entry, so all 64 entries are in use.
    EXPECT_EQ(cpmlsFiles(folder, f.name, image).size(), 64u);
}

// Every write fails on a protected diskette; ignoring them gives no copy.
TEST_P(PutDialogue, IgnoredWriteErrorsEndWithStatus1) {
    writeDos({"ONE.DAT", "", "one"});
    imd += ",ro";
    ProgramRun run = put({"D:ONE.DAT", "B:"}, "IIIIIIII");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\n[1-9][0-9]* diskette error\\(s\\) ignored: "
                                                      "the result is incomplete\n$")))
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(OneFormat, PutDialogue, testing::Values(putFormats[1]),
                         [](const testing::TestParamInfo<PeerFormat>& info) { return info.param.name; });

}  // namespace
