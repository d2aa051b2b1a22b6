// KVPACK: the indexed file it writes, KVUNPACK's round trip, and selection
// through the index giving what the plain file gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "formats/formats.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using kvtest::readWholeFile;
using kvtest::runProgram;
using kvtest::suitePath;
using kvtest::writeWholeFile;

// Returns one definition without its END: the BEGIN line, then the body (default "SIDES 1 ") in
// front of fixed density, sector, cylinder, side-1 and parameter statements, each line ending in
// CRLF. With an empty body no SIDES follows the BEGIN line, so the caller's begin text must carry
// it, as the KAYPRO case does.
std::string definition(const std::string& begin, const std::string& body = "SIDES 1 ") {
    return begin + "\r\n" + body +
           "DENSITY MFM,LOW SECTORS 9,512 CYLINDERS 40\r\nSIDE1 0 1,2,3,4,5,6,7,8,9\r\n"
           "BSH 3 BLM 7 EXM 0 DSM 170 DRM 63 AL0 0C0H AL1 0 OFS 1\r\n";
}

// What a reader must get right: notes between definitions, a statement
// before BEGIN, a name cut to 4 letters, the longest description a line
// piece holds, a name defined twice (the later one counts), a line longer
// than the parser's 78-byte pieces with END in its first piece and the next
// BEGIN in its second, and text after the end-of-file byte.
const std::string tricky =
    "NOTE a set of definitions\r\n\r\n" + definition("BEGIN DUP first of two") + "END\r\n" +
    "NOTE between\r\n" + definition("SIDES 1 BEGIN KAYPRO statement before BEGIN", "") + "END\r\n" +
    definition("BEGIN LONG " + std::string(67, 'd')) + "END\r\n" +
    definition("BEGIN DUP second of two", "SIDES 1 SKEW 3 ") + "END" + std::string(75, ' ') +
    definition("BEGIN PIEC begins in the second piece of a line") + "END\r\n" +
    definition("BEGIN LAST labelled", "SIDES 1 LABEL XY ") + "END\r\n\x1a" +
    definition("BEGIN JUNK after the end") + "END\r\n";

// The names a reader can select from tricky: KAYPRO cut to KAYP, DUP once although it is defined
// twice, and no JUNK because it follows the 1Ah byte; KVPACK still counts six definitions, both
// DUPs included.
const std::vector<std::string> trickyNames = {"DUP", "KAYP", "LONG", "PIEC", "LAST"};

// The shipped definition file, read whole from the data folder of the source tree that
// KV_SOURCE_DIR names.
std::string shippedDefinitions() { return readWholeFile(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"); }

// Options with only the working folder set, so the program finds IN.DEF and writes OUT.DEF there
// by relative name.
kvtest::ProgramOptions inFolder(const std::string& folder) {
    kvtest::ProgramOptions options;
    options.workingFolder = folder;
    return options;
}

// Every field of a selected definition, as one comparable text.
std::string describe(const DiskFormat* f) {
    // The numeric fields between the second and third bars are written as adjacent digits with no
    // separator. Side-2 sectors appear only when sides is 2, and a null label shows as "-". Both f
    // and f->params are dereferenced, so every selection must succeed.
    std::ostringstream s;
    s << f->name << '|' << f->description << '|' << int(f->density) << int(f->dataRate) << int(f->complement)
      << int(f->order) << int(f->nonSequential) << '|' << int(f->skew) << '|' << int(f->side1Head) << ','
      << int(f->side2Head) << '|' << f->sectorSize << '|' << int(f->cylinders) << '|' << int(f->sides) << '|';
    for (int i = 0; i < f->sectorsPerTrack; i++) s << int(f->side1Sectors[i]) << ',';
    s << '|';
    for (int i = 0; f->sides == 2 && i < f->sectorsPerTrack; i++) s << int(f->side2Sectors[i]) << ',';
    const DiskParams& p = *f->params;
    s << '|' << int(p.BSH) << ',' << int(p.BLM) << ',' << int(p.EXM) << ',' << p.DSM << ',' << p.DRM << ','
      << int(p.AL0) << ',' << int(p.AL1) << ',' << p.offset << '|' << (f->label ? f->label : "-");
    return s.str();
}

// Selects each name, then picks each chooser row in turn, with KVFORMS.DEF
// of folder; one line per selection.
std::string selections(const std::string& folder, const std::vector<std::string>& names, size_t rows) {
    // KVFORM is unset and PATH names a folder that does not exist, so the child starts without
    // those from the test's own environment.
    kvtest::ChildSetup setup;
    setup.area = "kvpack";
    setup.folder = folder;
    setup.unset = {"KVFORM"};
    setup.env["PATH"] = "/nonexistent-kv-folder";
    // The keys are queued before the child runs and are read in this order. For example, row 30 is
    // one PgDn (30 / 23) and seven Downs (30 % 23) after "?", then Enter.
    for (size_t row = 0; row < rows; row++) {
        setup.input += "?\n";
        // PgDn to the row's page, then Down: a page holds 23 rows.
        for (size_t k = 0; k < row / 23; k++) setup.input += "\x1b[6~";
        for (size_t k = 0; k < row % 23; k++) setup.input += "\x1b[B";
        setup.input += "\r";
    }
    // Name selections take no keys and come first; each ask then consumes exactly one row's queued
    // keys, so the loop count here must match the one that built the input.
    kvtest::ChildRun run = kvtest::runInChild(setup, [&](const std::string& result) {
        std::string lines;
        for (const std::string& name : names)
            lines += describe(selectFormat(FormatRequest::typeText, ("/" + name).c_str())) + "\n";
        for (size_t row = 0; row < rows; row++)
            lines += "row " + std::to_string(row) + ": " + describe(selectFormat(FormatRequest::ask)) + "\n";
        writeWholeFile(result, lines);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    return run.result;
}

// definitions is the count KVPACK reports and can exceed the number of names: tricky has six
// definitions but five names.
struct RoundTripCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    size_t definitions;
};

TEST(KvpackProgram, IndexSelectsLikeThePlainFileAndUnpacksToIt) {
    std::vector<std::string> shippedNames;
    std::istringstream lines(shippedDefinitions());
    // The name is the word after "BEGIN " up to the next space; a line without a later space gives
    // the rest of the line.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("BEGIN ", 0) == 0) shippedNames.push_back(line.substr(6, line.find(' ', 6) - 6));
    const RoundTripCase cases[] = {
        {"shipped", shippedDefinitions(), shippedNames, shippedNames.size()},
        {"tricky", tricky, trickyNames, 6},
        {"empty", "", {}, 0},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string plain = kvtest::scratchFolder(std::string("kvpack-plain-") + c.what);
        std::string indexed = kvtest::scratchFolder(std::string("kvpack-indexed-") + c.what);
        writeWholeFile(plain + "/KVFORMS.DEF", c.text);
        writeWholeFile(plain + "/IN.DEF", c.text);

        // The packed file is checked as two signature bytes, a little-endian definition count, one
        // 80-byte record per definition and then the input text unchanged; for tricky that text
        // starts at 4 + 80 * 6 = 484.
        auto pack = runProgram(suitePath("KVPACK"), {"IN.DEF", "OUT.DEF"}, inFolder(plain));
        ASSERT_EQ(pack.status, 0) << pack.err;
        EXPECT_EQ(pack.out, "IN.DEF contains " + std::to_string(c.definitions) + " definitions\n");
        EXPECT_EQ(pack.err, "Index built from IN.DEF into OUT.DEF\n");
        std::string packed = readWholeFile(plain + "/OUT.DEF");
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(packed.substr(0, 2), "\xC9\x9E");
        EXPECT_EQ(uint8_t(packed[2]) | uint8_t(packed[3]) << 8, int(c.definitions));
        EXPECT_EQ(packed.substr(4 + 80 * c.definitions), c.text);

        auto unpack = runProgram(suitePath("KVUNPACK"), {"OUT.DEF", "BACK.DEF"}, inFolder(plain));
        ASSERT_EQ(unpack.status, 0) << unpack.err;
        EXPECT_EQ(readWholeFile(plain + "/BACK.DEF"), c.text);

        // With no names there is nothing to select, so the empty case checks only packing and
        // unpacking.
        if (c.names.empty()) continue;
        // The indexed file becomes the second folder's KVFORMS.DEF, while the plain folder keeps
        // the original text under that name; the two selection runs differ only in which file they
        // read.
        fs::rename(plain + "/OUT.DEF", indexed + "/KVFORMS.DEF");
        std::string throughPlain = selections(plain, c.names, c.definitions);
        EXPECT_EQ(selections(indexed, c.names, c.definitions), throughPlain);
        // Every row picked a definition of its own name (of two DUPs the later).
        std::set<std::string> picked;
        std::istringstream lines(throughPlain);
        // Each key is the part of a row line from ": " on, the full description; rows that pick
        // the same definition collapse in the set, so for tricky six rows must give five distinct
        // definitions.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("row ", 0) == 0) picked.insert(line.substr(line.find(": ")));
        EXPECT_EQ(picked.size(), c.names.size());
    }
}

TEST(KvpackProgram, TrickyDefinitionsAreReadAsThePlainParserReadsThem) {
    std::string folder = kvtest::scratchFolder("kvpack-tricky");
    writeWholeFile(folder + "/KVFORMS.DEF", tricky);
    // Zero rows, so only selection by name is exercised and no chooser keys are queued.
    std::string got = selections(folder, {"DUP", "KAYP", "LONG", "PIEC"}, 0);
    EXPECT_NE(got.find("DUP|second of two|"), std::string::npos) << got;
    EXPECT_NE(got.find("KAYP|statement before BEGIN|"), std::string::npos) << got;
    EXPECT_NE(got.find("PIEC|begins in the second piece of a line|"), std::string::npos) << got;
}

TEST(KvpackProgram, RecordsRunNewestFirstWithCutFields) {
    std::string folder = kvtest::scratchFolder("kvpack-records");
    writeWholeFile(folder + "/IN.DEF", tricky);
    auto pack = runProgram(suitePath("KVPACK"), {"IN.DEF", "OUT.DEF"}, inFolder(folder));
    ASSERT_EQ(pack.status, 0) << pack.err;
    std::string packed = readWholeFile(folder + "/OUT.DEF");
    const size_t textStart = 4 + 80 * 6;
    // Records are read at 4 + 80 * i, newest definition first. Each holds a 4-byte NUL-padded
    // name, a 4-byte little-endian offset and a 72-byte NUL-padded description: LONG's 67 d's plus
    // 5 NULs, or "labelled" plus 64 NULs.
    auto record = [&](int i) { return packed.substr(4 + 80 * size_t(i), 80); };
    const char* names[] = {"LAST", "PIEC", "DUP\0", "LONG", "KAYP", "DUP\0"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(record(i).substr(0, 4), std::string(names[i], 4)) << i;
    EXPECT_EQ(record(3).substr(8), std::string(67, 'd') + std::string(5, '\0'));
    EXPECT_EQ(record(0).substr(8), "labelled" + std::string(64, '\0'));
    for (int i = 0; i < 6; i++) {
        const std::string r = record(i);
        uint32_t offset = uint8_t(r[4]) | uint8_t(r[5]) << 8 | uint8_t(r[6]) << 16 | uint32_t(uint8_t(r[7])) << 24;
        // Offsets point into the copied text, so none can be less than 484, where that text
        // begins.
        EXPECT_GE(offset, textStart) << i;
        // The PIEC definition starts in the middle of a line.
        if (i == 1) {
            // Record 1 is PIEC, whose BEGIN follows END and 75 spaces on the same line.
            EXPECT_EQ(packed.substr(offset, 10), "BEGIN PIEC");
        }
    }
}

TEST(KvpackProgram, FailuresLeaveNoOutFile) {
    std::string folder = kvtest::scratchFolder("kvpack-failures");
    writeWholeFile(folder + "/GOOD.DEF", tricky);
    writeWholeFile(folder + "/BROKEN.DEF", definition("BEGIN BAD broken") + "SIDES 3\r\nEND\r\n");
    // A signature and a zero count in front of the text, enough for KVPACK to refuse it as already
    // indexed.
    writeWholeFile(folder + "/PACKED.DEF", std::string("\xC9\x9E\0\0", 4) + tricky);
    fs::create_directories(folder + "/SUB");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string untouched;  // a file that must keep its bytes
    };
    const std::string syntax = "Syntax is -\n     kvpack in-file out-file\n";
    // The two same-file cases reach GOOD.DEF through a name in another case and through SUB\..\,
    // so the comparison goes beyond the spelling of the name.
    const Case cases[] = {
        {{}, syntax, ""},
        {{"GOOD.DEF"}, syntax, ""},
        {{"GOOD.DEF", "OUT.DEF", "X"}, syntax, ""},
        {{"NONE.DEF", "OUT.DEF"}, "Could not find NONE.DEF\n", ""},
        {{"PACKED.DEF", "OUT.DEF"}, "PACKED.DEF is already an indexed definition file\n", "PACKED.DEF"},
        {{"BROKEN.DEF", "OUT.DEF"}, " **ERROR** Line 5: \"SIDES\" seen more than once\n", "BROKEN.DEF"},
        {{"GOOD.DEF", "good.def"}, "GOOD.DEF and good.def are the same file\n", "GOOD.DEF"},
        {{"GOOD.DEF", "SUB\\..\\GOOD.DEF"}, "GOOD.DEF and SUB\\..\\GOOD.DEF are the same file\n", "GOOD.DEF"},
        {{"GOOD.DEF", "NODIR\\OUT.DEF"}, "Could not create NODIR\\OUT.DEF\n", "GOOD.DEF"},
    };
    for (const Case& c : cases) {
        // An empty before string means no file is checked afterwards.
        std::string before = c.untouched.empty() ? "" : readWholeFile(folder + "/" + c.untouched);
        auto run = runProgram(suitePath("KVPACK"), c.args, inFolder(folder));
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        // Every failure, whether in arguments, input or output, must leave no OUT.DEF behind and
        // print nothing to standard output.
        EXPECT_FALSE(fs::exists(folder + "/OUT.DEF")) << c.err;
        if (!c.untouched.empty()) {
            EXPECT_EQ(readWholeFile(folder + "/" + c.untouched), before) << c.err;
        }
    }
}

}  // namespace
