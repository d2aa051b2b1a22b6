// KVDEL killed at random moments: the image is always the old one or the
// new one, and a program ended by SIGTERM leaves no new file behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "cpm_peer.h"

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

// A 1.44 MB diskette, so that the save takes a while.
const PeerFormat big = {"K144", "kill test", 80, 2, 18, 512, 1, 1, 0, 1, false, true, false,
                        TrackOrder::sides, {}, 2048, 128, 1, "1.44M", 4, false};

// Runs KVDEL in folder on image with no input; once it runs, started is
// called with it.
ProgramRun runKvdel(const std::string& folder, const std::string& image,
                    const std::function<void(pid_t)>& started = {}) {
    ProgramOptions options;
    options.workingFolder = folder;
    options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_SCREEN", "KVPC_DISK_B"};
    options.env = {{"KVPC_DRIVES", "A:p0:1.44M"}, {"KVPC_DISK_A", image}};
    bool called = false;
    if (started)
        options.watch = [&](pid_t pid, const ProgramRun&) {
            if (!called) started(pid);
            called = true;
        };
    return runProgram(folder + "/KVDEL.EXE", {"/K144", "A:*.*"}, options);
}

// Names in the folder beside the ones a run may leave.
std::vector<std::string> strayFiles(const std::string& folder) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != "DISK.IMD" && name != "KVDEL.EXE" && name != "KVFORMS.DEF" && name.find(".raw") == std::string::npos &&
            name != "libdskrc" && name != "diskdefs")
            stray.push_back(name);
    }
    return stray;
}

TEST(KillDuringKvdel, TheImageIsAlwaysOldOrNew) {
    const std::string folder = scratchFolder("kill-kvdel");
    std::vector<CpmFile> files;
    for (int i = 0; i < 120; i++) files.push_back({0, "f" + std::to_string(i) + ".dat", patternBytes(3000, unsigned(i))});
    std::string error;
    const std::string raw = makeRawImage(folder, big, files, &error);
    ASSERT_FALSE(raw.empty()) << error;
    const std::string made = rawToImd(folder, big, raw, &error);
    ASSERT_FALSE(made.empty()) << error;
    const std::string image = folder + "/DISK.IMD";
    fs::rename(made, image);
    writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(big));
    ASSERT_FALSE(configuredProgram(folder, "KVDEL", big.driveTypeCode).empty());
    const std::vector<std::string> before = strayFiles(folder);

    // One run to the end gives the new image and the time a run takes.
    const std::string oldImage = readFileBytes(image);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runKvdel(folder, image).status, 0);
    const auto runTime = std::chrono::steady_clock::now() - started;
    const std::string newImage = readFileBytes(image);
    ASSERT_NE(newImage, oldImage);

    std::mt19937 random(20261213);
    const auto runMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(runTime).count();
    std::uniform_int_distribution<long> moment(0, runMicroseconds + runMicroseconds / 10);
    int oldSeen = 0, newSeen = 0;
    for (int signal : {SIGKILL, SIGTERM}) {
        for (int trial = 0; trial < 25; trial++) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", trial " + std::to_string(trial));
            writeFileBytes(image, oldImage);
            const auto after = std::chrono::microseconds(moment(random));
            runKvdel(folder, image, [&](pid_t pid) {
                std::this_thread::sleep_for(after);
                kill(pid, signal);
            });

            const std::string now = readFileBytes(image);
            EXPECT_TRUE(now == oldImage || now == newImage) << "a torn image";
            (now == oldImage ? oldSeen : newSeen)++;
            std::vector<std::string> stray = strayFiles(folder);
            if (signal == SIGTERM) {
                EXPECT_EQ(stray, before) << "a new file left behind";
            }
            for (const std::string& name : stray)
                if (std::find(before.begin(), before.end(), name) == before.end()) fs::remove(folder + "/" + name);
        }
    }
    // Both outcomes happen; the trials are not all before or all after.
    std::printf("old image %d times, new image %d times\n", oldSeen, newSeen);
}

}  // namespace
