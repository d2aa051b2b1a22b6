// Helpers for the installer's tests: a keyboard whose type-ahead the test
// controls, the screen's rows, and pieces of the installer run in a child
// process on a PC built from set-up variables.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hardware.h"
#include "machine.h"
#include "child_run.h"
#include "pc.h"
#include "pc_hardware.h"
#include "screen.h"
#include "services.h"

namespace kvtest {

// INT 16h stand-in: keys already waiting when the code under test starts,
// then keys typed only as it waits. Running out of keys fails the test.
struct FakeKeyboard {
    std::deque<uint16_t> keys;  // scan << 8 | ascii; 0 is Ctrl-Break
    size_t waiting = 0;         // how many of the first keys wait already
};
inline FakeKeyboard fakeKeyboard;

inline void fakeKeyboardHandler(Registers& regs) {
    FakeKeyboard& k = fakeKeyboard;
    if (regs.ah() == 0x01) {
        regs.setZero(k.waiting == 0);
        if (k.waiting) regs.ax = k.keys.front();
        return;
    }
    if (k.keys.empty()) {
        std::fprintf(stderr, "the code under test wanted more keys than the test gave\n");
        std::_Exit(3);
    }
    regs.ax = k.keys.front();
    k.keys.pop_front();
    if (k.waiting) --k.waiting;
    if (regs.ax == 0) pokeByte(0, hw::bda::breakFlag, hw::bda::breakPressed);  // Ctrl-Break sets the break flag
}

// Plain characters as keys (Enter as '\r'); scan codes only where they matter.
inline void typeKeys(const std::string& text, size_t waiting = 0) {
    for (unsigned char c : text) fakeKeyboard.keys.push_back(c);
    fakeKeyboard.waiting = waiting;
}
inline void typeExtended(uint8_t scan) { fakeKeyboard.keys.push_back(uint16_t(scan << 8)); }
inline void typeBreak() { fakeKeyboard.keys.push_back(0); }

// A PC without drives in the test's own process: BIOS services, timer and
// a blank screen.
inline void bareMachine() {
    pc::powerOn(pc::MachineModel::AT);
    pc::installBiosServices();
    pc::screenReset();
    setVector(0x16, handlerVector(fakeKeyboardHandler));
}

// Characters of a screen row from a column on, trailing blanks dropped.
inline std::string screenRow(int row, int from = 0) {
    std::string s;
    for (int c = from; c < pc::screenColumns; ++c) s += char(pc::screenCell(row, c).character);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

inline std::string freshFolder(const std::string& name) { return scratchFolder("kvsetup-" + name); }

// body runs after pcStart with scripted standard input and none of the
// test's own set-up variables; it may write what it found to the result file
// named by its argument.
inline ChildRun runInChild(const std::map<std::string, std::string>& env, const std::string& input,
                           const std::function<void(const std::string& resultPath)>& body) {
    ChildSetup setup;
    setup.area = "kvsetup";
    setup.env = env;
    setup.input = input;
    setup.withoutSetupVariables = true;
    return runInChild(setup, body);
}

inline std::vector<std::string> screenLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
}

}  // namespace kvtest
