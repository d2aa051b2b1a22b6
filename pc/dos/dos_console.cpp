// DOS console input: keyboard status (0Bh), input without echo (08h), and
// line input, with DOS's default Ctrl-C handling.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keyboard.h"
#include "machine.h"
#include "pc_hardware.h"
#include "screen.h"
#include "terminal.h"

namespace pc {

namespace {

// The program ends with this status when the user breaks in at the console.
constexpr int ctrlCStatus = 130;

struct Console {
    int pendingScan = -1;  // second byte of an extended key
    std::string pendingLine;  // typed at the console, not yet read
};

Console& console() {
    static Console c;
    return c;
}

bool isBreak(const Key& k) { return k.ctrlBreak || k.ascii == 0x03; }

// DOS's own Ctrl-C handler (INT 23h): show ^C and end the program.
void dosBreakHandler(Registers&) {
    errWrite("^C\n", 3);
    pcExit(ctrlCStatus);
}

// Ctrl-C goes through INT 23h, so that a program that hooks it can put its
// screen in order first; whatever its handler does, the program then ends.
[[noreturn]] void breakOut() {
    memory()[hw::bda::breakFlag] &= uint8_t(~hw::bda::breakPressed);
    const uint32_t defaultVector = handlerVector(dosBreakHandler);
    const uint32_t vector = getVector(hw::vec::ctrlBreak);
    if (vector != 0 && vector != defaultVector) {
        Registers regs;
        callInterrupt(hw::vec::ctrlBreak, regs);
    }
    Registers regs;
    dosBreakHandler(regs);
    std::abort();  // not reached: the handler ends the program
}

// Echo of typed text as DOS's buffered input shows it on the console.
void echo(const char* text) {
    streamToScreen(text, std::strlen(text));
    if (mirroring()) {
        refreshTerminal();
        return;
    }
    int fd = isatty(2) ? 2 : isatty(1) ? 1 : -1;
    if (fd < 0) return;
    // The terminal's own output processing turns '\n' into CR LF; an echo
    // that cannot be shown is no reason to stop.
    ssize_t written = ::write(fd, text, std::strlen(text));
    (void)written;
}

// Line input from a terminal in raw mode: echo, Backspace, Enter.
bool editLine(char* buffer, size_t size) {
    size_t length = 0;
    for (;;) {
        Key key;
        if (!nextKey(&key)) {
            buffer[length] = '\0';
            return length > 0;
        }
        if (isBreak(key)) breakOut();
        if (key.ascii == '\r') {
            echo("\n");
            buffer[length] = '\0';
            return true;
        }
        if (key.ascii == '\b') {
            if (length > 0) {
                --length;
                echo("\b \b");
            }
            continue;
        }
        if (key.ascii < 0x20) continue;  // extended and control keys
        if (length + 1 >= size) {
            echo("\a");
            continue;
        }
        buffer[length++] = char(key.ascii);
        char typed[2] = {char(key.ascii), '\0'};
        echo(typed);
    }
}

}  // namespace

void checkConsoleBreak() {
    if (!inputIsTerminal()) return;
    Key key;
    if (peekKey(&key) && isBreak(key)) {
        takeKey();
        breakOut();
    }
}

size_t readConsole(uint8_t* buffer, size_t count) {
    if (!inputIsTerminal()) return readStandardInput(buffer, count);
    // A terminal gives whole edited lines, as DOS's console device does.
    std::string& pending = console().pendingLine;
    if (pending.empty()) {
        char line[128];
        if (!editLine(line, sizeof line) && line[0] == '\0') return 0;
        pending = std::string(line) + "\r\n";
    }
    size_t n = std::min(count, pending.size());
    std::memcpy(buffer, pending.data(), n);
    pending.erase(0, n);
    return n;
}

}  // namespace pc

using namespace pc;

bool dosKeyWaiting() {
    advanceClock(costServiceCall);
    if (console().pendingScan >= 0) return true;
    Key key;
    if (!peekKey(&key)) return false;
    if (isBreak(key)) {
        takeKey();
        breakOut();
    }
    return true;
}

uint8_t dosReadKey() {
    advanceClock(costServiceCall);
    Console& c = console();
    if (c.pendingScan >= 0) {
        uint8_t scan = uint8_t(c.pendingScan);
        c.pendingScan = -1;
        return scan;
    }
    Key key = takeKey();
    if (isBreak(key)) breakOut();
    if (key.ascii == 0) c.pendingScan = key.scan;
    return key.ascii;
}

void setEndOfInputAction(EndOfInputAction action) { setKeyboardEndAction(action); }

bool readInputLine(char* buffer, size_t size) {
    advanceClock(costServiceCall);
    if (size == 0) return false;
    if (inputIsTerminal()) return editLine(buffer, size);
    std::string line;
    bool ended;
    if (!readRawLine(&line, &ended)) {
        buffer[0] = '\0';
        return false;
    }
    size_t n = std::min(line.size(), size - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return true;
}
