// The formats of the shipped KVFORMS.DEF against cpmtools' own definitions
// of the same diskettes: cpmtools writes a diskette with its format, the
// tracks are laid out as the machine records them, and KVLIST and KVGET,
// reading with the shipped definition, must see what cpmls and cpmcp see.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cpm_peer.h"

namespace {

using namespace kvtest;

// The physical layout is written here from the machines' documentation,
// apart from the definition under test. The raw image holds the tracks
// cylinder by cylinder, head 0 then head 1, and position p of a track is
// the sector numbered first + p, as cpmtools and libdsk order them. Where
// libdsk names the format, dsktrans lays the tracks out by its own table,
// and the layout here must agree with it.
struct ShippedFormat {
    const char* name;      // in data/KVFORMS.DEF
    const char* cpmtools;  // in cpmtools' diskdefs
    const char* libdsk;    // dsktrans -format name, or nullptr
    int cylinders, sides, sectors, sectorSize;
    int firstSector1, firstSector2;  // R of raw position 0 on each side
    int head1, head2;                // H recorded in the IDs of each side
    bool fm, highRate;
    const char* driveType;  // KVPC_DRIVES type of the drive it goes in
    int driveTypeCode;      // the same as a drive table code
};

const ShippedFormat shippedFormats[] = {
    {"IBM8", "ibm-3740", nullptr, 77, 1, 26, 128, 1, 0, 0, 0, true, true, "8in", 5},
    {"KP2", "kpii", nullptr, 40, 1, 10, 512, 0, 0, 0, 0, false, false, "360K", 1},
    {"KP4", "kpiv", nullptr, 40, 2, 10, 512, 0, 10, 0, 0, false, false, "360K", 1},
    {"OSSD", "osb1sssd", nullptr, 40, 1, 10, 256, 1, 0, 0, 0, true, false, "360K", 1},
    {"OSDD", "osborne1", nullptr, 40, 1, 5, 1024, 1, 0, 0, 0, false, false, "360K", 1},
    {"PCW", "pcw", "pcw180", 40, 1, 9, 512, 1, 0, 0, 0, false, false, "360K", 1},
    {"MD2", "morsddd", nullptr, 40, 1, 5, 1024, 1, 0, 0, 0, false, false, "360K", 1},
    {"C86S", "ibmpc-514ss", "ibm160", 40, 1, 8, 512, 1, 0, 0, 0, false, false, "360K", 1},
    {"C86D", "ibmpc-514ds", "ibm320", 40, 2, 8, 512, 1, 1, 0, 1, false, false, "360K", 1},
    {"C12M", "pc1.2m", nullptr, 80, 2, 15, 512, 1, 1, 0, 1, false, true, "1.2M", 2},
    {"C720", "cpm86-720", nullptr, 80, 2, 9, 512, 1, 1, 0, 1, false, false, "720K", 3},
    {"C144", "cpm86-144feat", "ibm1440", 80, 2, 18, 512, 1, 1, 0, 1, false, true, "1.44M", 4},
    {"PCW7", "cf2dd", "pcw720", 80, 2, 9, 512, 1, 1, 0, 1, false, false, "720K", 3},
    {"CPCS", "cpcsys", "cpcsys", 40, 1, 9, 512, 0x41, 0, 0, 0, false, false, "360K", 1},
    {"CPCD", "cpcdata", "cpcdata", 40, 1, 9, 512, 0xC1, 0, 0, 0, false, false, "360K", 1},
    {"AMP1", "amp1", "ampro200", 40, 1, 10, 512, 1, 0, 0, 0, false, false, "360K", 1},
    {"AMP2", "ampro400d", "ampro400d", 40, 2, 10, 512, 17, 17, 0, 1, false, false, "360K", 1},
    {"AMP3", "amp3", "ampro400s", 80, 1, 5, 1024, 1, 0, 0, 0, false, false, "720K", 3},
    {"AMP4", "amp4", "ampro800", 80, 2, 5, 1024, 17, 17, 0, 1, false, false, "720K", 3},
};

void PrintTo(const ShippedFormat& s, std::ostream* out) { *out << s.name << " (" << s.cpmtools << ")"; }

// Small, yet a file past one 16K extent, one of part of a record, an empty
// one and a second user area; the last one goes to the end of the diskette,
// so that every side and the order of the tracks over them count.
const std::vector<CpmFile> shippedFiles = {
    {0, "read.me", patternBytes(300, 11)},
    {3, "prog.com", patternBytes(5000, 12)},
    {0, "data.bin", patternBytes(20000, 13)},
    {3, "empty.txt", ""},
};
const CpmFile lastFile = {0, "last.dat", patternBytes(1000, 14)};
const size_t fileCount = shippedFiles.size() + 1;

std::string shippedText() { return readFileBytes(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"); }

// "NAME description" of every BEGIN line of the shipped file.
std::map<std::string, std::string> shippedDescriptions() {
    std::map<std::string, std::string> found;
    std::istringstream lines(shippedText());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("BEGIN ", 0) != 0) continue;
        std::istringstream words(line.substr(6));
        std::string name, description;
        words >> name;
        std::getline(words >> std::ws, description);
        found[name] = description;
    }
    return found;
}

PeerFormat physicalLayout(const ShippedFormat& s) {
    PeerFormat f{};
    f.name = s.name;
    f.cylinders = s.cylinders;
    f.sides = s.sides;
    f.sectors = s.sectors;
    f.sectorSize = s.sectorSize;
    f.firstSector1 = s.firstSector1;
    f.firstSector2 = s.firstSector2;
    f.head1 = s.head1;
    f.head2 = s.head2;
    f.fm = s.fm;
    f.highRate = s.highRate;
    f.order = TrackOrder::sides;
    f.viaDsktrans = false;
    return f;
}

// Every track of the image where the row puts it, with the row's IDs.
void expectLayout(const ShippedFormat& s, const std::string& imd) {
    PeerFormat f = physicalLayout(s);
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(imd));
    EXPECT_EQ(tracks.size(), size_t(s.cylinders * s.sides));
    for (const ImdTrack& t : tracks) {
        SCOPED_TRACE("cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head));
        EXPECT_LT(t.cylinder, s.cylinders);
        EXPECT_LT(t.head, s.sides);
        EXPECT_EQ(t.mode, imdMode(f));
        EXPECT_EQ(t.sizeCode, sizeCode(s.sectorSize));
        EXPECT_EQ(t.recordedHead, t.head == 0 ? s.head1 : s.head2);
        std::vector<int> numbers, expected;
        for (const ImdSector& sector : t.sectors) numbers.push_back(sector.R);
        for (int p = 0; p < s.sectors; p++) expected.push_back((t.head == 0 ? s.firstSector1 : s.firstSector2) + p);
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, expected);
    }
}

class ShippedFormatDiskette : public testing::TestWithParam<ShippedFormat> {
protected:
    ShippedFormat s;
    std::string folder, raw, imd, error;

    void SetUp() override {
        s = GetParam();
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = makeTestFolder("Shipped-" + test.substr(0, 10) + "-" + s.name);
        raw = folder + "/" + s.name + ".raw";
        size_t diskBytes = size_t(s.cylinders) * s.sides * s.sectors * s.sectorSize;
        ASSERT_TRUE(makeCpmtoolsImage(folder, s.cpmtools, raw, diskBytes, shippedFiles, &error)) << error;
        ASSERT_TRUE(copyToDiskEnd(folder, s.cpmtools, raw, lastFile, &error)) << error;
        if (s.libdsk) {
            imd = folder + "/" + s.name + ".IMD";
            ProgramRun trans =
                runPeer(folder, "dsktrans", {"-itype", "raw", "-format", s.libdsk, "-otype", "imd", raw, imd});
            ASSERT_EQ(trans.status, 0) << trans.err;
            expectLayout(s, imd);
        } else {
            imd = rawToImd(folder, physicalLayout(s), raw, &error);
            ASSERT_TRUE(error.empty()) << error;
        }
        writeFileBytes(folder + "/KVFORMS.DEF", shippedText());
        for (const char* program : {"KVLIST", "KVGET"})
            ASSERT_FALSE(configuredProgram(folder, program, s.driveTypeCode).empty()) << program;
    }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args) {
        ProgramOptions options;
        options.workingFolder = folder;
        options.env["KVPC_DRIVES"] = std::string("A:p0:") + s.driveType + " B:p1:" + s.driveType;
        options.env["KVPC_DISK_B"] = imd;
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        return runProgram(folder + "/" + program + ".EXE", args, options);
    }
};

TEST_P(ShippedFormatDiskette, KvlistListsWhatCpmlsLists) {
    std::vector<std::string> files = cpmlsFiles(folder, s.cpmtools, raw);
    ASSERT_EQ(files.size(), fileCount);
    int freeKilobytes = cpmlsFreeKilobytes(folder, s.cpmtools, raw);
    ASSERT_GE(freeKilobytes, 0);

    ProgramRun list = run("KVLIST", {std::string("/") + s.name, "b:"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    std::string heading = shippedDescriptions()[s.name] + " format\n\n";
    size_t start = list.out.find(heading);
    ASSERT_NE(start, std::string::npos) << list.out;
    EXPECT_EQ(list.out.substr(start + heading.size()),
              kvlistNames(files) + "\n" + std::to_string(freeKilobytes) + "K free on drive B:\n");
}

TEST_P(ShippedFormatDiskette, KvgetCopiesWhatCpmcpCopies) {
    std::map<std::string, std::string> expected;
    for (int user : {0, 3})
        for (auto& [name, data] : cpmcpCopies(folder, s.cpmtools, raw, user, &error)) expected[dosName(name)] = data;
    ASSERT_EQ(error, "");
    ASSERT_EQ(expected.size(), fileCount);

    std::filesystem::create_directories(folder + "/OUT");
    ProgramRun get = run("KVGET", {std::string("/") + s.name, "B*:*.*", "OUT"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find(std::to_string(fileCount) + " file(s) copied\nCopy complete\n"), std::string::npos) << get.out;
    for (const auto& [name, data] : expected) EXPECT_EQ(readFileBytes(folder + "/OUT/" + name), data) << name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedFormatDiskette, testing::ValuesIn(shippedFormats),
                         [](const testing::TestParamInfo<ShippedFormat>& info) { return info.param.name; });

// A definition joins the file only with its proof beside it.
TEST(ShippedFormats, EveryShippedDefinitionIsProvenAgainstCpmtools) {
    std::map<std::string, std::string> descriptions = shippedDescriptions();
    ASSERT_FALSE(descriptions.empty());
    for (const auto& [name, description] : descriptions) {
        bool proven = std::any_of(std::begin(shippedFormats), std::end(shippedFormats),
                                  [&](const ShippedFormat& s) { return name == s.name; });
        EXPECT_TRUE(proven) << name << " " << description;
    }
}

}  // namespace
