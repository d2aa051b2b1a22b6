// Loading, patching and writing the suite, and whole installation runs of
// the built KVSETUP with scripted keys.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kvsetup.h"
#include "kvsetup_child.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

// The marker, spelled in pieces so no test file carries it whole.
const std::string marker = std::string("KORV") + "$" + "INSTALL";

// A small stand-in for a configurable program: some bytes, the marker and
// an unconfigured table, more bytes, and the marker once more.
std::string fakeProgram(const std::string& head) {
    // The table starts 13 bytes after each marker: 12 characters and a NUL. It is 33 bytes of
    // 0xFF, which is the unconfigured table.
    return head + marker + '\0' + std::string(33, '\xFF') + "tail" + marker + '\0' +
           std::string(33, '\xFF');
}

// The 33 table bytes KVSETUP writes for class c and the given slots.
std::string tableBytes(int machineClass, const std::string& slots) {
    // Slots shorter than 32 bytes are padded with 0xFF. The 8 bytes of two slots leave 24 bytes of
    // padding.
    std::string bytes(1, char(machineClass));
    bytes += slots;
    bytes.resize(33, '\xFF');
    return bytes;
}

TEST(LoadFiles, EveryRowInOrderWithMissingOnesReported) {
    std::string folder = kvtest::freshFolder("load");
    fs::create_directories(folder + "/SUB");
    writeWholeFile(folder + "/SUB/KVGET.EXE", fakeProgram("get"));
    writeWholeFile(folder + "/SUB/kvlist.exe", fakeProgram("list"));
    writeWholeFile(folder + "/SUB/KVFORMS.DEF", "");
    for (const char* label : {"A.KVL", "B.KVL", "C.KVL"}) writeWholeFile(folder + "/SUB/" + label, label);
    fs::create_directories(folder + "/SUB/D.KVL");  // a folder is no file
    auto run = kvtest::runInChild({{"KVPC_DOS_D", folder}}, "", [](const std::string& result) {
        // loadFiles reads into this buffer, so it must be allocated first.
        kvsetup::scratchBuffer = static_cast<uint8_t*>(nearAlloc(kvsetup::scratchSize));
        kvsetup::loadFiles("D:\\SUB");
        std::string slots;
        for (int i = 0; i < kvsetup::slotTable.count; ++i) {
            const kvsetup::FileSlot& s = kvsetup::slotTable.slots[i];
            // An image starts with a 13-byte name field. length counts only the file bytes after
            // it, so the empty KVFORMS.DEF shows 0.
            slots += std::to_string(s.row) + ":" +
                     (s.image ? reinterpret_cast<const char*>(s.image) : "-") + ":" +
                     std::to_string(s.length) + " ";
        }
        writeWholeFile(result, slots);
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.result, "0:-:0 1:KVGET.EXE:" + std::to_string(fakeProgram("get").size()) +
                              " 2:-:0 3:-:0 4:-:0 5:-:0 6:KVLIST.EXE:" +
                              std::to_string(fakeProgram("list").size()) +
                              " 7:-:0 8:-:0 9:KVFORMS.DEF:0 10:A.KVL:5 10:B.KVL:5 10:C.KVL:5 ");
    auto lines = kvtest::screenLines(run.screen);
    const char* expected[] = {
        "Reading files...", "", "Couldn't find D:\\SUB\\KVMAIN.EXE", "Reading KVGET.EXE",
        "Couldn't find D:\\SUB\\KVPUT.EXE", "Couldn't find D:\\SUB\\KVINIT.EXE",
        "Couldn't find D:\\SUB\\KVDEL.EXE", "Couldn't find D:\\SUB\\KVSHOW.EXE", "Reading KVLIST.EXE",
        "Couldn't find D:\\SUB\\KVPACK.EXE", "Couldn't find D:\\SUB\\KVUNPACK.EXE",
        "Reading KVFORMS.DEF", "Reading A.KVL", "Reading B.KVL", "Reading C.KVL", "",
    };
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[i], expected[i]) << "row " << i;
}

TEST(LoadFiles, SourcesEndingInASeparatorGetNoOther) {
    std::string folder = kvtest::freshFolder("separator");
    // A source that already ends in a colon or backslash is used as it is, for example
    // D:KVMAIN.EXE.
    for (const std::string source : {"D:", "D:\\"}) {
        SCOPED_TRACE(source);
        auto run = kvtest::runInChild({{"KVPC_DOS_D", folder}}, "", [source](const std::string&) {
            kvsetup::scratchBuffer = static_cast<uint8_t*>(nearAlloc(kvsetup::scratchSize));
            kvsetup::loadFiles(source.c_str());
        });
        ASSERT_EQ(run.status, 0) << run.err;
        auto lines = kvtest::screenLines(run.screen);
        EXPECT_EQ(lines[2], "Couldn't find " + source + "KVMAIN.EXE");
        EXPECT_EQ(lines[12], "Couldn't find " + source + "*.KVL");
    }
}

TEST(LoadFiles, MoreFilesThanSlotsEndBeforeAnythingIsWritten) {
    std::string source = kvtest::freshFolder("many"), destination = kvtest::freshFolder("many-out");
    // The 45 labels plus the 10 fixed rows, which take slots even when missing, make 55 slots,
    // over the limit of 50.
    for (int i = 0; i < 45; ++i) writeWholeFile(source + "/L" + std::to_string(i) + ".KVL", "x");
    kvtest::ProgramOptions options;
    options.env = {{"KVPC_DOS_D", source}, {"KVPC_DOS_E", destination},
                   {"KVPC_SCREEN", destination + "/../many-screen"}};
    // A key to pass the introduction, then D: as source and E: as destination.
    options.input = " D:\rE:\r";
    auto run = kvtest::runProgram(kvtest::suitePath("KVSETUP"), {}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_empty(destination));
    auto lines = kvtest::screenLines(readWholeFile(destination + "/../many-screen"));
    EXPECT_EQ(lines[0], "Too many files to install - at most 50 can be installed at once");
    fs::remove(destination + "/../many-screen");
}

// Patching goes by each slot's row: a row that loaded nothing (its file
// could not be read) leaves the others' tables where they belong.
TEST(PatchImages, EachSlotByItsOwnRow) {
    kvtest::bareMachine();
    // The 13 leading zero bytes stand for the image's name field. The messages below still name
    // the files, so the name comes from the row.
    std::string get = std::string(13, '\0') + fakeProgram("get");
    std::string bare = std::string(13, '\0') + "no marker here";
    std::string list = std::string(13, '\0') + fakeProgram("a longer head");
    std::string label = std::string(13, '\0') + fakeProgram("label");
    // The marker here is followed by only "short", fewer than the 33 table bytes.
    std::string cut = std::string(13, '\0') + "xx" + marker + '\0' + "short";
    auto& table = kvsetup::slotTable;
    auto slot = [](std::string& image, int row) {
        return kvsetup::FileSlot{reinterpret_cast<uint8_t*>(image.data()), uint32_t(image.size() - 13), row};
    };
    table.slots[0] = {nullptr, 0, 0};
    table.slots[1] = slot(get, 1);
    table.slots[2] = slot(cut, 3);
    table.slots[3] = slot(bare, 4);  // KVDEL; the row before had its file unreadable
    table.slots[4] = slot(list, 6);
    table.slots[5] = slot(label, 10);
    table.count = 6;
    const std::string before[] = {get, cut, bare, list, label};

    kvsetup::DriveTable drives;
    drives.machineClass = 0;
    for (auto& e : drives.drives) e = {0xFF, 0xFF, 0xFF, 0xFF};
    drives.drives[0] = {'A', 0, 0, 2};
    drives.drives[1] = {'B', 3, 1, 4};
    // Only KVGET and KVLIST are patched. Row 0 has no image, and the row 10 label is only copied.
    EXPECT_EQ(kvsetup::patchImages(drives), 2);

    const std::string written = tableBytes(0, std::string("A\0\0\2B\3\1\4", 8));
    auto patched = [&](const std::string& original, const std::string& head) {
        std::string expected = original;
        // The offset is 13 name bytes, then the head, then 13 marker bytes. Only the first table
        // is replaced, and the copy after "tail" stays 0xFF.
        expected.replace(13 + head.size() + 13, 33, written);
        return expected;
    };
    EXPECT_EQ(get, patched(before[0], "get"));
    EXPECT_EQ(list, patched(before[3], "a longer head"));
    EXPECT_EQ(cut, before[1]);    // a marker too near the end is not written past it
    EXPECT_EQ(bare, before[2]);
    EXPECT_EQ(label, before[4]);  // copy-only rows are never patched
    EXPECT_EQ(kvtest::screenRow(1), "Couldn't patch KVINIT.EXE");
    EXPECT_EQ(kvtest::screenRow(3), "Couldn't patch KVDEL.EXE");
}

struct SourceCase {
    const char* source;
    char destination;
    bool sameDrive;
};

// The swap check by drive, whatever case the source's letter was typed in;
// a source without a drive lies on the current drive (E: here).
TEST(SwapCheck, SourceOnTheDestinationDrive) {
    std::string folder = kvtest::freshFolder("swapcheck");
    auto run = kvtest::runInChild({{"KVPC_DOS_E", folder}, {"KVPC_CURRENT", "E"}}, "",
                                  [](const std::string& result) {
        // Drive letters compare without regard to case. A source with no drive lies on the current
        // drive E:, so "\KV" matches E: but not C:.
        const SourceCase cases[] = {
            {"A:", 'A', true}, {"a:", 'A', true}, {"a:\\KV", 'A', true}, {"B:", 'A', false},
            {"\\KV", 'E', true}, {"KV", 'E', true}, {"\\KV", 'C', false}, {"e:", 'C', false},
        };
        std::string got;
        for (const SourceCase& c : cases)
            got += kvsetup::sourceOnDrive(c.source, c.destination) == c.sameDrive ? '.' : 'X';
        writeWholeFile(result, got);
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.result, "........");  // an X marks the case that went wrong
}

struct Installation {
    std::string source, destination, screenFile;
    kvtest::ProgramOptions options;
    explicit Installation(const std::string& name) {
        // D: serves the built suite and E: a fresh, empty folder. The two drives decide the table
        // the programs get.
        source = KV_SUITE_DIR;
        destination = kvtest::freshFolder(name);
        screenFile = kvtest::freshFolder(name + "-screen") + "/screen";
        options.env = {{"KVPC_DOS_D", source},
                       {"KVPC_DOS_E", destination},
                       {"KVPC_DRIVES", "A:p0:360K B:p1:1.44M"},
                       {"KVPC_SCREEN", screenFile}};
    }
    kvtest::ProgramRun run(const std::string& keys) {
        options.input = keys;
        return kvtest::runProgram(kvtest::suitePath("KVSETUP"), {}, options);
    }
    std::vector<std::string> screen() const { return kvtest::screenLines(readWholeFile(screenFile)); }
};

// A run that ends normally clears the screen, so a blank screen file shows it finished.
bool screenIsBlank(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (!line.empty()) return false;
    return true;
}

TEST(Installation, WholeRunPatchesTheProgramsAndCopiesTheRest) {
    Installation install("whole");
    // An older KVGET.EXE is already in the destination, and the run must overwrite it.
    writeWholeFile(install.destination + "/KVGET.EXE", "an older installation");
    // Any key, source D:, destination E:, the AT proposed is right, detect
    // the drives, no changes, any key at the end.
    auto run = install.run(" D:\rE:\ryyn ");
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output may hold bells but nothing else.
    EXPECT_EQ(run.out.find_first_not_of('\a'), std::string::npos);
    EXPECT_TRUE(screenIsBlank(install.screen()));

    // Class 1 with A: unit 0, primary, type 1 (360K) and B: unit 1, primary, type 4 (1.44M), as
    // KVPC_DRIVES describes.
    const std::string table = tableBytes(1, std::string("A\0\0\1B\1\0\4", 8));
    for (const char* name : {"KVGET.EXE", "KVLIST.EXE", "KVDEL.EXE", "KVPUT.EXE"}) {
        SCOPED_TRACE(name);
        std::string original = readWholeFile(install.source + "/" + name);
        std::string copy = readWholeFile(install.destination + "/" + name);
        size_t at = original.find(marker);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(copy.size(), original.size());
        EXPECT_EQ(copy.substr(at + 13, 33), table);
        // Once the expected table is placed in the original, the two files must be identical.
        original.replace(at + 13, 33, table);
        EXPECT_TRUE(copy == original) << "bytes besides the table changed";
    }
    for (const char* name : {"KVUNPACK.EXE", "KVPACK.EXE", "KVFORMS.DEF"})
        EXPECT_TRUE(readWholeFile(install.source + "/" + name) ==
                    readWholeFile(install.destination + "/" + name))
            << name;
    // KVSETUP and KVSUM are not copied to the destination.
    EXPECT_FALSE(fs::exists(install.destination + "/KVSETUP.EXE"));
    EXPECT_FALSE(fs::exists(install.destination + "/KVSUM.EXE"));

    // The installed KVLIST runs, as installed, configured on the sample diskette.
    kvtest::ProgramOptions list;
    list.workingFolder = install.destination;
    // A: holds the sample diskette read-only, and KVFORM is unset so only the installed table can
    // configure KVLIST.
    list.env = {{"KVPC_DRIVES", "A:p0:360K B:p1:1.44M"},
                {"KVPC_DISK_A", std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD,ro"}};
    list.unset = {"KVFORM"};
    auto listing = kvtest::runProgram(install.destination + "/KVLIST.EXE", {"/KP2", "A:"}, list);
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.err.find("not been configured"), std::string::npos);
    EXPECT_NE(listing.out.find("Kaypro"), std::string::npos) << listing.out;
}

TEST(Installation, EscapeAtTheIntroductionWritesNothing) {
    Installation install("escape");
    auto run = install.run("\x1b");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(install.destination));
    EXPECT_TRUE(screenIsBlank(install.screen()));
}

TEST(Installation, CtrlBreakInTheSourceLineEndsWithStatus1) {
    Installation install("break");
    // \x03 is Ctrl-Break typed during the source answer.
    auto run = install.run(" D:\x03");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");  // ended by the break, not by the end of the keys
    EXPECT_TRUE(fs::is_empty(install.destination));
    EXPECT_TRUE(screenIsBlank(install.screen()));
}

TEST(Installation, CtrlBreakInTheDestinationLineEndsWithStatus1) {
    Installation install("break-destination");
    // Keys after the break would finish the installation, were it not taken.
    auto run = install.run(" D:\rE\x03" "E:\ryyn ");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(install.destination));
    EXPECT_TRUE(screenIsBlank(install.screen()));
}

// Enter alone at the source question reads from the current directory of A:.
TEST(Installation, EmptySourceAnswerReadsDriveA) {
    Installation install("source-a");
    install.source = kvtest::freshFolder("source-a-files");
    writeWholeFile(install.source + "/KVFORMS.DEF", "KP2 definitions");
    // D: is removed, A: serves the source folder, and only B: is a diskette drive.
    install.options.env.erase("KVPC_DOS_D");
    install.options.env["KVPC_DOS_A"] = install.source;
    install.options.env["KVPC_DRIVES"] = "B:p1:1.44M";
    auto run = install.run(" \rE:\ryyn ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readWholeFile(install.destination + "/KVFORMS.DEF"), "KP2 definitions");
}

TEST(Installation, LowerCaseSourceOnTheDestinationDriveAsksForTheSwap) {
    Installation install("swap");
    // E: now serves the suite itself, so the source e: is on the destination drive.
    install.options.env["KVPC_DOS_E"] = install.source;  // installing onto the source
    auto run = install.run(" e:\rE:\r\x1b");
    EXPECT_EQ(run.status, 0) << run.err;  // Escape at the swap prompt
    EXPECT_TRUE(screenIsBlank(install.screen()));
}

// A destination typed in lower case, an empty file, and a destination name
// taken by a folder: that one file is skipped, the files after it are still
// written.
TEST(Installation, LowerCaseDestinationEmptyFileAndOneThatCannotBeCreated) {
    Installation install("lower");
    install.source = kvtest::freshFolder("lower-source");
    install.options.env["KVPC_DOS_D"] = install.source;
    fs::copy_file(std::string(KV_SUITE_DIR) + "/KVGET.EXE", install.source + "/KVGET.EXE");
    writeWholeFile(install.source + "/KVFORMS.DEF", "KP2 definitions");
    writeWholeFile(install.source + "/EMPTY.KVL", "");
    // A folder takes the name KVFORMS.DEF, so that one file cannot be created.
    fs::create_directories(install.destination + "/KVFORMS.DEF");

    auto run = install.run(" D:\re:\ryyn ");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string original = readWholeFile(install.source + "/KVGET.EXE");
    std::string copy = readWholeFile(install.destination + "/KVGET.EXE");
    ASSERT_EQ(copy.size(), original.size());
    // KVGET is patched as usual even though a later file fails.
    EXPECT_EQ(copy.substr(original.find(marker) + 13, 33),
              tableBytes(1, std::string("A\0\0\1B\1\0\4", 8)));
    EXPECT_TRUE(fs::is_directory(install.destination + "/KVFORMS.DEF"));
    ASSERT_TRUE(fs::is_regular_file(install.destination + "/EMPTY.KVL"));
    EXPECT_EQ(fs::file_size(install.destination + "/EMPTY.KVL"), 0u);
}

struct DestinationCase {
    const char* answer;
    const char* message;
};

TEST(Installation, BadDestinationAnswersAreRefused) {
    const char* form = "The correct form is d:, where d is a drive letter. Press any key...";
    const char* missing = "That drive does not exist - press any key to try again...";
    const DestinationCase cases[] = {
        {"C", form}, {"C:\\", form}, {"CC:", form}, {"1:", form}, {"Q:", missing}, {"q:", missing},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.answer);
        Installation install("destination");
        // Input ends at the key the message asks for.
        auto run = install.run(std::string(" D:\r") + c.answer + "\r");
        EXPECT_EQ(run.status, 1);
        auto lines = install.screen();
        EXPECT_EQ(lines[6], "follwed by a colon, or press ENTER if the destination is drive C:");
        EXPECT_EQ(lines[7], c.answer);  // typed on the line after the screen
        EXPECT_EQ(lines[8].substr(0, std::strlen(c.message)), c.message);
        EXPECT_TRUE(fs::is_empty(install.destination));
    }
}

TEST(Installation, FullDestinationDiskEndsWithStatus199) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    Installation install("full");
    // A 1 MB file system is too small for the suite, so writing runs out of space.
    if (mount("tmpfs", install.destination.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    auto run = install.run(" D:\rE:\ryyn ");
    // The partial file is read before unmounting, because the unmount removes it.
    std::string partial = readWholeFile(install.destination + "/KVGET.EXE");
    umount(install.destination.c_str());
    EXPECT_EQ(run.status, 199) << run.err;
    auto lines = install.screen();
    EXPECT_EQ(lines[0], "Writing E:KVGET.EXE");
    EXPECT_EQ(lines[3], "ERROR--Out of disk space--quitting.");
    EXPECT_GT(partial.size(), 0u);  // the partial file stays
}

}  // namespace
