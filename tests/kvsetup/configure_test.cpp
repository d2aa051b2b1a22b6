// Machine class, drive detection on PCs built from set-up variables, the
// drive table screen and its edit dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kvsetup.h"
#include "dos.h"
#include "kvsetup_child.h"

namespace {

using kvsetup::DriveEntry;
using kvsetup::DriveTable;
using kvtest::screenRow;

// The byte that marks an unused field in a drive slot.
constexpr uint8_t E = kvsetup::emptySlot;

// Lays out a table as the program stores it: the low byte of the machine class, then for each slot
// its letter, unit, adapter and drive type.
std::string tableBytes(const DriveTable& table) {
    std::string bytes(1, char(table.machineClass));
    for (const DriveEntry& e : table.drives)
        bytes += std::string{char(e.letter), char(e.unit), char(e.adapter), char(e.driveType)};
    return bytes;
}

// Slots not given are filled with E, so the result covers the whole table like tableBytes.
std::string expectedBytes(int machineClass, std::initializer_list<DriveEntry> filled) {
    DriveTable table;
    table.machineClass = uint16_t(machineClass);
    for (DriveEntry& e : table.drives) e = {E, E, E, E};
    size_t i = 0;
    for (const DriveEntry& e : filled) table.drives[i++] = e;
    return tableBytes(table);
}

// A child process passes its result back to the test through this file.
void writeResult(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// machine sets KVPC_MACHINE, keys are typed in order, machineClass is the expected answer and
// shown is the proposal on screen last.
struct ClassCase {
    const char* machine;
    const char* keys;
    int machineClass;
    const char* shown;
};

TEST(MachineClass, ProposedFromTheModelByteAndFlippedByNo) {
    const char* at = "You have a PC AT, IBM PS/2 or compatible.";
    const char* xt = "You have a PC XT, IBM PS/2 model 25 or 30 or compatible.";
    // n flips the proposal and y or Y accepts it. In "nny" AT goes to XT and back to AT. In "q?ny"
    // the q and ? are ignored.
    const ClassCase cases[] = {
        {"AT", "y", 1, at}, {"XT", "Y", 0, xt}, {"AT", "ny", 0, xt},
        {"XT", "nY", 1, at}, {"AT", "nny", 1, at}, {"XT", "q?ny", 1, at},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.keys);
        // Runs in a child process, so each case starts with its own machine and keyboard.
        auto run = kvtest::runInChild({{"KVPC_MACHINE", c.machine}}, c.keys, [](const std::string& result) {
            DriveTable table;
            kvsetup::askMachineClass(table);
            writeResult(result, std::string(1, char(table.machineClass)));
        });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.result, std::string(1, char(c.machineClass)));
        auto lines = kvtest::screenLines(run.screen);
        EXPECT_EQ(lines[0], "Although your computer may be an XT-type system, you may wish to force");
        // Each flip redraws the proposal on the same row, so row 10 holds the final one.
        EXPECT_EQ(lines[10], c.shown);  // the proposal last shown
        EXPECT_EQ(lines[13], "Is this correct? (Y or N)");
    }
}

struct ModelCase {
    uint8_t model;
    int machineClass;
};

// The model byte alone decides the proposal: the AT and the PS/2 models 50
// and up are AT-class, every other machine XT-class.
TEST(MachineClass, ProposalForEachModelByte) {
    const ModelCase cases[] = {
        {0xFC, 1}, {0xF8, 1}, {0xFE, 0}, {0xFF, 0}, {0xFB, 0}, {0xFA, 0}, {0xF9, 0}, {0x00, 0},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.model));
        // The machine is reset first, then only the model byte is changed, so nothing else affects
        // the proposal.
        kvtest::bareMachine();
        pc::memory()[hw::rom::modelByte] = c.model;
        kvtest::typeKeys("y");
        DriveTable table;
        kvsetup::askMachineClass(table);
        EXPECT_EQ(table.machineClass, c.machineClass);
    }
}

struct DetectCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::string expected;
};

TEST(DetectDrives, FromCmosEquipmentAndTheProbe) {
    // The E: host folder gets no slot, and the secondary adapter's drives get adapter 1. On an XT
    // every drive is recorded as type 1, whatever its size.
    const DetectCase cases[] = {
        {"AT with two drives: CMOS 24h", {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.44M"}},
         expectedBytes(1, {{'A', 0, 0, 2}, {'B', 1, 0, 4}})},
        {"XT with one drive", {{"KVPC_MACHINE", "XT"}, {"KVPC_DRIVES", "A:p0:360K"}},
         expectedBytes(1, {{'A', 0, 0, 1}})},
        {"XT with two drives", {{"KVPC_MACHINE", "XT"}, {"KVPC_DRIVES", "A:p0:720K B:p1:1.44M"}},
         expectedBytes(1, {{'A', 0, 0, 1}, {'B', 1, 0, 1}})},
        {"a drive on the secondary adapter",
         {{"KVPC_DRIVES", "A:p0:1.44M B:p1:720K D:s2:1.2M"}},
         expectedBytes(1, {{'A', 0, 0, 4}, {'B', 1, 0, 3}, {'D', 2, 1, 3}})},
        {"a third primary unit, a host folder beside it",
         {{"KVPC_DRIVES", "A:p0:1.2M B:p1:360K F:p2:720K"}, {"KVPC_DOS_E", "."}},
         expectedBytes(1, {{'A', 0, 0, 2}, {'B', 1, 0, 1}, {'F', 2, 0, 3}})},
        {"every place filled: eight slots",
         {{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.44M D:p2:720K E:p3:720K F:s0:720K G:s1:720K "
                          "H:s2:720K I:s3:720K"}},
         expectedBytes(1, {{'A', 0, 0, 2}, {'B', 1, 0, 4}, {'D', 2, 0, 3}, {'E', 3, 0, 3},
                           {'F', 0, 1, 3}, {'G', 1, 1, 3}, {'H', 2, 1, 3}, {'I', 3, 1, 3}})},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = kvtest::runInChild(c.env, "", [](const std::string& result) {
            // The class is not set here, so a 9 in the result means only that detectDrives left
            // the int 13h vector changed.
            DriveTable table;  // the class stays as it was
            const uint32_t vector = getVector(0x13);
            kvsetup::detectDrives(table);
            if (getVector(0x13) != vector) table.machineClass = 9;
            writeResult(result, tableBytes(table));
        });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.result, c.expected);
    }
}

// DOS may serve one unit under two letters (as a single drive's A: and B:
// are): only the first letter of a unit gets a slot.
TEST(DetectDrives, AnotherNameForAListedUnitIsNotAdded) {
    auto run = kvtest::runInChild({{"KVPC_DRIVES", "A:p0:1.2M B:p1:1.44M F:p2:720K"}}, "",
                                  [](const std::string& result) {
        pc::mapDosDiskette('G' - 'A', 0, 2);
        pc::mapDosDiskette('H' - 'A', 0, 1);
        pc::mapDosDiskette('I' - 'A', 1, 2);  // the same unit on the other adapter is another drive
        DriveTable table;
        kvsetup::detectDrives(table);
        writeResult(result, tableBytes(table));
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.result, expectedBytes(1, {{'A', 0, 0, 2}, {'B', 1, 0, 4}, {'F', 2, 0, 3},
                                            {'I', 2, 1, 3}}));
}

TEST(DetectDrives, ManualDefaultsAndTheChoice) {
    // x is ignored and N chooses manual entry. The defaults replace every slot: A: on unit 0,
    // primary adapter, type 1, with the others emptied.
    auto run = kvtest::runInChild({}, "xN", [](const std::string& result) {
        DriveTable table;
        for (DriveEntry& e : table.drives) e = {'Z', 1, 1, 1};
        kvsetup::chooseDetection(table);
        writeResult(result, tableBytes(table));
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.result, expectedBytes(1, {{'A', 0, 0, 1}}));
    auto lines = kvtest::screenLines(run.screen);
    EXPECT_EQ(lines[1], "Do you want the installation program to determine your diskette drive");
    EXPECT_EQ(lines[7], "information manually...");
}

class DriveTableScreen : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::bareMachine();
        // Each test starts from a table with every slot empty.
        for (DriveEntry& e : table.drives) e = {E, E, E, E};
    }
    DriveTable table;
};

TEST_F(DriveTableScreen, RowsAndNormalisation) {
    table.drives[0] = {'A', 0, 0, 2};
    // The screen shows unit 1, the secondary adapter and 360K, and the same values are written
    // back into the slot.
    table.drives[1] = {'B', 5, 3, 9};  // out of range: unit 1, secondary, 360K
    table.drives[2] = {'D', 2, 1, 0};
    table.drives[4] = {'G', 1, 0, 5};
    kvsetup::showDriveTable(table);
    EXPECT_EQ(screenRow(0), std::string(25, ' ') + "DISKETTE CONFIGURATION");
    EXPECT_EQ(pc::screenCell(0, 25).attribute, 11);
    EXPECT_EQ(screenRow(2), "The following diskettes are present on your computer:");
    EXPECT_EQ(screenRow(5),
              "    NO. DRIVE   UNIT   ADAPTER     DRIVE TYPE          FORMATS SUPPORTED");
    // Slot n is drawn on screen row 7 + n.
    EXPECT_EQ(screenRow(8), "     1.   A:     0     PRIMARY    1.2M 5.25\"          1.2M, 360K and 180K");
    EXPECT_EQ(screenRow(9), "     2.   B:     1    SECONDARY   360K 5.25\"             180K and 360K");
    EXPECT_EQ(screenRow(10), "     3.   D:     2    SECONDARY   Unknown type          Unknown");
    EXPECT_EQ(screenRow(11), "     4.   (NONE DEFINED)");
    EXPECT_EQ(screenRow(12), "     5.   G:     1     PRIMARY        8\"                Special 8\"");
    EXPECT_EQ(screenRow(15), "     8.   (NONE DEFINED)");
    const DriveEntry normalised{'B', 1, 1, 1};
    // Bytes 5 to 8 are slot 2, after the class byte and slot 1's four bytes.
    EXPECT_EQ(tableBytes(table).substr(5, 4), std::string(reinterpret_cast<const char*>(&normalised), 4));
    EXPECT_EQ(table.drives[3].unit, E);  // empty slots are left alone
}

struct EditCase {
    const char* what;
    std::string keys;
    int slot;
    DriveEntry before, after;
};

TEST_F(DriveTableScreen, EditDialog) {
    // Keys run in this order: y to edit, the slot number, then type, letter, unit and adapter, and
    // n to stop. In the refused-keys case, \r and 9 are refused before 2, x and 7 before 3, 1
    // before c, 4 before 3, and q before P, which gives {'C',3,0,3}. Type 0 empties the slot at
    // once but keeps the adapter.
    const EditCase cases[] = {
        {"every answer", "y3" "4" "d" "2" "s" "n", 3, {E, E, E, E}, {'D', 2, 1, 4}},
        {"Enter keeps each value", "y1" "\r\r\r\r" "n", 1, {'A', 0, 0, 2}, {'A', 0, 0, 2}},
        {"refused keys are asked again", "y\r92" "x73" "1c" "43" "qP" "n", 2, {'B', 1, 1, 4},
         {'C', 3, 0, 3}},
        {"0 empties the slot at once", "y2" "0" "n", 2, {'B', 1, 1, 4}, {E, E, 1, E}},
        {"Enter on an unknown type empties it", "y4" "\r" "n", 4, {'D', 2, 0, 0}, {E, E, 0, E}},
        {"an empty slot stays empty without a letter", "y5" "\r" "\r" "2" "p" "n", 5, {E, E, E, E},
         {E, 2, 0, E}},
        {"two edits in a row", "y6" "1" "a" "0" "p" "y6" "3" "\r\r" "s" "n", 6, {E, E, E, E},
         {'A', 0, 1, 3}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Slot numbers typed in the dialog start at 1.
        table.drives[c.slot - 1] = c.before;
        kvtest::typeKeys(c.keys);
        kvsetup::editDriveTable(table);
        const DriveEntry& got = table.drives[c.slot - 1];
        EXPECT_EQ(got.letter, c.after.letter);
        EXPECT_EQ(got.unit, c.after.unit);
        EXPECT_EQ(got.adapter, c.after.adapter);
        EXPECT_EQ(got.driveType, c.after.driveType);
        // Every scripted key must be used up, so a question that was skipped or asked twice shows
        // up here.
        EXPECT_TRUE(kvtest::fakeKeyboard.keys.empty());
    }
}

TEST_F(DriveTableScreen, DialogPromptsAndEchoes) {
    table.drives[0] = {'A', 0, 0, 2};
    kvtest::typeKeys("1" "4" "b" "1" "s");
    kvsetup::editDriveSlot(table);
    EXPECT_EQ(screenRow(17), "     Which number? 1");
    // The prompt text is drawn in attribute 10 and the echoed answer in 7. Column 19 comes right
    // after the 5 spaces and the 14-character prompt.
    EXPECT_EQ(pc::screenCell(17, 5).attribute, 10);
    EXPECT_EQ(pc::screenCell(17, 19).attribute, 7);
    EXPECT_EQ(screenRow(18), "     What type of drive?");
    EXPECT_EQ(screenRow(19),
              "     (0=None, 1=360K, 2=1.2M, 3=720K, 4=1.44M, 5=8\", ENTER=no change) 4");
    EXPECT_EQ(screenRow(20), "     Drive letter? (ENTER for no change) B");
    EXPECT_EQ(screenRow(21), "     Physical unit? (0-3, ENTER for no change) 1");
    EXPECT_EQ(screenRow(22), "     Primary or secondary adapter? (P, S, or ENTER for no change) S");
}

}  // namespace

namespace {

// Refused keys ring the bell on standard output; Enter at the slot question
// is refused without one.
TEST(EditDialog, BellForEachRefusedKey) {
    // Enter at the slot question is refused silently. The bells come from 9, 7, 4 and x in the
    // dialog and from q at askYesNo, five in all. Enter at the other questions keeps each default.
    auto run = kvtest::runInChild({}, "\r91" "7\r" "\r" "4\r" "x\r" "qy", [](const std::string& result) {
        DriveTable table;
        kvsetup::setManualDefaults(table);
        kvsetup::editDriveSlot(table);
        writeResult(result, tableBytes(table).substr(1, 4));
        kvsetup::askYesNo();
    });
    ASSERT_EQ(run.status, 0) << run.err;
    // substr(1, 4) skips the class byte. Slot 1 keeps the manual default because each answer was
    // Enter.
    EXPECT_EQ(run.result, std::string("A\0\0\1", 4));
    EXPECT_EQ(run.out, "\a\a\a\a\a");
}

}  // namespace
