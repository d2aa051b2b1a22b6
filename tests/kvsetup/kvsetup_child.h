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
#include "pc.h"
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
    if (regs.ax == 0) pokeByte(0x0040, 0x0071, 0x80);  // Ctrl-Break sets the break flag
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

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder under the build tree, removed when the test's process ends.
struct TestFolders {
    pid_t owner = getpid();
    std::vector<std::filesystem::path> made;
    ~TestFolders() {
        if (getpid() != owner) return;
        std::error_code ignored;
        for (const auto& folder : made) std::filesystem::remove_all(folder, ignored);
    }
};
inline TestFolders testFolders;

inline std::string freshFolder(const std::string& name) {
    auto folder = std::filesystem::path(KV_BINARY_DIR) / "test-folders" / "kvsetup" /
                  (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    testFolders.made.push_back(folder);
    return folder.string();
}

struct ChildRun {
    int status = -1;
    std::string out, err;
    std::string screen;  // as KVPC_SCREEN writes it
    std::string result;  // what the body wrote to its result file
};

// body runs after pcStart with scripted standard input; it may write what
// it found to the result file named by its argument.
inline ChildRun runInChild(const std::map<std::string, std::string>& env, const std::string& input,
                           const std::function<void(const std::string& resultPath)>& body) {
    namespace fs = std::filesystem;
    fs::path work = freshFolder("child");
    fs::path inPath = work / "in", outPath = work / "out", errPath = work / "err",
             screenPath = work / "screen", resultPath = work / "result";
    writeWholeFile(inPath, input);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(inPath.c_str(), "rb", stdin) || !std::freopen(outPath.c_str(), "wb", stdout) ||
            !std::freopen(errPath.c_str(), "wb", stderr) || chdir(work.c_str()) != 0)
            _exit(126);
        for (char** e = environ; *e;) {
            std::string name(*e, std::string(*e).find('='));
            if (name.rfind("KVPC_", 0) == 0) {
                unsetenv(name.c_str());
                continue;
            }
            ++e;
        }
        setenv("KVPC_SCREEN", screenPath.c_str(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        char program[] = "KVTEST";
        char* argv[] = {program, nullptr};
        pcStart(1, argv);
        body(resultPath.string());
        pcExit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    run.screen = readWholeFile(screenPath);
    run.result = readWholeFile(resultPath);
    return run;
}

inline std::vector<std::string> screenLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
}

}  // namespace kvtest
