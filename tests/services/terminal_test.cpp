// The program on a real pseudo-terminal: raw mode while it runs, the
// terminal's modes back after every kind of exit, keys, and the mirror.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "machine.h"
#include "pc_hardware.h"

namespace {

// Result of one pseudo-terminal run. wasRaw is the terminal's state when act was called. restored
// holds only if the local, input and output mode flags after the run equal those before it.
struct PtyRun {
    int status = -1;  // exit status; -1 when a signal ended the run
    int signal = 0;   // that signal
    std::string output;
    bool wasRaw = false;
    bool restored = false;
};

// Counts as raw only when canonical input, echo and signal keys are all off. Any one of them still
// set means not raw.
bool isRaw(int terminal) {
    termios now{};
    tcgetattr(terminal, &now);
    return !(now.c_lflag & (ICANON | ECHO | ISIG));
}

// Runs body on a new pseudo-terminal; once the program has the terminal in
// raw mode (or has not after 5 s), act(master, pid) plays the user.
PtyRun runOnPty(const std::function<void()>& body, const std::function<void(int, pid_t)>& act) {
    PtyRun run;
    kvtest::PseudoTerminal terminal;
    // Without a terminal the run stays at its defaults (status -1, wasRaw false), so every
    // expectation on it fails.
    if (!terminal.ready()) return run;
    // The modes are read before the child exists, so the comparison after the run checks that the
    // program put back what it found.
    termios before{};
    tcgetattr(terminal.slave, &before);
    kvtest::ProgramOptions options;
    options.session = &terminal;
    options.unset = {"KVPC_SCREEN", "KVPC_DRIVES", "KVPC_CURRENT", "KVPC_MACHINE"};
    const auto started = std::chrono::steady_clock::now();
    bool acted = false;
    // runChild calls watch whenever output comes and after each 10 ms of quiet. acted makes act
    // run only once, and it also freezes wasRaw at its value from that call.
    options.watch = [&](pid_t pid, const kvtest::ProgramRun&) {
        if (acted) return;
        run.wasRaw = isRaw(terminal.slave);
        // The 5 s limit makes act run even if the program never switches to raw mode; wasRaw then
        // shows the failure.
        if (run.wasRaw || std::chrono::steady_clock::now() - started > std::chrono::seconds(5)) {
            acted = true;
            act(terminal.master, pid);
        }
    };
    kvtest::ProgramRun ended = kvtest::runChild(options, body);
    run.status = ended.status;
    run.signal = ended.signal;
    run.output = ended.out;
    termios after{};
    tcgetattr(terminal.slave, &after);
    run.restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                   after.c_oflag == before.c_oflag;
    return run;
}

// Echoes each key's code as two hex digits until 'q' arrives. An extended key arrives as 00 and
// then its scan code.
void waitForKeys() {
    pcStart(0, nullptr);
    outPrintf("ready\n");
    for (;;) {
        uint8_t c = dosReadKey();
        outPrintf("[%02X]", c);
        if (c == 'q') break;
    }
}

// A failed write is ignored and a short write is not retried; the keys here are only a few bytes.
void type(int master, const char* keys) {
    if (write(master, keys, std::strlen(keys)) < 0) return;
}

TEST(Terminal, RestoredAfterNormalExitAndInterrupts) {
    struct Case {
        const char* what;
        std::function<void(int, pid_t)> act;
        int status;
        int signal;
        const char* keys;  // what the program read, when it got that far
    };
    // Up arrow reads as [00][48] and Page Down as [00][51]; 'a', Enter and 'q' read as 61, 0D and
    // 71. Ctrl-C ends the run with status 130 (128 + 2). A signal leaves no key text after
    // "ready".
    const Case cases[] = {
        {"keys then a normal exit", [](int m, pid_t) { type(m, "\x1b[A\x1b[6~" "a\rq"); }, 0, 0,
         "[00][48][00][51][61][0D][71]"},
        // The 'y' is read; printing it meets the Ctrl-C typed after it.
        {"Ctrl-C at the console", [](int m, pid_t) { type(m, "y\x03"); }, 130, 0, "^C"},
        {"terminated", [](int, pid_t pid) { kill(pid, SIGTERM); }, -1, SIGTERM, ""},
        {"interrupted", [](int, pid_t pid) { kill(pid, SIGINT); }, -1, SIGINT, ""},
        {"hung up", [](int, pid_t pid) { kill(pid, SIGHUP); }, -1, SIGHUP, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun run = runOnPty(waitForKeys, c.act);
        EXPECT_TRUE(run.wasRaw);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_TRUE(run.restored);
        // The keys must follow "ready\r\n" directly, which is how the line appears on the
        // terminal.
        EXPECT_NE(run.output.find(std::string("ready\r\n") + c.keys), std::string::npos) << run.output;
    }
}

// The program never reads input, so Ctrl-C has to stop it while it is only writing.
TEST(Terminal, CtrlCStopsAProgramThatPrints) {
    PtyRun run = runOnPty(
        [] {
            pcStart(0, nullptr);
            outPrintf("ready\n");
            for (;;) outPrintf(".");
        },
        [](int m, pid_t) { type(m, "\x03"); });
    EXPECT_EQ(run.status, 130);
    EXPECT_TRUE(run.restored);
    EXPECT_NE(run.output.find("^C"), std::string::npos);
}

// With the terminal's interrupt key set to Ctrl-X, that key sets the break flag (80) and the first
// INT 16h call returns 0000. The Ctrl-C that follows is read as an ordinary key (2E03), and the
// run ends with status 0.
TEST(Terminal, TheTerminalsOwnInterruptKeyIsCtrlBreak) {
    PtyRun run = runOnPty(
        [] {
            termios modes;
            tcgetattr(0, &modes);
            modes.c_cc[VINTR] = 0x18;  // Ctrl-X, as after stty intr ^X
            tcsetattr(0, TCSANOW, &modes);
            pc::resetCore();
            pcStart(0, nullptr);
            Registers first, second;
            callInterrupt(0x16, first);
            uint8_t flag = peekByte(0, hw::bda::breakFlag);
            callInterrupt(0x16, second);
            outPrintf("<%04X %02X><%04X>", first.ax, flag, second.ax);
        },
        [](int m, pid_t) { type(m, "\x18\x03"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("<0000 80><2E03>"), std::string::npos) << run.output;
}

// Esc followed by 300 ms of silence must read as the Esc key (1B), not as the start of an escape
// sequence.
TEST(Terminal, EscapeAloneIsTheEscapeKey) {
    PtyRun run = runOnPty(waitForKeys, [](int m, pid_t) {
        type(m, "\x1b");
        usleep(300000);  // the terminal sends nothing more after it
        type(m, "q");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("[1B][71]"), std::string::npos) << run.output;
}

// The DEL after "kx" erases the x and is echoed as "\b \b", so the line read is "kp2".
TEST(Terminal, LineInputEchoesAndEdits) {
    PtyRun run = runOnPty(
        [] {
            pcStart(0, nullptr);
            errPrintf("name? ");
            char line[8];
            readInputLine(line, sizeof line);
            outPrintf("<%s>\n", line);
        },
        [](int m, pid_t) { type(m, "kx\x7fp2\r"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("name? kx\b \bp2\r\n<kp2>"), std::string::npos)
        << testing::PrintToString(run.output);
}

// INT 10h function 06 with AL 0 clears rows 0–24 and columns 0–79 in attribute 07. Function 02
// puts the cursor at row 2, column 5, which the mirror shows as 1-based "\x1b[3;6H". Function 09
// writes character 10 with attribute 1E (yellow on blue), which appears as 93;44 and U+25BA.
TEST(Terminal, MirrorsTheScreenOnceTheProgramDraws) {
    PtyRun run = runOnPty(
        [] {
            pcStart(0, nullptr);
            outPrintf("plain text\n");
            Registers regs;
            regs.ax = 0x0600;  // clear in attribute 7
            regs.bx = 0x0700;
            regs.dx = 0x184F;
            callInterrupt(0x10, regs);
            regs.ax = 0x0200;
            regs.dx = 0x0205;
            callInterrupt(0x10, regs);
            regs.ax = 0x0910;  // a pointer, yellow on blue
            regs.bx = 0x001E;
            regs.cx = 1;
            callInterrupt(0x10, regs);
            regs.dx = 0x0400;
            regs.ax = 0x0200;
            callInterrupt(0x10, regs);
            errPrintf("at the cursor");
        },
        [](int, pid_t) {});
    EXPECT_EQ(run.status, 0);
    const std::string& out = run.output;
    size_t plain = out.find("plain text\r\n"), clear = out.find("\x1b[2J");
    ASSERT_NE(plain, std::string::npos) << out;
    ASSERT_NE(clear, std::string::npos) << out;
    EXPECT_LT(plain, clear);  // text before the first drawing passes as text
    EXPECT_NE(out.find("\x1b[3;6H\x1b[0;93;44m\u25BA", clear), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[5;1H\x1b[0;37;40mat the cursor", clear), std::string::npos) << out;
    // Text written at the cursor reaches the terminal only through the mirrored screen, not also
    // as plain stream output.
    EXPECT_EQ(out.find("at the cursor"), out.rfind("at the cursor"));  // shown once
}

}  // namespace

namespace {

// Standard output goes to /dev/null before pcStart. The cursor is set to row 1, column 1, which
// appears as "\x1b[2;2H".
TEST(Terminal, MirrorsToStandardErrorWhenOutputIsRedirected) {
    PtyRun run = runOnPty(
        [] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            pcStart(0, nullptr);
            Registers regs;
            regs.ax = 0x0200;
            regs.dx = 0x0101;
            callInterrupt(0x10, regs);
            outPrintf("to the file");
            errPrintf("to the screen");
        },
        [](int, pid_t) {});
    EXPECT_EQ(run.status, 0);
    // Standard output's text still lands on the PC's screen (the file gets
    // it too); the terminal shows it only through the screen.
    EXPECT_NE(run.output.find("\x1b[2;2Hto the fileto the screen"), std::string::npos)
        << testing::PrintToString(run.output);
    EXPECT_EQ(run.output.find("to the file"), run.output.rfind("to the file"));
}

// A 4-byte read from handle 0 gets "abcd" from the edited line "abcd\r\n"; the second read returns
// the remaining "\r\n". The loop stops after two reads or on the first failing one.
TEST(Terminal, ConsoleDeviceReadsEditedLines) {
    PtyRun run = runOnPty(
        [] {
            pcStart(0, nullptr);
            char buffer[4];
            uint16_t done;
            std::string got;
            for (int i = 0; i < 2 && dosRead(0, buffer, sizeof buffer, &done) == 0; ++i)
                got += "<" + std::string(buffer, done) + ">";
            // PrintToString quotes the text and escapes \r and \n, which is why the expected
            // output carries escaped characters.
            outPrintf("%s", testing::PrintToString(got).c_str());
        },
        [](int m, pid_t) { type(m, "abz\x7f" "cd\r"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("\"<abcd><\\r\\n>\""), std::string::npos) << run.output;
}

}  // namespace
