// The diskette error dialogue, with a small tool run the way a user runs
// it: scripted keys on standard input (or typed ahead on a terminal), the
// texts on standard error, the exit status and the image afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "child_process.h"
#include "child_roles.h"
#include "format_fixture.h"
#include "pc_fixture.h"
#include "pc_hardware.h"
#include "scratch_folder.h"

using namespace dtest;

namespace {

const std::string prompt = "Enter R - retry operation, A - abort program, I - ignore error\n";

std::string dialogue(const char* doing, const char* text, int prompts = 1) {
    std::string s = std::string("Error ") + doing + " diskette A: -\n" + text + "\n";
    for (int i = 0; i < prompts; ++i) s += prompt;
    return s;
}

// Cylinders 0-3 and 79 of 9 x 512; cylinder 0 head 0 has a CRC error in
// sector 3 (block 1) and no sector 5 (block 2).
std::string makeImage(const std::string& name) {
    auto spec = imdfix::uniformImage(imdfix::mfm250, 4, 2, 2, 9);
    spec.tracks.push_back(imdfix::uniformTrack(imdfix::mfm250, 79, 0, 2, 9));
    spec.tracks[0].sectors[2].record = imdfix::dataError;
    spec.tracks[0].sectors.erase(spec.tracks[0].sectors.begin() + 4);
    const std::string folder = kvtest::scratchFolder("diskette-dialogue-" + name);
    return imdfix::writeImd(folder + "/disk.imd", spec);
}

std::map<std::string, std::string> toolEnvironment(const std::string& image, const std::string& ops) {
    return {{childRoleVariable, "blocks"},
            {"KVPC_DRIVES", "A:p0:720K"},
            {"KVPC_DISK_A", image},
            {"KV_TABLE", "01" "41000003" + std::string(56, 'F')},
            {"KV_OPS", ops}};
}

// Makes a file of keys this test process's standard input, for dialogues
// run in the process itself.
bool keysOnStandardInput(const std::string& name, const std::string& keys) {
    const std::string path = kvtest::testFolder() + "/" + name;
    { std::ofstream(path) << keys; }
    const int in = open(path.c_str(), O_RDONLY);
    if (in < 0) return false;
    dup2(in, 0);
    close(in);
    return true;
}

kvtest::ProgramRun runTool(const std::string& image, const std::string& ops, const std::string& keys) {
    kvtest::ProgramOptions options;
    options.env = toolEnvironment(image, ops);
    options.input = keys;
    return kvtest::runProgram("/proc/self/exe", {}, options);
}

TEST(DiskError, AnswersAtThePrompt) {
    struct Case {
        const char* what;
        std::string ops, keys;
        int status;
        std::string err;
        std::vector<std::string> outLines;  // in order; digests not compared
    };
    const Case cases[] = {
        {"Ignore goes on, the block stays buffered", "r1 r1", "I", 0, dialogue("reading", "Data error"),
         {"session 0", "block 1", "block 1", "done"}},
        {"lower case alike", "r2 r0", "i", 0, dialogue("reading", "Sector not found"),
         {"session 0", "block 2", "block 0", "done"}},
        {"other keys repeat the prompt line", "r1", "x\nI", 0, dialogue("reading", "Data error", 3),
         {"session 0", "block 1", "done"}},
        {"an extended key is no answer", "r1", "\x1b[5~I", 0, dialogue("reading", "Data error", 2),
         {"session 0", "block 1", "done"}},
        {"Retry runs the sectors again", "r1", "rI", 0,
         dialogue("reading", "Data error") + dialogue("reading", "Data error"), {"session 0", "block 1", "done"}},
        {"Abort ends with 128", "r0 r2 r0", "A", 128, dialogue("reading", "Sector not found"),
         {"session 0", "block 0"}},
        {"end of input is Abort", "r1", "", 128, dialogue("reading", "Data error") + "End of input: abort\n",
         {"session 0"}},
    };
    const std::string image = makeImage("answers");
    const auto original = imdfix::readFile(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = runTool(image, c.ops, c.keys);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        size_t at = 0;
        for (const std::string& line : c.outLines) {
            at = run.out.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " in\n" << run.out;
        }
        EXPECT_EQ(run.out.find("done") != std::string::npos, c.status == 0);
        EXPECT_EQ(imdfix::readFile(image), original) << "nothing was written";
    }
}

TEST(DiskError, IgnoredBlockIsNotReadAgain) {
    // The second read of block 1 takes it from the buffer: one dialogue, and
    // the same contents both times.
    auto run = runTool(makeImage("ignored"), "r1 r1", "I");
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t first = run.out.find("block 1: "), second = run.out.find("block 1: ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(run.out.substr(first, 19), run.out.substr(second, 19));
}

TEST(DiskError, WriteProtectedDiskette) {
    const std::string image = makeImage("protected");
    const auto original = imdfix::readFile(image);
    auto run = runTool(image + ",ro", "w4", "A");
    EXPECT_EQ(run.status, 128);
    EXPECT_EQ(run.err, dialogue("writing", "Diskette is write-protected"));
    EXPECT_EQ(imdfix::readFile(image), original);
}

TEST(DiskError, AbortAfterAWriteLeavesTheImageWholeWithTheWrite) {
    const std::string image = makeImage("abort-after-write");
    const auto original = imdfix::readFile(image);
    auto run = runTool(image, "w4 w13 r1", "A");
    EXPECT_EQ(run.status, 128);
    EXPECT_EQ(run.err, dialogue("reading", "Data error"));
    ASSERT_NE(imdfix::readFile(image), original);

    // The saved image loads, and holds what was written.
    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    pc::installDrive(0, 0, pc::DriveType::k720);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, image, false, &error)) << error;
    TestFormat f(9, 2, 80, 512, 3);
    f.use();
    currentDrive = 'A';
    blockBuffer = dataBuffer(1024);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    for (uint16_t block : {4, 13}) {
        readBlock(block);
        EXPECT_EQ(bytesOf(blockBuffer, 1024), std::vector<uint8_t>(1024, uint8_t(block))) << block;
    }
}

TEST(DiskError, RetryRunsOnARecalibratedDriveWithTheMotorStartedAgain) {
    // Keys R, then I, on standard input.
    ASSERT_TRUE(keysOnStandardInput("dk_retry_keys", "RI"));

    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    pc::installDrive(0, 0, pc::DriveType::k720);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, makeImage("retry"), false, &error)) << error;
    TestFormat f(9, 2, 80, 512, 3);
    f.use();
    currentDrive = 'A';
    blockBuffer = dataBuffer(1024);
    ASSERT_EQ(startSession('A', 1, rateLow, 0), 0);
    clearLog();
    readBlock(1);
    EXPECT_EQ(bufferedBlock, 1);

    // Between the fifth and the sixth READ DATA: the dialogue's reset with
    // its recalibration, the motors switched off, then on again.
    std::vector<std::string> events;
    size_t reads = 0;
    for (const PortAccess& a : portLog) {
        if (!a.write) continue;
        using namespace hw::fdc;
        const bool toData = a.port == primaryBase + data, toDor = a.port == primaryBase + dor;
        if (toData && a.value == (cmdReadData | flagMF)) events.push_back("read " + std::to_string(++reads));
        if (reads != 5) continue;
        if (toDor && !(a.value & dorNotReset)) events.push_back("reset");
        if (toData && a.value == cmdRecalibrate) events.push_back("recalibrate");
        if (toDor && a.value == (dorGate | dorNotReset)) events.push_back("motors off");
        if (toDor && (a.value & dorMotor(0)) && (a.value & dorNotReset)) events.push_back("motor on");
    }
    ASSERT_EQ(reads, 10u);
    const std::vector<std::string> between(std::find(events.begin(), events.end(), "read 5") + 1,
                                           std::find(events.begin(), events.end(), "read 6"));
    const auto at = [&](const char* e) { return std::find(between.begin(), between.end(), e) - between.begin(); };
    ASSERT_LT(at("reset"), at("recalibrate"));
    ASSERT_LT(at("recalibrate"), at("motors off"));
    ASSERT_LT(at("motors off"), long(between.size()));
    EXPECT_EQ(between.back(), "motor on");
}

// A program killed at any point of its run leaves the image whole: the old
// one, or the new one with every write of the session.
TEST(DiskError, AKilledProgramLeavesTheImageOldOrNew) {
    const std::string image = makeImage("killed");
    const auto original = imdfix::readFile(image);
    const std::string ops = "w4 w13 w16 r4 w17";
    // The image as a whole run leaves it.
    ASSERT_EQ(runTool(image, ops, "").status, 0);
    const auto written = imdfix::readFile(image);
    ASSERT_NE(written, original);

    for (int signal : {SIGKILL, SIGTERM}) {
        for (int lines = 1; lines <= 7; ++lines) {
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(lines) + " lines");
            imdfix::writeFile(image, original);
            kvtest::ProgramOptions options;
            options.env = toolEnvironment(image, ops);
            bool sent = false;
            options.watch = [&](pid_t pid, const kvtest::ProgramRun& soFar) {
                if (!sent && std::count(soFar.out.begin(), soFar.out.end(), '\n') >= lines) {
                    kill(pid, signal);
                    sent = true;
                }
            };
            kvtest::runProgram("/proc/self/exe", {}, options);
            const auto after = imdfix::readFile(image);
            EXPECT_TRUE(after == original || after == written) << "a torn image";
        }
    }
}

// The text of each status: the highest set bit of its low byte decides, but
// 9 has its own.
TEST(DiskError, EachStatusHasItsText) {
    using namespace hw::bios;
    auto withEveryLowerBit = [](uint8_t bit) { return uint16_t(bit | (bit - 1)); };
    struct Case {
        uint16_t status;
        int writing;
        const char* text;
    };
    const Case cases[] = {
        {statusBadCommand, 0, "General Failure"},
        {statusAddressMarkNotFound, 1, "Diskette is write-protected"},
        {statusWriteProtected, 1, "Diskette is write-protected"},
        {statusSectorNotFound, 0, "Sector not found"},
        {withEveryLowerBit(statusSectorNotFound), 0, "Sector not found"},
        {statusDmaOverrun, 0, "Data overrun"},
        {statusDmaBoundary, 0, "64K DMA error"},
        {statusDmaOverrun | statusWriteProtected, 0, "Data overrun"},
        {statusCrcError, 0, "Data error"},
        {withEveryLowerBit(statusCrcError), 0, "Data error"},
        {statusControllerFailure, 1, "Controller does not respond"},
        {statusSeekFailed, 0, "Seek error"},
        {withEveryLowerBit(statusSeekFailed), 0, "Seek error"},
        {statusTimeout, 0, "Drive not ready"},
        {withEveryLowerBit(statusTimeout), 0, "Drive not ready"},
    };
    // One Ignore for each dialogue.
    ASSERT_TRUE(keysOnStandardInput("dk_texts_keys", std::string(std::size(cases), 'I')));

    powerOn();
    installTable(1, {{'A', 0, 0, 3}});
    pc::installDrive(0, 0, pc::DriveType::k720);
    TestFormat f(9, 2, 80, 512, 3);
    f.use();
    currentDrive = 'A';
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int answer = reportDiskError(c.status, c.writing);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(err, std::string("Error ") + (c.writing ? "writing" : "reading") + " diskette A: -\n" + c.text +
                           "\n" + prompt)
            << std::hex << c.status;
    }
}

TEST(DiskError, StatusZeroSaysNothingAndTouchesNothing) {
    powerOn();
    clearLog();
    EXPECT_EQ(reportDiskError(0, 0), 0);
    EXPECT_EQ(reportDiskError(0, 1), 0);
    EXPECT_TRUE(portLog.empty());
}

// Keys typed on a terminal before the prompt appears are thrown away.
TEST(DiskError, KeysTypedAheadOnATerminalAreDiscarded) {
    kvtest::PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    termios raw;
    tcgetattr(terminal.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal.slave, TCSANOW, &raw);
    ASSERT_EQ(write(terminal.master, "R", 1), 1);  // typed before the program even runs

    const std::string image = makeImage("type-ahead");
    kvtest::ProgramOptions options;
    options.env = toolEnvironment(image, "r1");
    options.inputTerminal = &terminal;
    // The answer goes in once the prompt is out. The program throws away what
    // was typed before its discard step, which may come after the prompt has
    // reached us: so the answer is typed again, every 50 ms of quiet, until
    // the program ends.
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto typed = started;
    bool answered = false, killed = false;
    options.watch = [&](pid_t pid, const kvtest::ProgramRun& soFar) {
        const auto now = clock::now();
        if (!answered && soFar.err.find(prompt) != std::string::npos) {
            answered = true;
            typed = now;
            (void)!write(terminal.master, "A", 1);
        } else if (answered && now - typed >= std::chrono::milliseconds(50)) {
            typed = now;
            (void)!write(terminal.master, "A", 1);
        }
        // Still waiting for a key nobody will type: end it, so the test fails
        // rather than hangs.
        if (!killed && now - started > std::chrono::seconds(10)) {
            kill(pid, SIGKILL);
            killed = true;
        }
    };
    const kvtest::ProgramRun run = kvtest::runProgram("/proc/self/exe", {}, options);
    EXPECT_EQ(run.status, 128);
    const std::string& err = run.err;
    EXPECT_EQ(err, dialogue("reading", "Data error"));
}

}  // namespace
