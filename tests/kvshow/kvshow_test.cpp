// KVSHOW as a user runs it: for a diskette of every shipped format, written
// by cpmtools and one fresh from KVINIT, the right format comes first (or
// tied first with formats the diskette cannot tell apart); diskettes that
// hold no CP/M file system fit nothing; it never writes.
#include <gtest/gtest.h>

#include "shipped_definitions.h"

namespace {

using namespace kvtest;

// KVSHOW's ranked list of fitting formats follows this heading; linesAfter collects those lines.
const std::string fitHeading = "Formats that fit, best first:";

// Each Folder is a fresh scratch folder holding the shipped definitions as KVFORMS.DEF, and it is
// the working folder of every program run from it.
struct Folder {
    std::string path;
    explicit Folder(const std::string& name) : path(scratchFolder("Kvshow-" + name)) {
        writeFileBytes(path + "/KVFORMS.DEF", shippedDefinitionsText());
    }
    // The five variables are unset so the caller's environment cannot choose a format, drive or
    // screen. Drive A gets a diskette only when disk is non-empty.
    ProgramRun run(const std::string& program, int driveTypeCode, const std::string& drives,
                   const std::vector<std::string>& args, const std::string& disk, const std::string& input = "") {
        configuredProgram(path, program, driveTypeCode);
        ProgramOptions options;
        options.workingFolder = path;
        options.env["KVPC_DRIVES"] = drives;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_SCREEN", "KVPC_DISK_A", "KVPC_DISK_B"};
        if (!disk.empty()) {
            options.env["KVPC_DISK_A"] = disk;
            // Index 3 is "KVPC_DISK_A" in the list above, so the list's order matters: this keeps
            // the drive's variable from also being marked for unsetting.
            options.unset.erase(options.unset.begin() + 3);
        }
        options.input = input;
        return runProgram(path + "/" + program + ".EXE", args, options);
    }
    // Runs KVSHOW with drive type code 2 and two 1.2M drives; without arguments it examines A:.
    ProgramRun show(const std::string& disk, const std::vector<std::string>& args = {"A:"}) {
        return run("KVSHOW", 2, "A:p0:1.2M B:p1:1.2M", args, disk);
    }
};

// The expected format's line is the first, or every line before it gives
// the same reason: the diskette cannot tell those formats apart.
void expectFirstOrTied(const ProgramRun& show, const std::string& name) {
    EXPECT_EQ(show.status, 0) << show.out << show.err;
    std::vector<std::string> lines = linesAfter(show.out, fitHeading);
    // The reason is everything from the last ": " on, so lines that differ only in format name
    // compare equal.
    auto reason = [](const std::string& line) { return line.substr(line.rfind(": ")); };
    size_t at = 0;
    while (at < lines.size() && lines[at].substr(0, 6) != (name + "      ").substr(0, 6)) ++at;
    ASSERT_LT(at, lines.size()) << name << " is not among the formats that fit:\n" << show.out;
    // Every format ranked above the expected one must give exactly the expected format's reason;
    // otherwise it ranked higher for a different cause.
    for (size_t i = 0; i < at; ++i) EXPECT_EQ(reason(lines[i]), reason(lines[at])) << show.out;
}

// The test files are of 300, 5000, 20000 and 0 bytes, so the directory has entries of several
// sizes and one with no data.
const std::vector<CpmFile> showFiles = {
    {0, "read.me", patternBytes(300, 21)},
    {5, "prog.com", patternBytes(5000, 22)},
    {0, "data.bin", patternBytes(20000, 23)},
    {0, "empty.txt", ""},
};

// One instance runs per shipped definition name, and each instance is named after its definition.
class KvshowFormat : public testing::TestWithParam<std::string> {};

TEST_P(KvshowFormat, NamesTheFormatOfItsDiskettesFirst) {
    const DiskFormat* d = shippedDefinition(GetParam());
    ASSERT_NE(d, nullptr);
    PeerFormat f;
    std::string why, error;
    // Each definition is converted into the form cpmtools needs; why explains any failure.
    ASSERT_TRUE(peerFormatOf(*d, &f, &why)) << why;
    Folder folder(f.name);

    // Written by cpmtools, laid out as the definition says.
    const std::string raw = makeRawImage(folder.path, f, showFiles, &error);
    ASSERT_FALSE(raw.empty()) << error;
    const std::string imd = rawToImd(folder.path, f, raw, &error);
    ASSERT_EQ(error, "");
    // The image bytes are saved before the run so they can be compared afterwards, proving KVSHOW
    // left the diskette unchanged.
    const std::string before = readFileBytes(imd);
    ProgramRun show = folder.show(imd);
    expectFirstOrTied(show, f.name);
    EXPECT_NE(show.out.find(" directory entries in use"), std::string::npos) << show.out;
    EXPECT_EQ(readFileBytes(imd), before) << "KVSHOW wrote to the diskette";

    // The same diskette as a raw sector dump: cylinder by cylinder, side 0
    // then side 1, sectors in ascending order; the formats of its size.
    const std::string dump = folder.path + "/DUMP.IMG";
    // The same sectors are rewritten in physical order and opened with ",ro". KVSHOW must
    // recognise it as a raw dump of exactly this file's size.
    writeFileBytes(dump, physicalOrder(f, readFileBytes(raw)));
    ProgramRun asDump = folder.show(dump + ",ro");
    EXPECT_NE(asDump.out.find("a raw sector dump of " + std::to_string(readFileBytes(dump).size()) + " bytes"),
              std::string::npos)
        << asDump.out;
    expectFirstOrTied(asDump, f.name);

    // Fresh from KVINIT: an empty directory fits more, but never less.
    const std::string fresh = folder.path + "/FRESH.IMD";
    // KVINIT formats a new image in the same format; "Y" answers its question. The empty directory
    // may tie with more formats, but this one must still rank first or tie for first.
    ASSERT_EQ(folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/" + f.name, "A:"}, fresh + ",new", "Y").status, 0);
    expectFirstOrTied(folder.show(fresh), f.name);

    // Judged alone.
    ProgramRun judged = folder.show(imd, {"/" + f.name, "A:"});
    EXPECT_EQ(judged.status, 0) << judged.out;
    EXPECT_NE(judged.out.find("\n" + f.name + " fits: "), std::string::npos) << judged.out;
}

INSTANTIATE_TEST_SUITE_P(Shipped, KvshowFormat, testing::ValuesIn(shippedDefinitionNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Even with ",new", KVSHOW must exit with status 1 and must not create the image file.
TEST(Kvshow, UnformattedDisketteFitsNothing) {
    Folder folder("unformatted");
    ProgramRun show = folder.show(folder.path + "/BLANK.IMD,new");
    EXPECT_EQ(show.status, 1);
    EXPECT_NE(show.out.find("Diskette in drive A: no sector IDs found: it is not formatted\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("No format of KVFORMS.DEF fits this diskette\n"), std::string::npos) << show.out;
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/BLANK.IMD"));
}

// DOS diskettes as mkfs.fat makes them, laid out by dsktrans.
TEST(Kvshow, DosDiskettesFitNothing) {
    struct Case {
        const char* kilobytes;
        const char* libdsk;
        const char* geometry;
    };
    // mkfs.fat -g takes heads/sectors-per-track; the libdsk name tells dsktrans the same geometry
    // when it writes the IMD image.
    for (const Case& c : {Case{"360", "ibm360", "2/9"}, Case{"720", "ibm720", "2/9"}, Case{"1440", "ibm1440", "2/18"}}) {
        SCOPED_TRACE(c.kilobytes);
        Folder folder(std::string("dos") + c.kilobytes);
        ProgramOptions inFolder;
        inFolder.workingFolder = folder.path;
        ProgramRun mkfs =
            runProgram("/usr/sbin/mkfs.fat", {"-C", "-g", c.geometry, "dos.img", c.kilobytes}, inFolder);
        ASSERT_EQ(mkfs.status, 0) << mkfs.err;
        ProgramRun trans = runPeer(folder.path, "dsktrans",
                                   {"-itype", "raw", "-format", c.libdsk, "-otype", "imd", "dos.img", "DOS.IMD"});
        ASSERT_EQ(trans.status, 0) << trans.err;
        ProgramRun show = folder.show(folder.path + "/DOS.IMD");
        EXPECT_EQ(show.status, 1) << show.out;
        EXPECT_NE(show.out.find("No format of KVFORMS.DEF fits this diskette\n"), std::string::npos) << show.out;
    }
}

// A KVINIT KP2 diskette judged as C144 fails at its first track check, naming cylinder 0 side 1 as
// having no sector IDs.
TEST(Kvshow, AFormatThatDoesNotFitSaysWhy) {
    Folder folder("nofit");
    const std::string imd = folder.path + "/KP2.IMD";
    ASSERT_EQ(folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/KP2", "A:"}, imd + ",new", "Y").status, 0);
    ProgramRun show = folder.show(imd, {"/C144", "A:"});
    EXPECT_EQ(show.status, 1);
    EXPECT_NE(show.out.find("C144 does not fit: cylinder 0 side 1: no sector IDs at all\n"),
              std::string::npos)
        << show.out;
}

// On KP4, both sides carry head 0 in their sector IDs. Sector numbers run 0 to 9 on side 0 and
// continue 10 to 19 on side 1; each side shows as one run across all 40 cylinders.
TEST(Kvshow, LayoutInRunsOfEqualTracks) {
    Folder folder("layout");
    const std::string imd = folder.path + "/KP4.IMD";
    ASSERT_EQ(folder.run("KVINIT", 2, "A:p0:1.2M B:p1:1.2M", {"/KP4", "A:"}, imd + ",new", "Y").status, 0);
    ProgramRun show = folder.show(imd);
    EXPECT_NE(show.out.find("Diskette in drive A: 40 cylinders, 2 sides, 48 tpi\n"
                            "  cylinders 0-39 side 0: MFM 300 kbit/s, 10 sectors of 512 bytes, head 0, sectors 0-9\n"
                            "  cylinders 0-39 side 1: MFM 300 kbit/s, 10 sectors of 512 bytes, head 0, sectors 10-19\n"),
              std::string::npos)
        << show.out;
}

// With no arguments KVSHOW prints usage and exits 0. Asking for A: with no diskette exits 1. A
// file pattern instead of a bare drive goes to stderr.
TEST(Kvshow, UsageAndArguments) {
    Folder folder("usage");
    ProgramRun usage = folder.show("", {});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("Kvshow - Identify a CP/M diskette"), std::string::npos) << usage.out;
    ProgramRun empty = folder.show("");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("Drive A: is not ready: there is no diskette in it\n"), std::string::npos) << empty.out;
    ProgramRun file = folder.show("", {"A:*.*"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "A whole diskette is meant: give its drive alone, as A:\n");
}

}  // namespace
