/*
 * Runs KVUNPACK in scratch folders on indexed definition files built here and checks its messages,
 * exit status and out-file: a good file yields its text without the index, and each refusal leaves
 * no out-file behind. indexed() lays down a 4-byte head, the 80-byte records and the text in that
 * order, so tests choose the count and can cut the file inside the index. A second part reads the
 * stripped file back through selectFormat as KVFORMS.DEF and compares the definition with the one
 * found through the index of the original.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kvtest::scratchFolder;
using kvtest::runProgram;
using kvtest::suitePath;

// One definition in the CR LF text form; it is also the expected out-file content, byte for byte,
// whenever the index is stripped.
const std::string definitions =
    "BEGIN KP2  Kaypro II SSDD 48 tpi\r\n"
    "DENSITY MFM,LOW SIDES 1 SECTORS 10,512 CYLINDERS 40\r\n"
    "SIDE1 0 0,1,2,3,4,5,6,7,8,9\r\n"
    "BSH 3 BLM 7 EXM 0 DSM 194 DRM 63 AL0 0C0H AL1 0 OFS 1\r\n"
    "END\r\n";

// An indexed file: magic, count, 80-byte records, then the text.
std::string indexed(uint16_t count, const std::string& text) {
    // Two magic bytes, then the count as a 16-bit little-endian value, low byte first.
    std::string file = {char(0xC9), char(0x9E), char(count & 0xFF), char(count >> 8)};
    for (uint16_t i = 0; i < count; ++i) {
        std::string record(80, '\0');
        record.replace(0, 3, "KP2");
        // Every record gets the same offset, just past the head and all the records, where the
        // text starts; for count 3 that is 4 + 3 * 80 = 244, stored little-endian in bytes 4 to 7.
        uint32_t offset = 4 + 80u * count;
        for (int b = 0; b < 4; ++b) record[4 + b] = char(offset >> (8 * b));
        // The name sits in bytes 0 to 2 and the first 20 characters of the description line in
        // bytes 8 to 27; byte 3 and bytes 28 to 79 stay zero.
        record.replace(8, 20, "Kaypro II SSDD 48 tp");
        file += record;
    }
    return file + text;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file in binary mode; a file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// No TZ is set here: KVUNPACK's output holds no dates.
kvtest::ProgramOptions inFolder(const std::string& folder) {
    kvtest::ProgramOptions options;
    options.workingFolder = folder;
    return options;
}

// Counts 0, 1 and 3 each run in a folder of their own; the count goes to stdout, the strip notice
// to stderr, and the out-file must hold exactly the text, so with count 0 it is everything after
// the 4-byte head.
TEST(KvunpackProgram, StripsTheIndex) {
    for (uint16_t count : {uint16_t(0), uint16_t(1), uint16_t(3)}) {
        std::string folder = scratchFolder("kvunpack-strip-" + std::to_string(count));
        writeFile(folder + "/IN.DEF", indexed(count, definitions));
        auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "OUT.DEF"}, inFolder(folder));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "IN.DEF contains " + std::to_string(count) + " definitions\n");
        EXPECT_EQ(run.err, "Index stripped from IN.DEF to OUT.DEF\n");
        EXPECT_EQ(readFile(folder + "/OUT.DEF"), definitions);
    }
}

// A file without the magic bytes and a one-byte file too short for the head are both refused with
// status 1; OUT.DEF is never made, and the plain in-file keeps its bytes.
TEST(KvunpackProgram, PlainFileIsRefusedAndLeavesNoOutput) {
    std::string folder = scratchFolder("kvunpack-plain");
    writeFile(folder + "/PLAIN.DEF", definitions);
    writeFile(folder + "/TINY.DEF", "\xC9");
    for (const char* in : {"PLAIN.DEF", "TINY.DEF"}) {
        auto run = runProgram(suitePath("KVUNPACK"), {in, "OUT.DEF"}, inFolder(folder));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(in) + " is not an indexed definition file\n");
        EXPECT_FALSE(fs::exists(folder + "/OUT.DEF"));
    }
    EXPECT_EQ(readFile(folder + "/PLAIN.DEF"), definitions);
}

// Zero, one and three arguments all give the same two-line usage on stderr and nothing on stdout.
TEST(KvunpackProgram, WrongArgumentCounts) {
    std::string folder = scratchFolder("kvunpack-args");
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"A"}, {"A", "B", "C"}}) {
        auto run = runProgram(suitePath("KVUNPACK"), args, inFolder(folder));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Syntax is -\n     kvunpack in-file out-file\n");
        EXPECT_EQ(run.out, "");
    }
}

// The missing in-file is reported before any out-file is tried; the second run names an out-file
// in a folder that does not exist, so creation fails.
TEST(KvunpackProgram, MissingInputAndUncreatableOutput) {
    std::string folder = scratchFolder("kvunpack-missing");
    auto run = runProgram(suitePath("KVUNPACK"), {"NONE.DEF", "OUT.DEF"}, inFolder(folder));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not find NONE.DEF\n");

    writeFile(folder + "/IN.DEF", indexed(1, definitions));
    run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "NODIR\\OUT.DEF"}, inFolder(folder));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not create NODIR\\OUT.DEF\n");
}

// Creating the out-file would empty the in-file, and the failure that
// follows would delete it: every name of the in-file is refused as out-file.
TEST(KvunpackProgram, OutFileNamingTheInFileIsRefused) {
    std::string folder = scratchFolder("kvunpack-same");
    fs::create_directories(folder + "/SUB");
    const std::string original = indexed(1, definitions);
    writeFile(folder + "/IN.DEF", original);
    auto options = inFolder(folder);
    // KVPC_DOS_E maps drive E to the folder itself, making "E:IN.DEF" one more name of the
    // in-file.
    options.env["KVPC_DOS_E"] = folder;
    // The names differ from IN.DEF by case, by a ".\\" prefix, by a "SUB\\.." detour and by a
    // drive letter; each must be refused and must leave the in-file as it was.
    for (const char* out : {"IN.DEF", "in.def", ".\\IN.DEF", "SUB\\..\\IN.DEF", "E:IN.DEF"}) {
        auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", out}, options);
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_EQ(run.err, std::string("IN.DEF and ") + out + " are the same file\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(folder + "/IN.DEF"), original) << out;
    }
    // Another file of the same name in another folder is no conflict.
    auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "SUB\\IN.DEF"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(folder + "/SUB/IN.DEF"), definitions);
}

TEST(KvunpackProgram, IndexRunningPastTheEndIsRefused) {
    std::string folder = scratchFolder("kvunpack-short-index");
    // Three records announced, two and a half present, no text.
    writeFile(folder + "/IN.DEF", indexed(3, "").substr(0, 4 + 200));
    // 4 + 200 bytes keep the head and 200 of the 240 record bytes; the count is printed before the
    // shortage is found, so stdout still reports 3.
    auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "OUT.DEF"}, inFolder(folder));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "IN.DEF contains 3 definitions\n");
    EXPECT_EQ(run.err, "The index of IN.DEF runs past the end of the file\n");
    EXPECT_FALSE(fs::exists(folder + "/OUT.DEF"));
}

TEST(KvunpackProgram, FullDiskRemovesTheOutput) {
    // A 16 KB tmpfs needs root to mount, so the test skips rather than fails without it.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string folder = scratchFolder("kvunpack-full");
    std::string small = folder + "/small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    std::string big(200000, '\n');
    // The 200000 newlines appended to the text cannot fit in 16 KB, so writing E:OUT.DEF fails
    // part way.
    writeFile(folder + "/IN.DEF", indexed(2, definitions + big));
    auto options = inFolder(folder);
    options.env["KVPC_DOS_E"] = small;
    auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "E:OUT.DEF"}, options);
    // Read before umount: once unmounted, the path shows the directory under the mount and no
    // longer what the tmpfs held.
    bool leftOver = fs::exists(small + "/OUT.DEF");
    umount(small.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "IN.DEF contains 2 definitions\n");
    EXPECT_EQ(run.err, "Out of disk space\n");
    EXPECT_FALSE(leftOver);
}

}  // namespace

#include "formats/formats.h"
#include "pc.h"

namespace {

// A copy of the DiskFormat fields the round trip compares; side1 holds the side-1 sector numbers
// as bytes, sectorsPerTrack of them.
struct FormatFacts {
    std::string name, description;
    int sectors, size, cylinders, sides, dsm, drm, offset;
    std::string side1;
};

// Reads through f and f->params, so it needs a non-null format whose params are set.
FormatFacts factsOf(const DiskFormat* f) {
    return {f->name, f->description, f->sectorsPerTrack, f->sectorSize, f->cylinders, f->sides,
            f->params->DSM, f->params->DRM, f->params->offset,
            std::string(reinterpret_cast<char*>(f->side1Sectors), f->sectorsPerTrack)};
}

// Compares every field; it sits in the anonymous namespace beside FormatFacts, so
// EXPECT_TRUE(plain == viaIndex) finds it.
bool operator==(const FormatFacts& a, const FormatFacts& b) {
    return a.name == b.name && a.description == b.description && a.sectors == b.sectors &&
           a.size == b.size && a.cylinders == b.cylinders && a.sides == b.sides && a.dsm == b.dsm &&
           a.drm == b.drm && a.offset == b.offset && a.side1 == b.side1;
}

// The stripped file, read as a plain KVFORMS.DEF, gives the same definition
// as the indexed original looked up through its index.
TEST(KvunpackRoundTrip, StrippedFileSelectsTheSameDefinition) {
    std::string folder = scratchFolder("kvunpack-roundtrip");
    writeFile(folder + "/IN.DEF", indexed(1, definitions));
    auto run = runProgram(suitePath("KVUNPACK"), {"IN.DEF", "KVFORMS.DEF"}, inFolder(folder));
    ASSERT_EQ(run.status, 0) << run.err;

    // From here the test works in process, with the scratch folder as working folder, where
    // KVUNPACK wrote KVFORMS.DEF.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    char arg0[] = "TEST";
    char* argv[] = {arg0, nullptr};
    // KVFORM and PATH are removed before pcStart so the lookups do not depend on the host's
    // environment.
    unsetenv("KVFORM");
    unsetenv("PATH");
    pcStart(1, argv);
    // The stripped text is asked for "/kp2" in lower case and the indexed file for "/KP2", so the
    // name lookup also matches across case.
    FormatFacts plain = factsOf(selectFormat(FormatRequest::typeText, "/kp2"));
    // release comes between the two lookups, before KVFORMS.DEF is replaced by the indexed
    // original.
    selectFormat(FormatRequest::release);

    // On POSIX, rename replaces the existing stripped KVFORMS.DEF with the indexed IN.DEF.
    fs::rename(folder + "/IN.DEF", folder + "/KVFORMS.DEF");
    // randomIndexCount goes from 0 to 1 across the second lookup, showing that it went through the
    // index.
    ASSERT_EQ(randomIndexCount, 0);
    FormatFacts viaIndex = factsOf(selectFormat(FormatRequest::typeText, "/KP2"));
    EXPECT_EQ(randomIndexCount, 1);
    EXPECT_TRUE(plain == viaIndex);
    EXPECT_EQ(plain.name, "KP2");
    EXPECT_EQ(plain.dsm, 194);
}

}  // namespace
