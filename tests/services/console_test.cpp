/*
 * Tests console input. decodeKey turns terminal byte sequences into PC ASCII and scan pairs, and
 * it holds back unfinished sequences unless input has ended. Child-process tests feed scripted
 * standard input to the DOS key and line readers, to INT 16h and to handle 0. They show that all
 * these share one stream, that end of input and Ctrl-C end the program with fixed statuses and
 * messages, and that an end-of-input action can take over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "child.h"
#include "keyboard.h"
#include "machine.h"
#include "pc_hardware.h"
#include "services.h"
#include "terminal.h"

namespace {

TEST(KeyDecoding, TerminalSequencesBecomePcKeys) {
    struct Case {
        const char* bytes;
        uint8_t ascii, scan;
        size_t used;
    };
    // Each case gives the bytes, the expected ASCII and scan code, and the byte count consumed.
    // Cursor and function keys arrive as Escape sequences with ASCII 0, \r\n is taken whole as one
    // Enter, DEL becomes Backspace, Escape before x uses only its own byte, and the last two-byte
    // sequence becomes the single byte 82h with no scan code.
    const Case cases[] = {
        {"\x1b[A", 0, 0x48, 3},     {"\x1b[B", 0, 0x50, 3},    {"\x1b[C", 0, 0x4D, 3},
        {"\x1b[D", 0, 0x4B, 3},     {"\x1bOA", 0, 0x48, 3},    {"\x1b[1;5A", 0, 0x48, 6},
        {"\x1b[5~", 0, 0x49, 4},    {"\x1b[6~", 0, 0x51, 4},   {"\x1b[H", 0, 0x47, 3},
        {"\x1b[F", 0, 0x4F, 3},     {"\x1b[1~", 0, 0x47, 4},   {"\x1b[4~", 0, 0x4F, 4},
        {"\x1bOH", 0, 0x47, 3},     {"\x1bOF", 0, 0x4F, 3},    {"\x1b[2~", 0, 0x52, 4},
        {"\x1b[3~", 0, 0x53, 4},    {"\x1bOP", 0, 0x3B, 3},    {"\x1bOS", 0, 0x3E, 3},
        {"\x1b[11~", 0, 0x3B, 5},   {"\x1b[15~", 0, 0x3F, 5},  {"\x1b[17~", 0, 0x40, 5},
        {"\x1b[21~", 0, 0x44, 5},   {"\x1b[[A", 0, 0x3B, 4},   {"\x1b[[E", 0, 0x3F, 4},
        {"\r", 0x0D, 0x1C, 1},      {"\r\n", 0x0D, 0x1C, 2},   {"\n", 0x0D, 0x1C, 1},
        {"\x7f", 0x08, 0x0E, 1},    {"\t", 0x09, 0x0F, 1},     {"\x1bx", 0x1B, 0x01, 1},
        {"y", 'y', 0x15, 1},        {"Y", 'Y', 0x15, 1},       {"?", '?', 0x35, 1},
        {" ", ' ', 0x39, 1},        {"\x01", 0x01, 0x1E, 1},   {"\xc3\xa9", 0x82, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        pc::Key key;
        // false tells the decoder more bytes may follow.
        size_t used = pc::decodeKey(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes),
                                    false, &key);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(key.ascii, c.ascii);
        EXPECT_EQ(key.scan, c.scan);
        EXPECT_FALSE(key.ctrlBreak);
    }
}

TEST(KeyDecoding, UnfinishedSequencesWaitUnlessInputEnded) {
    const char* partial[] = {"\x1b", "\x1b[", "\x1b[1", "\x1bO", "\x1b[[", "\xc3"};
    for (const char* bytes : partial) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        pc::Key key;
        auto* b = reinterpret_cast<const uint8_t*>(bytes);
        // A result of 0 means wait for more bytes before deciding.
        EXPECT_EQ(pc::decodeKey(b, std::strlen(bytes), false, &key), 0u);
        // With no more to come, an Escape is just the Escape key.
        size_t used = pc::decodeKey(b, std::strlen(bytes), true, &key);
        EXPECT_GE(used, 1u);
        // Only Escape prefixes are held to one byte; the lone lead byte need only consume
        // something.
        if (bytes[0] == '\x1b') {
            EXPECT_EQ(used, 1u);
            EXPECT_EQ(key.ascii, 0x1B);
        }
    }
    pc::Key key;
    const uint8_t ctrlC[] = {0x03};
    // Ctrl-C decodes at once with the break flag set, even when more input may follow.
    ASSERT_EQ(pc::decodeKey(ctrlC, 1, false, &key), 1u);
    EXPECT_TRUE(key.ctrlBreak);
}

// The keys a child reads, written as text: "a" for ASCII, "<48>" for an
// extended key's scan code.
std::string keysOf(int count) {
    std::string seen;
    for (int i = 0; i < count; ++i) {
        uint8_t c = dosReadKey();
        // An extended key takes two reads: a zero, then its scan code.
        if (c == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", dosReadKey());
            seen += code;
        } else {
            seen += char(c);
        }
    }
    return seen;
}

TEST(ScriptedKeys, AreTypedOnlyWhenAwaited) {
    // Script: a, b, the Up-arrow sequence, then c.
    kvtest::ProgramRun r = runChild("ab\x1b[Ac", {}, [] {
        // Type-ahead is discarded the way the programs do it; scripted keys
        // never wait, so none is lost.
        while (dosKeyWaiting()) dosReadKey();
        std::string first = keysOf(1);
        while (dosKeyWaiting()) dosReadKey();
        outPrintf("%s%s", first.c_str(), keysOf(3).c_str());
    });
    EXPECT_EQ(r.status, 0);
    // Up arrow shows as scan 48h.
    EXPECT_EQ(r.out, "ab<48>c");
}

TEST(ScriptedKeys, LinesAndKeysShareOneReader) {
    kvtest::ProgramRun r = runChild("KP2\r\n?\nxyz\nlast", {}, [] {
        char line[3];
        // A buffer of 3 keeps two characters and the terminator, so KP is kept and the rest of the
        // line with its \r\n is dropped.
        readInputLine(line, sizeof line);  // longer than the buffer: the rest is dropped
        outPrintf("[%s]", line);
        char c = char(dosReadKey());
        outPrintf("[%c]", c);
        // The newline after ? is read as a key and comes back as Enter, 0Dh.
        uint8_t enter = dosReadKey();
        outPrintf("[%02X]", enter);
        char rest[16];
        while (readInputLine(rest, sizeof rest)) outPrintf("[%s]", rest);
        outPrintf("[end]");
    });
    EXPECT_EQ(r.status, 0);
    // The last line has no newline but is still returned before readInputLine reports the end.
    EXPECT_EQ(r.out, "[KP][?][0D][xyz][last][end]");
}

TEST(ScriptedKeys, EndOfInputWhileWaitingEndsTheProgram) {
    kvtest::ProgramRun plain = runChild("x", {}, [] {
        dosReadKey();
        // The second read finds input ended, so the child exits with status 1 and a message on
        // standard error.
        dosReadKey();
        outPrintf("not reached");
    });
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "Standard input ended while a key was awaited\n");

    kvtest::ProgramRun bios = runChild("", {}, [] {
        Registers regs;
        pc::resetCore();
        // Same ending through the INT 16h BIOS handler, installed after resetCore.
        setVector(0x16, handlerVector(pc::biosKeyboard));
        callInterrupt(0x16, regs);
    });
    EXPECT_EQ(bios.status, 1);

    kvtest::ProgramRun own = runChild("", {}, [] {
        // A set action runs in place of the default ending; here it exits with its own status.
        setEndOfInputAction([] {
            errPrintf("Aborted\n");
            pcExit(128);
        });
        dosReadKey();
    });
    EXPECT_EQ(own.status, 128);
    EXPECT_EQ(own.err, "Aborted\n");

    // An action that returns does not bring the wait back.
    kvtest::ProgramRun returning = runChild("", {}, [] {
        setEndOfInputAction([] { errPrintf("noted\n"); });
        for (;;) dosReadKey();
    });
    EXPECT_EQ(returning.status, 1);
    EXPECT_EQ(returning.err, "noted\nStandard input ended while a key was awaited\n");
}

TEST(ScriptedKeys, CtrlCAtTheConsoleEndsTheProgram) {
    // Ctrl-C (03h) while a key is awaited prints ^C on standard error and exits with 130, so z is
    // never read.
    kvtest::ProgramRun r = runChild("a\x03z", {}, [] {
        outPrintf("%c", dosReadKey());
        dosReadKey();
        outPrintf("not reached");
    });
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(r.err, "^C\n");
}

TEST(ScriptedKeys, BiosKeyboardWordsAndTheBreakFlag) {
    // Script: Down arrow, q, Ctrl-C.
    kvtest::ProgramRun r = runChild("\x1b[Bq\x03", {}, [] {
        pc::resetCore();
        setVector(0x16, handlerVector(pc::biosKeyboard));
        for (int i = 0; i < 3; ++i) {
            Registers status;
            // AH 01h asks whether a key waits; a clear zero flag means one does.
            status.ax = 0x0100;
            callInterrupt(0x16, status);
            Registers read;
            // AX 0 means AH 00h, read a key: AH returns the scan code and AL the ASCII.
            callInterrupt(0x16, read);
            outPrintf("%s%04X/%02X ", status.zero() ? "" : "waiting!", read.ax,
                      peekByte(0, hw::bda::breakFlag));
        }
    });
    EXPECT_EQ(r.status, 0);
    // Down gives 5000h and q gives 1071h; Ctrl-C gives a zero word and sets the data area's break
    // flag to 80h.
    EXPECT_EQ(r.out, "5000/00 1071/00 0000/80 ");
}

TEST(ScriptedKeys, StandardInputThroughHandleZero) {
    kvtest::ProgramRun r = runChild("one\ntwo", {}, [] {
        char buffer[16];
        uint16_t done;
        // Each read through handle 0 stops after a newline, so the first gives one with its
        // newline despite the 16-byte buffer; a read of zero bytes ends the loop.
        while (dosRead(0, buffer, sizeof buffer, &done) == 0 && done > 0)
            outPrintf("<%.*s>", int(done), buffer);
    });
    EXPECT_EQ(r.out, "<one\n><two>");
}

}  // namespace
