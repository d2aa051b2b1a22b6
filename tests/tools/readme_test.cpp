// Every shell command block of the README runs as written, in order, from a
// folder laid out as the source tree with its build folder. The Quick start
// blocks, which build, are left to the demo's own test and the build itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cpm_peer.h"

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

std::vector<std::string> shellBlocks(const std::string& readme) {
    std::vector<std::string> blocks;
    std::istringstream lines(readme);
    std::string line, block;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!inside && line == "```sh") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

TEST(Readme, EveryShellBlockRunsAsWritten) {
    const std::vector<std::string> blocks = shellBlocks(readFileBytes(std::string(KV_SOURCE_DIR) + "/README.md"));
    ASSERT_GE(blocks.size(), 4u);
    const std::string tree = scratchFolder("readme-tree");
    fs::create_directory_symlink(KV_BINARY_DIR, tree + "/build");
    for (const char* folder : {"data", "tools"})
        fs::create_directory_symlink(std::string(KV_SOURCE_DIR) + "/" + folder, tree + "/" + folder);
    // The examples' files in /tmp go to a folder of the test instead.
    const std::string tmp = tree + "/tmp";
    fs::create_directory(tmp);
    int ran = 0;
    for (std::string block : blocks) {
        if (block.find("cmake ") != std::string::npos) continue;
        for (size_t at = block.find("/tmp/"); at != std::string::npos; at = block.find("/tmp/", at + tmp.size()))
            block.replace(at, 4, tmp);
        ProgramOptions options;
        options.workingFolder = tree;
        options.unset = {"KVFORM",      "KORVAL_DEFS", "KVPC_DRIVES", "KVPC_DISK_A", "KVPC_DISK_B",
                         "KVPC_MACHINE", "KVPC_CURRENT", "KVPC_SCREEN"};
        ProgramRun run = runProgram("/bin/bash", {"-e", "-c", block}, options);
        EXPECT_EQ(run.status, 0) << block << run.out << run.err;
        ++ran;
    }
    EXPECT_GE(ran, 4);
}

}  // namespace
