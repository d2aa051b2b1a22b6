// Runs a piece of a program in a child process of the test, the way the
// program would run it: the PC started from set-up variables, a working
// folder, scripted standard input; captures both streams, the exit status,
// the screen the PC leaves behind and whatever the piece wrote to its result
// file.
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
#include "setup_variables.h"

namespace kvtest {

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

// A fresh empty folder under the build tree; tests run side by side, so each
// process has its own.
inline std::string freshFolder(const std::string& area, const std::string& name) {
    auto folder = std::filesystem::path(KV_BINARY_DIR) / "test-folders" / area /
                  (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    testFolders.made.push_back(folder);
    return folder.string();
}

struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string screen;  // the text screen at exit, as KVPC_SCREEN writes it
    std::string result;  // what the piece wrote to its result file
};

struct ChildSetup {
    std::string area;                        // test-folders subfolder
    std::string folder;                      // working folder; empty: a fresh one
    std::map<std::string, std::string> env;  // set before the PC starts
    std::vector<std::string> unset;
    bool withoutSetupVariables = false;      // drop the test's own KVPC_* first
    std::string input;                       // standard input, then end of input
};

// body runs after pcStart; if it returns, the child ends with pcExit(0).
inline ChildRun runInChild(const ChildSetup& setup,
                           const std::function<void(const std::string& resultPath)>& body) {
    namespace fs = std::filesystem;
    fs::path work = freshFolder(setup.area, "child");
    fs::path inPath = work / "in", outPath = work / "out", errPath = work / "err",
             screenPath = work / "screen", resultPath = work / "result";
    writeWholeFile(inPath, setup.input);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::string folder = setup.folder.empty() ? work.string() : setup.folder;
        if (!std::freopen(inPath.c_str(), "rb", stdin) ||
            !std::freopen(outPath.c_str(), "wb", stdout) ||
            !std::freopen(errPath.c_str(), "wb", stderr) || chdir(folder.c_str()) != 0)
            _exit(126);
        if (setup.withoutSetupVariables) dropSetupVariables();
        for (const auto& name : setup.unset) unsetenv(name.c_str());
        setenv("KVPC_SCREEN", screenPath.c_str(), 1);
        for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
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

}  // namespace kvtest
