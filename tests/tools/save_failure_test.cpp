#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "cpm_peer.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;

// An image that cannot be written back (its disk is full) must not let the
// run end as a success, and the image keeps its old contents.
TEST(SaveFailure, LostChangesEndTheRunWithStatus1) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string folder = kvtest::scratchFolder("save-failure");
    std::string program = kvtest::configuredProgram(folder, "KVDEL", 1);
    ASSERT_FALSE(program.empty());
    fs::copy_file(std::string(KV_SUITE_DIR) + "/KVFORMS.DEF", folder + "/KVFORMS.DEF");
    std::string small = folder + "/small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted";
    std::string image = small + "/SAMPLE.IMD";
    fs::copy_file(std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD", image);
    std::string before = kvtest::readFileBytes(image);

    kvtest::ProgramOptions options;
    options.workingFolder = folder;
    options.env = {{"KVPC_DRIVES", "A:p0:360K"}, {"KVPC_DISK_A", image}};
    auto run = kvtest::runProgram(program, {"/KP2", "A:NOTES.TXT"}, options);
    std::string after = kvtest::readFileBytes(image);
    umount(small.c_str());

    EXPECT_NE(run.out.find("Deleted NOTES.TXT"), std::string::npos) << run.out;
    // Said once, though the drive is handed back and the program ends after.
    const size_t said = run.err.find("cannot save the image");
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot save the image", said + 1), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(after == before);
}

}  // namespace
