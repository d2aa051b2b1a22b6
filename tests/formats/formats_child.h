// Runs a piece of a CP/M tool in a child process of the test, the way the
// tool would run it: the PC started from set-up variables, a working folder,
// scripted standard input; captures both streams, the exit status and the
// screen the PC leaves behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pc.h"

namespace kvtest {

struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string screen;  // the text screen at exit, as KVPC_SCREEN writes it
};

struct ChildSetup {
    std::string folder;                      // working folder (and C:'s current directory)
    std::map<std::string, std::string> env;  // set before the PC starts
    std::vector<std::string> unset;
    std::string input;                       // standard input, then end of input
};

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

// Folders made by freshFolder, removed when the test process (not a child
// forked from it) ends.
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

// A fresh empty folder; tests run side by side, so each process has its own.
inline std::string freshFolder(const std::string& name) {
    auto folder = std::filesystem::path(KV_BINARY_DIR) / "test-folders" / "formats" /
                  (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    testFolders.made.push_back(folder);
    return folder.string();
}

// body runs after pcStart; if it returns, the child ends with pcExit(0).
inline ChildRun runInChild(const ChildSetup& setup, const std::function<void()>& body) {
    namespace fs = std::filesystem;
    static int serial = 0;
    fs::path work = fs::path(KV_BINARY_DIR) / "test-folders" / "formats" /
                    ("child-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::path inPath = work / "in", outPath = work / "out", errPath = work / "err",
             screenPath = work / "screen";
    writeWholeFile(inPath, setup.input);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(inPath.c_str(), "rb", stdin) ||
            !std::freopen(outPath.c_str(), "wb", stdout) ||
            !std::freopen(errPath.c_str(), "wb", stderr))
            _exit(126);
        std::string folder = setup.folder.empty() ? work.string() : setup.folder;
        if (chdir(folder.c_str()) != 0) _exit(127);
        for (const auto& name : setup.unset) unsetenv(name.c_str());
        setenv("KVPC_SCREEN", screenPath.c_str(), 1);
        for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
        char program[] = "KVTEST";
        char* argv[] = {program, nullptr};
        pcStart(1, argv);
        body();
        pcExit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    run.screen = readWholeFile(screenPath);
    fs::remove_all(work);
    return run;
}

}  // namespace kvtest
