// The installer's screen layer: message fields and markup, cells, screens,
// keys, the yes/no reader and the line editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvsetup.h"
#include "kvsetup_child.h"

namespace {

using kvsetup::MessageArg;
using kvtest::screenRow;

// Every test starts from kvtest::bareMachine: a blank screen with INT 16h served by the fake
// keyboard. The fake keyboard's key queue is global and is not emptied here, so each test should
// use up the keys it types.
class ScreenLayer : public ::testing::Test {
protected:
    void SetUp() override { kvtest::bareMachine(); }
    // screenRow drops the colour byte of each cell, so attributes are checked here one cell at a
    // time.
    static uint8_t attribute(int row, int column) { return pc::screenCell(row, column).attribute; }
};

// shown is row 0 after printing, with trailing blanks trimmed by screenRow. That is why "ends in
// %" is expected as "ends in".
struct FieldCase {
    const char* format;
    std::vector<MessageArg> args;
    const char* shown;
};

// Worked %D cases: it takes a low word and then a high word, so {54919, 18} gives 18 * 65536 +
// 54919 = 1234567. A width smaller than the number keeps the last digits, so %2d of 123 shows
// "23". %c of 0x14B keeps the low byte 0x4B, which is 'K'. %n uses up an argument and prints
// nothing.
TEST_F(ScreenLayer, MessageFields) {
    const FieldCase cases[] = {
        {"%5d|", {123}, "  123|"},
        {"%05d|", {123}, "00123|"},
        {"%2d|", {123}, "23|"},
        {"%d", {65535}, "65535"},
        {"%d", {0}, "0"},
        {"%x", {48879}, "beef"},
        {"%04x", {0x1F}, "001f"},
        {"%D", {54919, 18}, "1234567"},
        {"%9D|", {54919, 18}, "  1234567|"},
        {"%D", {10000 % 65536, 1}, "75536"},        // 65536 + 10000: quotient 7
        {"%D", {0, 1}, "65536"},
        {"%D", {42, 0}, "42"},                      // a high word of 0 is %d
        {"%6D|", {42, 0}, "    42|"},
        {"%c%c", {'O', 0x14B}, "OK"},              // the low byte only
        {"100%%", {}, "100%"},
        {"%s and %s", {"ab", "cd"}, "ab and cd"},
        {"%9s|", {"ab"}, "ab|"},                     // no width for texts
        {"%n%d", {9, 42}, "42"},
        {"a%qb", {}, "ab"},                          // an unknown conversion prints nothing
        {"ends in %", {}, "ends in"},
        {"ends in %05", {7}, "ends in"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.format);
        // Each format is printed from row 0, column 0 of a fresh screen, so the text of earlier
        // cases cannot remain in the row.
        pc::screenReset();
        kvsetup::printMessageList(c.format, kvsetup::MessageArgs(c.args.data(), c.args.size()));
        EXPECT_EQ(screenRow(0), c.shown);
    }
}

// %a takes its attribute from the argument list and applies it to the text that follows. Here AB
// gets 14, C gets 10, and the next call's "D    7" goes back to 7, ending at column 8.
TEST_F(ScreenLayer, AttributeMarkupLastsOneCall) {
    kvsetup::printMessage("%aAB%aC", 14, 10);
    kvsetup::printMessage("D%5d", 7);
    EXPECT_EQ(screenRow(0), "ABCD    7");
    EXPECT_EQ(attribute(0, 0), 14);
    EXPECT_EQ(attribute(0, 1), 14);
    EXPECT_EQ(attribute(0, 2), 10);
    EXPECT_EQ(attribute(0, 3), 7);  // a new call starts in 7
    EXPECT_EQ(attribute(0, 8), 7);
}

// %e blanks from the cursor to the end of the row without moving the cursor, so X still lands at
// column 4. The blanks use 7 even though %a has just set 0x1E.
TEST_F(ScreenLayer, ClearToEndOfLineKeepsTheCursor) {
    kvsetup::printMessage("0123456789");
    kvsetup::setCursor(0, 4);
    kvsetup::printMessage("%a%eX", 0x1E);
    EXPECT_EQ(screenRow(0), "0123X");
    EXPECT_EQ(attribute(0, 4), 0x1E);
    EXPECT_EQ(attribute(0, 5), 7);  // %e always blanks in 7
}

// 82 characters printed from column 0 do not wrap. Each character past column 79 overwrites column
// 79, so only the final Z shows there and row 3 stays empty.
TEST_F(ScreenLayer, LongLinesStayOnTheirRowAndNewLineIsCrLf) {
    kvsetup::setCursor(2, 0);
    kvsetup::printMessage("%s", std::string(79, '.').append("XYZ").c_str());
    EXPECT_EQ(screenRow(2), std::string(79, '.') + "Z");
    EXPECT_EQ(screenRow(3), "");
    kvsetup::setCursor(5, 10);
    // "\n" moves down a row and also back to column 0, so "cd" starts at column 0 of row 6 even
    // though "ab" started at column 10.
    kvsetup::printMessage("ab\ncd");
    EXPECT_EQ(screenRow(5), std::string(10, ' ') + "ab");
    EXPECT_EQ(screenRow(6), "cd");  // CR: back to column 0
}

// From column 3, the tab fills columns 3 to 7 with the given attribute and leaves the cursor at 8.
// From column 75 the next multiple of 8 would be 80, beyond the row, so the cursor stops at 79 and
// only columns 75 to 78 are filled.
TEST_F(ScreenLayer, TabFillsToTheNextEighthColumn) {
    kvsetup::setCursor(0, 3);
    kvsetup::putCell('\t', 0x70);
    EXPECT_EQ(pc::cursorColumn(), 8);
    EXPECT_EQ(attribute(0, 3), 0x70);
    EXPECT_EQ(attribute(0, 7), 0x70);
    EXPECT_EQ(attribute(0, 8), 7);
    kvsetup::setCursor(0, 75);
    kvsetup::putCell('\t', 0x70);
    EXPECT_EQ(pc::cursorColumn(), 79);
    EXPECT_EQ(attribute(0, 79), 7);  // only up to the target
}

// The argument "Q:" fills a field in the text of row 6, and attribute 15 colours the body lines.
// Afterwards the cursor rests at the start of the row below the text.
TEST_F(ScreenLayer, ScreensRepeatTheirArgumentsOnEveryLine) {
    kvsetup::showScreen(kvsetup::screenDestination, 15, "Q:");
    EXPECT_EQ(screenRow(0), "What disk drive will the installed KORVAL reside on?");
    EXPECT_EQ(screenRow(5), "Enter the name of the destination drive for this installation,");
    EXPECT_EQ(attribute(5, 0), 15);
    EXPECT_EQ(screenRow(6), "follwed by a colon, or press ENTER if the destination is drive Q:");
    EXPECT_EQ(pc::cursorRow(), 7);
    EXPECT_EQ(pc::cursorColumn(), 0);

    pc::screenReset();
    kvsetup::showScreen(16, 15, 7);
    kvsetup::showScreen(15, 15, 7);  // a number with no lines
    // A blank screen's text is nothing but line breaks, so finding no other character proves that
    // neither screen number drew anything.
    EXPECT_EQ(pc::screenText().find_first_not_of('\n'), std::string::npos);
}

// Extended keys come back as scan code plus 128: F1 0x3B (59) gives 187 and Left 0x4B (75) gives
// 203. Ctrl-Break gives -1, and reading goes on normally after it.
TEST_F(ScreenLayer, ReadKeyValues) {
    kvtest::typeKeys("a");
    kvtest::typeExtended(0x3B);  // F1
    kvtest::typeExtended(0x4B);  // Left
    kvtest::typeBreak();
    kvtest::typeExtended(0x3B);
    EXPECT_EQ(kvsetup::readKey(), 'a');
    EXPECT_EQ(kvsetup::readKey(), 187);
    EXPECT_EQ(kvsetup::readKey(), 203);
    EXPECT_EQ(kvsetup::readKey(), -1);
    EXPECT_EQ(peekByte(0, hw::bda::breakFlag) & hw::bda::breakPressed, 0);  // the break flag is taken
    EXPECT_EQ(kvsetup::readKey(), 187);
}

// With waiting set to 2, INT 16h function 1 reports n and N as already typed. askYesNo throws them
// away, ignores q, and answers 1 on y. In the second round x and Enter are ignored until N gives
// 0.
TEST_F(ScreenLayer, AskYesNoDiscardsTypeAheadAndWaitsForAnAnswer) {
    kvtest::typeKeys("nNqy", 2);  // n and N were waiting before the question
    EXPECT_EQ(kvsetup::askYesNo(), 1);
    EXPECT_TRUE(kvtest::fakeKeyboard.keys.empty());
    kvtest::typeKeys("x\rN");
    EXPECT_EQ(kvsetup::askYesNo(), 0);
    EXPECT_EQ(screenRow(0), "");  // nothing echoed
}

// capacity is passed to readLine; result is its return value, the length of the text that was
// kept.
struct LineCase {
    const char* what;
    std::string keys;
    int capacity;
    int result;
    const char* text;
};

// Escape empties the line and editing continues. Control keys other than Backspace, Escape and
// Enter are dropped. Once capacity characters are held, more keys are refused, so "abcdef" with
// capacity 4 keeps "abcd".
TEST_F(ScreenLayer, LineEditing) {
    const std::string esc = "\x1b", bs = "\b";
    const LineCase cases[] = {
        {"plain", "abc\r", 31, 3, "abc"},
        {"empty", "\r", 31, 0, ""},
        {"backspace", "abc" + bs + "d\r", 31, 3, "abd"},
        {"backspace on empty", bs + bs + "x\r", 31, 1, "x"},
        {"escape clears and goes on", "abc" + esc + "de\r", 31, 2, "de"},
        {"escape on empty", esc + "z\r", 31, 1, "z"},
        {"control keys ignored", std::string("a\x01\tb\r"), 31, 2, "ab"},
        {"full line", "abcdef\r", 4, 4, "abcd"},
        {"full line then backspace", "abcde" + bs + "x\r", 4, 4, "abcx"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        pc::screenReset();
        kvtest::typeKeys(c.keys);
        // 40 bytes is more than the largest capacity used (31) plus the terminator.
        char buffer[40];
        EXPECT_EQ(kvsetup::readLine(buffer, c.capacity, true), c.result);
        EXPECT_STREQ(buffer, c.text);
        // screenRow trims trailing blanks, so the row equals the text only if the cursor block
        // drawn while editing has been erased.
        EXPECT_EQ(screenRow(0), c.text);  // the block is gone after Enter
        EXPECT_TRUE(kvtest::fakeKeyboard.keys.empty());
    }
}

// With false as the last argument, Left removes b, and F1 is stored as character 187, giving a
// two-character line that ends with the cursor at column 2.
TEST_F(ScreenLayer, LineEditorCursorBlockAndKeys) {
    kvtest::typeKeys("ab");
    kvtest::typeExtended(0x4B);  // Left deletes
    kvtest::typeExtended(0x3B);  // F1 arrives as character 187
    kvtest::typeKeys("\r");
    char buffer[32];
    EXPECT_EQ(kvsetup::readLine(buffer, 31, false), 2);
    EXPECT_EQ(uint8_t(buffer[1]), 187);
    EXPECT_EQ(pc::cursorColumn(), 2);

    pc::screenReset();
    kvtest::typeKeys("ab");
    kvtest::typeBreak();
    // Ctrl-Break returns -1 and leaves the buffer empty, even though "ab" had been typed.
    EXPECT_EQ(kvsetup::readLine(buffer, 31, true), -1);
    EXPECT_STREQ(buffer, "");
    // The block stays where Ctrl-Break met it.
    EXPECT_EQ(pc::screenCell(0, 2).character, 0xDB);
    EXPECT_EQ(pc::screenCell(0, 2).attribute, 0x87);
}

// capacity counts characters without the terminator: 31 k's fill a 32-byte buffer, and the 32nd k
// is refused before Enter.
TEST_F(ScreenLayer, LineOfCapacity31RefusesThe32ndKey) {
    kvtest::typeKeys(std::string(32, 'k') + "\r");
    char buffer[32];
    EXPECT_EQ(kvsetup::readLine(buffer, 31, true), 31);
    EXPECT_EQ(std::string(buffer), std::string(31, 'k'));
    EXPECT_EQ(screenRow(0), std::string(31, 'k'));
}

// Both readings take DX from INT 1Ah. The uint16_t cast keeps the difference right if the low word
// wraps, for example 12 - 65530 gives 18.
TEST_F(ScreenLayer, WaitTicksLetsTheClockRun) {
    Registers before;
    callInterrupt(0x1A, before);
    kvsetup::waitTicks(18);
    Registers after;
    callInterrupt(0x1A, after);
    EXPECT_GE(uint16_t(after.dx - before.dx), 18);
}

// Five figures sit in 10-column bands starting at column 15 + 10f, in rows 0 to 15. Every
// non-blank cell in band f must carry attribute 10 + f, so band 2 (columns 35 to 44) uses 12.
TEST_F(ScreenLayer, TitleDrawsLogoAndText) {
    kvsetup::setCursor(3, 3);
    kvsetup::printMessage("old");
    kvsetup::showTitle();
    EXPECT_EQ(screenRow(3), "");  // blanked
    const uint8_t attributes[] = {10, 11, 12, 13, 14};
    for (int f = 0; f < 5; ++f) {
        bool drawn = false;
        for (int row = 0; row <= 15; ++row)
            for (int column = 15 + 10 * f; column < 25 + 10 * f; ++column)
                if (pc::screenCell(row, column).character != ' ') {
                    drawn = true;
                    EXPECT_EQ(pc::screenCell(row, column).attribute, attributes[f]);
                }
        EXPECT_TRUE(drawn) << "figure " << f;
    }
    // Rows 20 to 22 hold the title text in attribute 15; row 20 has "CP/M" starting at column 28.
    for (int row : {20, 21, 22}) {
        EXPECT_NE(screenRow(row), "");
        EXPECT_EQ(pc::screenCell(row, 32).attribute, 15);
    }
    EXPECT_EQ(screenRow(20, 28).substr(0, 4), "CP/M");
}

}  // namespace
