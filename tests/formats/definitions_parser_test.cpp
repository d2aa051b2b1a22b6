// The definitions parser: messages, statuses and number readings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats_child.h"

// The record of a definition is the parser's only calloc: making calloc fail
// shows what running out of memory at SECTORS does, while the message itself
// can still be printed.
static bool callocFails = false;
// Every calloc in the process goes through this definition to glibc's own allocator. Only the
// OutOfMemoryAtSectors lambda sets callocFails, so all other calls allocate normally.
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
    return callocFails ? nullptr : __libc_calloc(count, size);
}

namespace {

// A complete two-sided definition, one statement a line; END is line 16.
const std::vector<std::string> baseLines = {
    "BEGIN TST Test format, 40 cylinders",
    "SIDES 2",
    "DENSITY MFM,LOW",
    "SECTORS 9,512",
    "CYLINDERS 40",
    "SIDE1 0 1,2,3,4,5,6,7,8,9",
    "SIDE2 1 1,2,3,4,5,6,7,8,9",
    "BSH 4",
    "BLM 15",
    "EXM 1",
    "DSM 174",
    "DRM 63",
    "AL0 0C0H",
    "AL1 0",
    "OFS 1",
    "END",
};

// Each line, the last included, gets CR LF, so END ends with a line break as in a file.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

// The base definition with line `at` (1-based) replaced; an empty
// replacement drops the line.
std::string baseWith(int at, const std::string& replacement) {
    std::vector<std::string> lines = baseLines;
    if (replacement.empty())
        lines.erase(lines.begin() + (at - 1));
    else
        lines[at - 1] = replacement;
    return joinLines(lines);
}

std::string baseWithInserted(int before, const std::string& extra) {
    std::vector<std::string> lines = baseLines;
    lines.insert(lines.begin() + (before - 1), extra);
    return joinLines(lines);
}

// Loads the text and parses it inside runInChild, which returns what the run wrote to stdout and
// stderr and its exit status.
kvtest::ChildRun parseInChild(const std::string& text) {
    return kvtest::runInChild({}, [&] {
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        parseDefinitions();
    });
}

struct ParseCase {
    const char* what;
    std::string text;
    std::string err;
    int status;
};

// Each case checks the exact stderr text, including its leading newline or blank. It also checks
// the status and that nothing reached stdout.
void expectParseResults(const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run = parseInChild(c.text);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
    }
}

TEST(DefinitionsParser, MessagesAndExitStatus) {
    const std::string base = joinLines(baseLines);
    const std::string longNote = "NOTE " + std::string(73, 'x') + "TRAILING WORDS";
    // Semicolon cases print the offending line and column yet keep status 0: the character is
    // reported, skipped, and parsing goes on.
    const std::vector<ParseCase> cases = {
        {"complete definition", base, "", 0},
        {"empty file", "", "", 0},
        {"comma after the head number", baseWith(6, "SIDE1 0,1,2,3,4,5,6,7,8,9"),
         "\n**ERROR** Line 6: Statement Syntax\n", 1},
        {"sector list short of one", baseWith(6, "SIDE1 0 1,2,3,4,5,6,7,8"),
         "\n**ERROR** Line 7: Statement Syntax\n", 1},
        {"sector list broken after a comma", baseWith(6, "SIDE1 0 1,2,3,4,\r\n 5,6,7,8,9"), "", 0},
        {"density without comma", baseWith(3, "DENSITY MFM HIGH"),
         "\n**ERROR** Line 3: Statement Syntax\n", 1},
        {"density in lower case with blanks", baseWith(3, "density mfm , high"), "", 0},
        {"density with a rate first", baseWith(3, "DENSITY LOW,MFM"),
         "\n**ERROR** Line 3: Statement Syntax\n", 1},
        {"51 sectors", baseWith(4, "SECTORS 51,512"), "\n**ERROR** Line 4: Number out of range\n", 1},
        {"0 sectors", baseWith(4, "SECTORS 0,512"), "\n**ERROR** Line 4: Number out of range\n", 1},
        {"sector size 100", baseWith(4, "SECTORS 10,100"), "\n**ERROR** Line 4: Statement Syntax\n", 1},
        {"sector size 8192", baseWith(4, "SECTORS 9,8192"), "\n**ERROR** Line 4: Statement Syntax\n", 1},
        {"three sides", baseWith(2, "SIDES 3"), "\n**ERROR** Line 2: Number out of range\n", 1},
        {"decimal 32770 is a word", baseWith(11, "DSM 32770"),
         "\n**ERROR** Line 11: Statement Syntax\n", 1},
        {"hex without leading digit is a word", baseWith(11, "DSM FFH"),
         "\n**ERROR** Line 11: Statement Syntax\n", 1},
        {"hex above FFFF is a word", baseWith(11, "DSM 10000H"),
         "\n**ERROR** Line 11: Statement Syntax\n", 1},
        {"17 binary digits is a word", baseWith(11, "DSM 11111111111111111B"),
         "\n**ERROR** Line 11: Statement Syntax\n", 1},
        {"B followed by digits is a word", baseWith(8, "BSH 100B1"),
         "\n**ERROR** Line 8: Statement Syntax\n", 1},
        {"keyword as operand", baseWith(8, "BSH BLM"), "\n**ERROR** Line 8: Statement Syntax\n", 1},
        {"two SKEW statements", baseWithInserted(16, "SKEW 1\r\nSKEW 2"),
         " **ERROR** Line 17: \"SKEW\" seen more than once\n", 1},
        {"two BEGIN statements", baseWithInserted(2, "BEGIN TWO"),
         " **ERROR** Line 2: \"BEGIN\" seen more than once\n", 1},
        {"no AL1", baseWith(14, ""), "**ERROR** Line 15: \"AL1\" description missing\n", 1},
        {"no BEGIN", baseWith(1, ""), "**ERROR** Line 15: \"BEGIN\" description missing\n", 1},
        {"no OFS nor SOFS", baseWith(15, ""), "**ERROR** Line 15: \"OFS\" description missing\n", 1},
        {"no SIDE2 on two sides", baseWith(7, ""), "**ERROR** Line 15: \"SIDE2\" description missing\n", 1},
        {"skew equal to the sector count", baseWithInserted(16, "SKEW 9"),
         "**ERROR** Line 17: SKEW greater than sector count\n", 1},
        {"SIDE1 before SECTORS", baseWithInserted(4, "SIDE1 0 1"),
         "**ERROR** Line 4: SECTORS must precede SIDE1 specification\n", 1},
        {"SIDE2 before SECTORS", baseWithInserted(4, "SIDE2 0 1"),
         "**ERROR** Line 4: SECTORS must precede SIDE2 specification\n", 1},
        {"SIDE1 before SIDES", "SECTORS 1,128\r\nSIDE1 0 1\r\n",
         "**ERROR** Line 2: SIDES must precede SIDE1 specification\n", 1},
        {"SIDE2 before SIDES", "SECTORS 1,128\r\nSIDE2 0 1\r\n",
         "**ERROR** Line 2: SIDES must precede SIDE2 specification\n", 1},
        {"SIDE2 on one side", baseWith(2, "SIDES 1"),
         "**ERROR** Line 7: SIDE2 specified for single-sided media\n", 1},
        {"end of file inside a definition", baseWith(16, "NOTE no end"),
         "**ERROR** Line 16: Premature EOF\n", 1},
        {"stray word", baseWithInserted(5, "KAYPRO"), " **ERROR** Line 5: Syntax error\n", 1},
        {"stray number", baseWithInserted(5, "12"), " **ERROR** Line 5: Syntax error\n", 1},
        {"stray comma", baseWithInserted(5, ","), " **ERROR** Line 5: Syntax error\n", 1},
        {"operand word at statement start", baseWithInserted(5, "HIGH"),
         " **ERROR** Line 5: Syntax error\n", 1},
        {"semicolon line is reported and skipped", ";comment\r\n" + base,
         "*** ;comment\n***ERROR*** at ; in column 1\n", 0},
        {"bad character inside a line", baseWith(5, "CYLINDERS 40 ; forty"),
         "*** CYLINDERS 40 ; forty\n***ERROR*** at ; in column 14\n", 0},
        {"number as name", baseWith(1, "BEGIN 12 twelve"), "\n**ERROR** Line 1: Statement Syntax\n", 1},
        {"keyword as name", baseWith(1, "BEGIN SIDES x"), "\n**ERROR** Line 1: Statement Syntax\n", 1},
        {"bad ORDER", baseWithInserted(16, "ORDER FORWARD"),
         "\n**ERROR** Line 16: Statement Syntax\n", 1},
        {"LABEL without a word", baseWithInserted(16, "LABEL 12"),
         "\n**ERROR** Line 16: Statement Syntax\n", 1},
        {"NOTE as operand", baseWith(5, "CYLINDERS NOTE 40"),
         "\n**ERROR** Line 5: Statement Syntax\n", 1},
        {"operand missing at end of file", "SIDES", "\n**ERROR** Line 1: Statement Syntax\n", 1},
        {"blank and NOTE lines after END", base + "\r\n   \r\nNOTE the end\r\n\r\n", "", 0},
        {"Ctrl-Z ends the file", base + "\x1A" "garbage ; here\r\n", "", 0},
        {"Ctrl-Z right behind a number", baseWith(15, "OFS 1\x1A" "END"),
         "**ERROR** Line 15: Premature EOF\n", 1},
        {"Ctrl-Z inside a definition", baseWith(9, "\x1A"), "**ERROR** Line 9: Premature EOF\n", 1},
        {"NOTE longer than a line piece", baseWithInserted(5, longNote),
         " **ERROR** Line 6: Syntax error\n", 1},
        {"end of line after END is ignored", baseWith(16, "END of TST ; really"), "", 0},
        {"statements before BEGIN", "SIDES 2\r\n" + baseWith(2, ""), "", 0},
    };
    // Each case runs in its own child, so state left by one parse does not reach the next.
    expectParseResults(cases);
}

std::string misfit(const char* keyword) {
    return std::string("**ERROR** Line 16: \"") + keyword + "\" does not fit the other parameters\n";
}

// The base has 2 x 40 x 9 sectors of 512 bytes, 2 KB blocks, DSM 174 after
// one track: 711 sectors hold 177 blocks; two directory blocks hold 128 entries.
TEST(DefinitionsParser, NumbersThatContradictEachOther) {
    // 2 x 40 x 9 makes 720 sectors, and OFS 1 leaves 711. With 4 sectors a 2 KB block, that is 177
    // blocks numbered 0 to 176, so DSM 176 passes and DSM 177 fails. A block holds 64 directory
    // entries. AL0 0C0H marks two blocks, 128 entries, so DRM 128 (129 entries) fails. DSM 300
    // makes block numbers 16-bit, and with that EXM 1 no longer fits.
    const std::vector<ParseCase> cases = {
        {"BSH 2", baseWith(8, "BSH 2"), "\n**ERROR** Line 8: Number out of range\n", 1},
        {"BSH 8", baseWith(8, "BSH 8"), "\n**ERROR** Line 8: Number out of range\n", 1},
        {"BSH 32", baseWith(8, "BSH 32"), "\n**ERROR** Line 8: Number out of range\n", 1},
        {"BLM 6553 (low byte 99H)", baseWith(9, "BLM 6553"), misfit("BLM"), 1},
        {"BLM of a smaller block", baseWith(9, "BLM 7"), misfit("BLM"), 1},
        {"EXM + 1 not a power of two", baseWith(10, "EXM 2"), misfit("EXM"), 1},
        {"EXM larger than 2 KB blocks allow", baseWith(10, "EXM 3"), misfit("EXM"), 1},
        {"a smaller EXM is legal", baseWith(10, "EXM 0"), "", 0},
        {"EXM 1 with 16-bit block numbers", baseWith(11, "DSM 300"), misfit("EXM"), 1},
        {"the last block that fits", baseWith(11, "DSM 176"), "", 0},
        {"one block too many", baseWith(11, "DSM 177"), misfit("DSM"), 1},
        {"three reserved tracks leave too little", baseWith(15, "OFS 3"), misfit("DSM"), 1},
        {"offset past the diskette", baseWith(15, "SOFS 800"), misfit("DSM"), 1},
        {"no cylinders", baseWith(5, "CYLINDERS 0"), misfit("DSM"), 1},
        {"sector size not a power of two", baseWith(4, "SECTORS 9,384"), misfit("SECTORS"), 1},
        {"sector larger than a block", baseWith(4, "SECTORS 9,4096"), misfit("SECTORS"), 1},
        {"directory bits with a gap", baseWith(13, "AL0 0A0H"), misfit("AL0"), 1},
        {"no directory block", baseWith(13, "AL0 0"), misfit("AL0"), 1},
        {"AL1 bits before AL0 is full", baseWith(14, "AL1 1"), misfit("AL1"), 1},
        {"one block holds 64 entries", baseWith(13, "AL0 80H"), "", 0},
        {"129 entries in two blocks", baseWith(12, "DRM 128"), misfit("AL0"), 1},
        {"nine directory blocks", baseWith(14, "AL1 80H") , misfit("AL1"), 1},
    };
    // Any case that passes must produce no output at all, as the helper also checks stdout.
    expectParseResults(cases);
}

TEST(DefinitionsParser, OutOfMemoryAtSectors) {
    const std::string text = joinLines(baseLines);
    kvtest::ChildRun run = kvtest::runInChild({}, [&] {
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        callocFails = true;
        parseDefinitions();
    });
    EXPECT_EQ(run.err, "\n**ERROR** Line 4: Out of memory\n");
    EXPECT_EQ(run.status, 1);
}

TEST(DefinitionsParser, LineCounterRunsOnAcrossParses) {
    const std::string text = joinLines(baseLines);
    kvtest::ChildRun run = kvtest::runInChild({}, [&] {
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        parseDefinitions();
        std::string broken = "SIDES 3\r\n";
        readDefinitionsFromText(broken.data(), uint32_t(broken.size()));
        parseDefinitions();
    });
    EXPECT_EQ(run.err, "\n**ERROR** Line 17: Number out of range\n");
}

TEST(DefinitionsParser, LinePiecesOf78Bytes) {
    // 78 bytes make one piece; the CR LF behind them is a line of its own.
    std::string longBegin = "BEGIN LONG " + std::string(67, 'd');
    ASSERT_EQ(longBegin.size(), 78u);
    std::string text = baseWith(1, longBegin);
    kvtest::ChildRun run = parseInChild(text + "SIDES 3\r\n");
    EXPECT_EQ(run.err, "\n**ERROR** Line 18: Number out of range\n");

    // A bad character in the second piece is counted within that piece.
    std::string text2 = "NOTE " + std::string(73, 'n') + "  ;c\r\n";
    run = parseInChild(text2);
    EXPECT_EQ(run.err, "***   ;c\n***ERROR*** at ; in column 3\n");
    EXPECT_EQ(run.status, 0);
}

struct NumberCase {
    const char* operand;
    uint16_t value;
};

// Runs in the test process without a child, loading fresh text for each operand. A trailing B
// reads as binary and a trailing H as hex, in either case. Leading zeros are allowed. "1BH" is hex
// 1B, since the H suffix wins over the B.
TEST(DefinitionsParser, NumberReadings) {
    const std::vector<NumberCase> cases = {
        {"4", 4},         {"04", 4},          {"100B", 4},     {"100b", 4},
        {"4H", 4},        {"4h", 4},          {"0FFH", 255},   {"0ffh", 255},
        {"0FFFFH", 65535}, {"32769", 32769},  {"0032769", 32769},
        {"1111111111111111B", 65535},         {"0B", 0},       {"1BH", 0x1B},
        {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operand);
        // Read by the scanner: a definition would refuse most of these as a DSM.
        std::string text = std::string("DSM ") + c.operand;
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        // The keyword must come back as its own token before the operand, which the scanner reads
        // as the next token.
        ASSERT_EQ(nextToken(), tokenDSM);
        ASSERT_EQ(nextToken(), tokenNumber);
        // lastNumber holds the value of the most recent number token.
        EXPECT_EQ(lastNumber, c.value);
    }
}

TEST(DefinitionsParser, ScannerTokens) {
    // Keywords match in any case and come back upper-cased in lastWord. "0FFHX" splits into the
    // number 255 and the word X. "1A2B" and "40000" scan as words. A tab separates tokens like a
    // blank, and a comma ends the token before it.
    std::string text = "begin Sides 0FFHX 1A2B 40000 ,label\tcomplement eagle";
    readDefinitionsFromText(text.data(), uint32_t(text.size()));
    struct Expected {
        int token;
        const char* word;
        uint16_t number;
    };
    const std::vector<Expected> expected = {
        {tokenBegin, "BEGIN", 0}, {tokenSides, "SIDES", 0}, {tokenNumber, nullptr, 255},
        {tokenWord, "X", 0},      {tokenWord, "1A2B", 0},   {tokenWord, "40000", 0},
        {tokenComma, nullptr, 0}, {tokenLabel, "LABEL", 0}, {tokenComplement, "COMPLEMENT", 0},
        {tokenEagle, "EAGLE", 0}, {tokenEndOfInput, nullptr, 0},
    };
    for (const auto& e : expected) {
        int token = nextToken();
        ASSERT_EQ(token, e.token);
        // Only word and keyword tokens are checked against lastWord. Number, comma and
        // end-of-input tokens give no word to compare.
        if (e.word) {
            EXPECT_STREQ(lastWord, e.word);
        }
        // lastNumber is compared only after a number token, since other tokens leave it as it was.
        if (token == tokenNumber) {
            EXPECT_EQ(lastNumber, e.number);
        }
    }
}

}  // namespace
