// The install object in the built files, kvpatch, and a patched copy of a
// program running configured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_roles.h"
#include "diskette/drive_table.h"
#include "child_process.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads every byte of the file in binary mode, so the marker and the 0xFF table bytes come back
// unchanged, with no newline translation.
std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The output stream truncates the file first, so the file ends up holding exactly these bytes.
// This is how each refusal case below starts from a known file.
void writeFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Returns the offset of every occurrence of the marker text. After each hit the search resumes one
// byte past that hit's start, so overlapping copies are counted too. The loop ends only when
// std::search returns end.
std::vector<size_t> markerPositions(const std::vector<char>& bytes) {
    const std::string marker = installMarkerText();
    std::vector<size_t> found;
    for (auto at = bytes.begin();; ++at) {
        at = std::search(at, bytes.end(), marker.begin(), marker.end());
        if (at == bytes.end()) return found;
        found.push_back(size_t(at - bytes.begin()));
    }
}

std::string kvpatchPath() { return std::string(KV_BINARY_DIR) + "/tools/kvpatch"; }

// With the role variable set, child_roles.cpp plays the role before any test runs and exits. The
// "table" role prints "configured" or "unconfigured", a space, and the table bytes in hex.
kvtest::ProgramRun runAsRole(const std::string& program, const char* role) {
    kvtest::ProgramOptions options;
    options.env[childRoleVariable] = role;
    return kvtest::runProgram(program, {}, options);
}

kvtest::ProgramRun kvpatch(const std::vector<std::string>& args) {
    return kvtest::runProgram(kvpatchPath(), args);
}

// The table bytes behind the marker of a file, in hex.
std::string tableHex(const std::vector<char>& bytes) {
    // Exactly one marker is required. Any other count yields a message that can never equal a hex
    // table, so the comparison fails and shows the count. The table starts installMarkerLength
    // bytes after the start of the marker and is printed as two hex digits per byte.
    const auto at = markerPositions(bytes);
    if (at.size() != 1) return "marker count " + std::to_string(at.size());
    std::string hex;
    char two[3];
    for (size_t i = 0; i < driveTableSize; ++i) {
        std::snprintf(two, sizeof two, "%02X", uint8_t(bytes[at[0] + installMarkerLength + i]));
        hex += two;
    }
    return hex;
}

// All 33 table bytes are 0xFF, which makes 66 hex digits. This is the state of a program that
// kvpatch has not touched.
const std::string asBuilt(66, 'F');

TEST(InstallObject, EachConfigurableProgramCarriesTheMarkerOnceAsBuilt) {
    // This test program links the library as the tools do.
    EXPECT_EQ(tableHex(readFile("/proc/self/exe")), asBuilt) << "test program";
    int scanned = 0;
    for (const char* name : {"KVGET", "KVLIST", "KVDEL"}) {
        const std::string path = kvtest::suitePath(name);
        if (!fs::exists(path)) continue;
        ++scanned;
        EXPECT_EQ(tableHex(readFile(path)), asBuilt) << name;
    }
    // The EXPECTs above still count when the test is skipped. A mismatch in a program that is
    // present fails the test even if other programs are not built yet.
    if (scanned < 3) GTEST_SKIP() << "only " << scanned << " of KVGET, KVLIST, KVDEL are built yet";
}

TEST(InstallObject, PatchedCopyOfAProgramRunsWithItsTable) {
    const std::string folder = kvtest::scratchFolder("diskette-patched-copy");
    const std::string copy = folder + "/PROGRAM";
    fs::copy_file("/proc/self/exe", copy);

    // As built, the copy reads the 0xFF block and calls itself unconfigured.
    auto before = runAsRole(copy, "table");
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "unconfigured " + asBuilt + "\n");

    // --xt sets the first byte to 00; without it the first byte is 01, as in the next test. Each
    // drive then takes four bytes: letter, unit, adapter (p 0, s 1) and type. For example,
    // "B:s1:1.44M" becomes 42 01 01 04, a lowercase "a" is stored as 41, and the five unused slots
    // stay FF.
    auto patch = kvpatch({copy, "--xt", "a:p0:2", "B:s1:1.44M", "C:p3:0"});
    ASSERT_EQ(patch.status, 0) << patch.err;
    const std::string table = "00" "41000002" "42010104" "43030000" + std::string(40, 'F');
    auto after = runAsRole(copy, "table");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, "configured " + table + "\n");

    // kvpatch shows what it wrote.
    auto show = kvpatch({copy});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "XT A:p0:2 B:s1:4 C:p3:0\n");
}

TEST(Kvpatch, WritesOnlyTheTableAndKeepsTheFileMode) {
    const std::string folder = kvtest::scratchFolder("diskette-kvpatch-bytes");
    const std::string path = folder + "/TOOL.EXE";
    // The fake executable holds the marker at byte 100 and a zero at byte 112. The 33-byte table
    // runs from 113 to 145, which is where tableHex expects it for this layout.
    std::vector<char> bytes(300, 'x');
    const std::string marker = installMarkerText();
    std::copy(marker.begin(), marker.end(), bytes.begin() + 100);
    bytes[112] = 0;
    std::fill(bytes.begin() + 113, bytes.begin() + 146, char(0xFF));
    writeFile(path, bytes);
    fs::permissions(path, fs::perms(0750));

    // With no --xt, the class byte is 01. "Z:s3:8in" becomes 5A 03 01 05, so "8in" is type 5.
    auto run = kvpatch({path, "Z:s3:8in"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<char> after = readFile(path);
    ASSERT_EQ(after.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i >= 113 && i < 146) continue;  // the table
        ASSERT_EQ(after[i], bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(tableHex(after), "01" "5A030105" + std::string(56, 'F'));
    // kvpatch must keep 0750, and the folder must still hold only the one file. Together these
    // show the patch leaves no other file beside it.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0750));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Through a symbolic link the file it names is patched; the link stays.
    const std::string linkFolder = kvtest::scratchFolder("diskette-kvpatch-link");
    const std::string link = linkFolder + "/TOOL.EXE";
    // The link lives in a separate folder, so counting the entries there shows that nothing was
    // created next to the link either.
    fs::create_symlink(path, link);
    ASSERT_EQ(kvpatch({link, "--xt", "Y:p1:1"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(tableHex(readFile(path)), "00" "59010001" + std::string(56, 'F'));
    EXPECT_EQ(std::distance(fs::directory_iterator(linkFolder), fs::directory_iterator()), 1);
}

TEST(Kvpatch, RefusesWhatItCannotPatchAndLeavesTheFile) {
    const std::string folder = kvtest::scratchFolder("diskette-kvpatch-refusals");
    const std::string marker = installMarkerText();
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> drives;
        const char* message;
    };
    // A well-formed file: the marker, one zero byte, and a table of empty slots. Most refusal
    // cases use it, so that only the drive arguments are at fault.
    const std::string once = "head" + marker + std::string(1, '\0') + std::string(driveTableSize, char(emptySlot));
    const Case cases[] = {
        {"no marker", "plain bytes", {"A:p0:2"}, "no install marker"},
        {"two markers", once + once, {"A:p0:2"}, "more than once"},
        {"cut short", "head" + marker + std::string(10, '\0'), {"A:p0:2"}, "ends inside"},
        {"bad place", once, {"A:q0:2"}, "bad drive"},
        {"unit 4", once, {"A:p4:2"}, "bad drive"},
        {"type 6", once, {"A:p0:6"}, "bad drive"},
        {"not a letter", once, {"1:p0:2"}, "bad drive"},
        {"same letter twice", once, {"A:p0:2", "a:p1:2"}, "given twice"},
        {"nine drives", once,
         {"A:p0:1", "B:p1:1", "C:p2:1", "D:p3:1", "E:s0:1", "F:s1:1", "G:s2:1", "H:s3:1", "I:p0:1"},
         "at most 8"},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/FILE";
        // The file is rewritten for each case, so a case cannot pass because an earlier run left
        // the file changed.
        writeFile(path, std::vector<char>(c.content.begin(), c.content.end()));
        std::vector<std::string> args{path};
        args.insert(args.end(), c.drives.begin(), c.drives.end());
        auto run = kvpatch(args);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        const auto after = readFile(path);
        // Each refusal must leave the file byte for byte as it was written.
        EXPECT_EQ(std::string(after.begin(), after.end()), c.content) << c.what;
    }
    EXPECT_EQ(kvpatch({folder + "/MISSING", "A:p0:2"}).status, 1);
    // A folder is refused with the same message whether drives are given (patch) or not (show),
    // because kvpatch fails while reading it.
    for (std::vector<std::string> args : {std::vector<std::string>{folder, "A:p0:2"}, {folder}}) {
        auto run = kvpatch(args);
        EXPECT_EQ(run.status, 1) << "a folder";
        EXPECT_EQ(run.err, "kvpatch: cannot read " + folder + ": Is a directory\n");
    }
}

}  // namespace
