#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "fixture.h"
#include "machine.h"
#include "screen.h"
#include "services.h"

namespace {

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        pc::resetCore();
        pc::installBiosServices();
        pc::screenReset();
    }
    static void video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Registers regs;
        regs.ax = ax;
        regs.bx = bx;
        regs.cx = cx;
        regs.dx = dx;
        callInterrupt(0x10, regs);
    }
    static void at(int row, int column) { video(0x0200, 0, 0, uint16_t(row << 8 | column)); }
    static void type(const std::string& text) {
        for (char c : text) video(uint16_t(0x0E00 | uint8_t(c)));
    }
    // The characters of a row from a column on, trailing blanks dropped.
    static std::string row(int r, int from = 0, int to = pc::screenColumns - 1) {
        std::string s;
        for (int c = from; c <= to; ++c) s += char(pc::screenCell(r, c).character);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    static uint8_t attribute(int r, int c) { return pc::screenCell(r, c).attribute; }
};

TEST_F(Screen, WriteCharacterAndAttributeAtTheCursor) {
    at(3, 78);
    video(0x0941, 0x001E, 4);  // four 'A' in yellow on blue: on into the next row
    EXPECT_EQ(row(3, 78), "AA");
    EXPECT_EQ(row(4), "AA");
    EXPECT_EQ(attribute(4, 1), 0x1E);
    EXPECT_EQ(attribute(4, 2), 0x07);
    EXPECT_EQ(pc::cursorRow(), 3);  // the cursor stays
    EXPECT_EQ(pc::cursorColumn(), 78);
    video(0x0A42, 0, 1);  // character only: the attribute stays
    EXPECT_EQ(row(3, 78, 78), "B");
    EXPECT_EQ(attribute(3, 78), 0x1E);
    at(24, 79);
    video(0x0943, 0x0007, 5);  // stops at the end of the screen
    EXPECT_EQ(row(24, 79), "C");
    Registers read;
    read.ax = 0x0300;
    callInterrupt(0x10, read);
    EXPECT_EQ(read.dx, 24 << 8 | 79);
    at(30, 99);  // clamped to the screen
    EXPECT_EQ(pc::cursorRow(), 24);
    EXPECT_EQ(pc::cursorColumn(), 79);
}

TEST_F(Screen, ScrollAndClearWindows) {
    for (int r = 0; r < 5; ++r) {
        at(r, 0);
        type(std::string(1, char('0' + r)) + "123456789");
    }
    // Rows 1-3, columns 2-5 up by one: only the window moves.
    video(0x0601, 0x7000, 0x0102, 0x0305);
    EXPECT_EQ(row(0), "0123456789");
    EXPECT_EQ(row(1), "1123456789");
    EXPECT_EQ(row(2), "2123456789");
    EXPECT_EQ(row(3), "31    6789");
    EXPECT_EQ(attribute(3, 2), 0x70);
    EXPECT_EQ(attribute(3, 6), 0x07);
    // Down by two in the same window.
    video(0x0702, 0x0700, 0x0102, 0x0305);
    EXPECT_EQ(row(1), "11    6789");
    EXPECT_EQ(row(3), "3123456789");
    // A line count of 0, or more than the window holds, blanks it all.
    video(0x0600, 0x1F00, 0x0000, 0x184F);
    for (int r = 0; r < pc::screenRows; ++r) EXPECT_EQ(row(r), "");
    EXPECT_EQ(attribute(24, 79), 0x1F);
    type("x");
    video(0x0663, 0x0700, 0x0000, 0x184F);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(attribute(0, 0), 0x07);
}

TEST_F(Screen, TeletypeWrapsScrollsAndActsOnControls) {
    at(0, 78);
    type("abc");  // wraps into the next row
    EXPECT_EQ(row(0, 78), "ab");
    EXPECT_EQ(row(1), "c");
    type("\b\bX");  // Backspace stops at column 0
    EXPECT_EQ(row(1), "X");
    type("\r\nline\a");  // the bell writes nothing
    EXPECT_EQ(row(2), "line");
    EXPECT_EQ(pc::cursorColumn(), 4);

    at(24, 0);
    type("bottom\r\n");  // a line feed on the last row scrolls
    EXPECT_EQ(row(23), "bottom");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(row(1), "line");
    EXPECT_EQ(pc::cursorRow(), 24);
    at(24, 79);
    type("!z");
    EXPECT_EQ(row(23, 79), "!");
    EXPECT_EQ(row(24), "z");
}

TEST_F(Screen, StreamTextLandsAtTheCursor) {
    at(5, 10);
    errPrintf("ab\ncd\te");
    EXPECT_EQ(row(5), std::string(10, ' ') + "ab");
    EXPECT_EQ(row(6), "cd      e");
    EXPECT_EQ(pc::cursorRow(), 6);
    EXPECT_EQ(pc::cursorColumn(), 9);
}

TEST_F(Screen, TextOfTheScreenShowsCodePage437Glyphs) {
    at(0, 0);
    video(0x0910, 0x000F, 1);
    at(0, 2);
    type("\xc4\xd9 \xb0");
    at(24, 0);
    type("end");
    std::string expected = "\u25BA \u2500\u2518 \u2591\n" + std::string(23, '\n') + "end\n";
    EXPECT_EQ(pc::screenText(), expected);
}

class ScreenFile : public ScratchFolder {};

TEST_F(ScreenFile, WrittenAtExitOnEveryNormalPath) {
    struct Case {
        int status;
        void (*body)();
        std::string screen;
    };
    const std::string drawn = "KORVAL\n  on the PC\n" + std::string(22, '\n') + "Z\n";
    const Case cases[] = {
        {0, [] {}, drawn},
        {3, [] { pcExit(3); }, drawn},
        // End of input: its message lands on the screen too, and scrolls it.
        {1, [] { dosReadKey(); },
         "  on the PC\n" + std::string(22, '\n') + "ZStandard input ended while a key was awaited\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::filesystem::remove(path("screen.txt"));
        kvtest::ProgramRun r = runChild("", {{"KVPC_SCREEN", path("screen.txt")}}, [&c] {
            pcStart(0, nullptr);
            outPrintf("KORVAL\n  on the PC");
            Registers regs;
            regs.ax = 0x0200;
            regs.dx = 0x1800;
            callInterrupt(0x10, regs);
            regs.ax = 0x0E5A;
            callInterrupt(0x10, regs);
            c.body();
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "KORVAL\n  on the PC");
        EXPECT_EQ(readFile("screen.txt"), c.screen);
    }
}

}  // namespace
