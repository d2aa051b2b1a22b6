// KVLIST, KVGET and KVDEL against the peers, on diskettes that cpmtools
// wrote, in every kind of layout the definitions file can describe.
#include <gtest/gtest.h>

#include <regex>

#include "peer_diskette.h"

namespace {

using namespace kvtest;

// Each row becomes one instantiation of every PeerDiskette test, named by its first field; its
// description must be exactly what KVLIST prints before " format", since KvlistListsWhatCpmlsLists
// finds the listing by that text.
const PeerFormat peerFormats[] = {
    {"I8SS", "8-inch single density, skewed", 77, 1, 26, 128, 1, 1, 0, 0, true, false, false,
     TrackOrder::sides, ibm3740Skew, 1024, 64, 2, "8in", 5, true},
    {"Z40", "40 tracks one side, sectors from 0", 40, 1, 10, 512, 0, 0, 0, 0, false, false, false,
     TrackOrder::sides, {}, 1024, 64, 1, "1.2M", 2, true},
    {"DS2S", "two sides, second side sectors 11-19", 40, 2, 9, 512, 1, 11, 0, 1, false, false, false,
     TrackOrder::sides, {}, 2048, 64, 2, "360K", 1, false},
    {"K1K", "1024-byte sectors, cylinders order", 80, 2, 5, 1024, 1, 1, 0, 1, false, false, false,
     TrackOrder::cylinders, {}, 2048, 128, 2, "720K", 3, true},
    {"P144", "3.5-inch 1.44 MB", 80, 2, 18, 512, 1, 1, 0, 1, false, true, false, TrackOrder::sides, {},
     2048, 256, 1, "1.44M", 4, true},
    {"EAGL", "80 tracks two sides, eagle order", 80, 2, 9, 512, 1, 1, 0, 1, false, false, false,
     TrackOrder::eagle, {}, 2048, 128, 2, "720K", 3, true},
    {"CMPL", "complemented, 256-byte sectors", 40, 2, 16, 256, 1, 1, 0, 1, false, false, true,
     TrackOrder::sides, {}, 2048, 64, 2, "360K", 1, true},
};

// Six files across users 0 and 5: the KVGET test gathers the expected copies from just those two
// users and checks the count 6 in KVGET's output, so a file or user added here needs those changed
// too.
const std::vector<CpmFile> peerFiles = {
    {0, "empty.txt", ""},
    {0, "one.dat", patternBytes(128, 1)},
    {5, "several.bin", patternBytes(40000, 2)},
    {0, "big.dat", patternBytes(70000, 3)},
    {5, "pip.com", patternBytes(3000, 4)},
    {0, "noext", patternBytes(200, 5)},
};

// One diskette of a format, with KVFORMS.DEF and configured programs.
class PeerDiskette : public PeerDisketteTest {
protected:
    void SetUp() override {
        // An ASSERT inside a helper only returns from that helper, so ASSERT_NO_FATAL_FAILURE is
        // what stops SetUp when the diskette could not be made.
        ASSERT_NO_FATAL_FAILURE(makePeerDiskette("peer", peerFiles));
        for (const char* program : {"KVLIST", "KVGET", "KVDEL"})
            ASSERT_FALSE(configuredProgram(folder, program, f.driveTypeCode).empty()) << program;
    }

    // Drive B: is the IMD in place, so each run sees what earlier runs in the same test changed;
    // the unset variables keep the caller's environment from choosing another format, current
    // drive or drive A: image.
    ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& in = "", const std::string& workingFolder = "") {
        ProgramOptions options;
        options.workingFolder = workingFolder.empty() ? folder : workingFolder;
        options.env["KVPC_DRIVES"] = "A:p0:" + f.driveType + " B:p1:" + f.driveType;
        options.env["KVPC_DISK_B"] = imd;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        options.input = in;
        return runProgram(folder + "/" + program + ".EXE", args, options);
    }

    static int peerFreeKilobytes(const std::string& folder, const PeerFormat& f, const std::string& image) {
        return cpmlsFreeKilobytes(folder, f.name, image);
    }
};

TEST_P(PeerDiskette, KvlistListsWhatCpmlsLists) {
    std::vector<std::string> files = cpmlsFiles(folder, f, raw);
    ASSERT_EQ(files.size(), peerFiles.size());
    std::string listing = kvlistNames(files);

    ProgramRun list = run("KVLIST", {"/" + f.name, "b:"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // The listing body starts after the heading line and one empty line: the offset adds 9, the
    // length of " format\n\n", to the description's length.
    size_t start = list.out.find(f.description + " format\n\n");
    ASSERT_NE(start, std::string::npos) << list.out;
    EXPECT_EQ(list.out.substr(start + f.description.size() + 9),
              listing + "\n" + std::to_string(peerFreeKilobytes(folder, f, raw)) + "K free on drive B:\n");
}

TEST_P(PeerDiskette, KvgetCopiesWhatCpmcpCopiesInEveryMode) {
    std::map<std::string, std::string> expected;
    for (int user : {0, 5})
        for (auto& [name, data] : peerCopies(user)) expected[dosName(name)] = data;
    // Equal sizes also prove that no two peer names became the same DOS name.
    ASSERT_EQ(expected.size(), peerFiles.size());

    // Into the current directory, and into a directory named as destination.
    std::string current = folder + "/current";
    std::filesystem::create_directories(current + "/OUT");
    writeFileBytes(current + "/KVFORMS.DEF", kvformsText(f));
    // The first run has no destination and copies into the working folder; the second names OUT,
    // an existing folder, so the files go inside it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/" + f.name, "B*:*.*"}, {"/" + f.name, "B*:*.*", "OUT"}}) {
        ProgramRun get = run("KVGET", args, "", current);
        ASSERT_EQ(get.status, 0) << get.err;
        EXPECT_NE(get.out.find("6 file(s) copied\nCopy complete\n"), std::string::npos) << get.out;
        std::string into = args.size() == 3 ? current + "/OUT/" : current + "/";
        for (const auto& [name, data] : expected) EXPECT_EQ(readFileBytes(into + name), data) << name;
    }

    // Everything into one file, in the order the copying lines show.
    ProgramRun get = run("KVGET", {"/" + f.name, "B*:*.*", "ALL.BIN"});
    ASSERT_EQ(get.status, 0) << get.err;
    std::string joined;
    // Group 2 is the name as KVGET prints it; dosName maps it to the key used in expected.
    std::regex copying(R"(Copying B([0-9]+):(\S+) to ALL\.BIN\n)");
    int count = 0;
    for (auto m = std::sregex_iterator(get.out.begin(), get.out.end(), copying); m != std::sregex_iterator(); ++m) {
        joined += expected[dosName((*m)[2])];
        count++;
    }
    EXPECT_EQ(count, 6) << get.out;
    EXPECT_EQ(readFileBytes(folder + "/ALL.BIN"), joined);
}

TEST_P(PeerDiskette, KvdelErasesWhatCpmrmErases) {
    std::string peer = folder + "/peer.raw";
    writeFileBytes(peer, readFileBytes(raw));
    // cpmrm makes the same two deletions on its own copy of the dump: every file of user 5, then
    // big.dat of user 0.
    for (const char* name : {"5:*", "0:big.dat"}) {
        ProgramRun rm = runPeer(folder, "cpmrm", {"-f", f.name, peer, name});
        ASSERT_EQ(rm.status, 0) << rm.err;
    }

    // The deletions run as two separate programs, so the second works on the image that the first
    // saved.
    ProgramRun first = run("KVDEL", {"/" + f.name, "B5:*.*"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Deleted SEVERAL.BIN\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Deleted PIP.COM\n"), std::string::npos) << first.out;
    ProgramRun second = run("KVDEL", {"/" + f.name, "b:big.dat"});
    EXPECT_EQ(second.status, 0) << second.err;

    std::string ours = folder + "/ours.raw";
    // Our IMD is turned back into a raw dump so that cpmls -D can compare directories and fsck.cpm
    // can check the allocation.
    writeFileBytes(ours, imdToRaw(f, imd));
    EXPECT_EQ(runPeer(folder, "cpmls", {"-f", f.name, "-D", ours}).out,
              runPeer(folder, "cpmls", {"-f", f.name, "-D", peer}).out);
    ProgramRun fsck = runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", ours});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    // The free space KVDEL reports after its last deletion must equal what cpmls counts on the
    // image it left.
    EXPECT_NE(second.out.find("\n" + std::to_string(peerFreeKilobytes(folder, f, ours)) + "K free on drive B:\n"),
              std::string::npos)
        << second.out;
}

// The lambda names each instantiation by its format name, so a failure shows the format in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Formats, PeerDiskette, testing::ValuesIn(peerFormats),
                         [](const testing::TestParamInfo<PeerFormat>& info) { return info.param.name; });

}  // namespace
