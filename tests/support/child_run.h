// Runs a piece of a program in a child process of the test, the way the
// program would run it: the PC started from set-up variables, a working
// folder, scripted standard input; captures both streams, the exit status,
// the screen the PC leaves behind and whatever the piece wrote to its result
// file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pc.h"
#include "scratch_folder.h"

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

// A run's end and streams as runChild gives them, and what the piece left.
struct ChildRun : ProgramRun {
    std::string screen;  // the text screen at exit, as KVPC_SCREEN writes it
    std::string result;  // what the piece wrote to its result file
};

struct ChildSetup {
    std::string area;                        // names the scratch folders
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
    fs::path work = scratchFolder(setup.area + "-child");
    fs::path screenPath = work / "screen", resultPath = work / "result";
    ProgramOptions options;
    options.workingFolder = setup.folder.empty() ? work.string() : setup.folder;
    options.withoutSetupVariables = setup.withoutSetupVariables;
    options.unset = setup.unset;
    options.env = setup.env;
    options.env.emplace("KVPC_SCREEN", screenPath.string());
    options.input = setup.input;
    ProgramRun ended = runChild(options, [&] {
        char program[] = "KVTEST";
        char* argv[] = {program, nullptr};
        pcStart(1, argv);
        body(resultPath.string());
        pcExit(0);
    });
    return ChildRun{ended, readWholeFile(screenPath), readWholeFile(resultPath)};
}

}  // namespace kvtest
