/*
 * Runs pcStart in child processes under chosen KVPC_ environment variables and checks how setup
 * reacts to them. Each bad value ends the child with status 1 and a single error line on standard
 * error that begins with the variable's name, and nothing reaches standard output. A screen file
 * that cannot be written is refused at start. Defaults and accepted values are read back through
 * the machine, drive, DOS and BIOS data queries.
 */
#include <gtest/gtest.h>

#include "child.h"
#include "dos.h"
#include "fixture.h"
#include "hardware.h"
#include "machine.h"
#include "pc_hardware.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

class SetupVariables : public ScratchFolder {};

TEST_F(SetupVariables, BadValuesAreRefusedNamingTheVariable) {
    makeFile("disk.img", std::string(512, '\0'));
    struct Case {
        Environment environment;
        const char* message;
    };
    const Case cases[] = {
        {{{"KVPC_MACHINE", "PS2"}}, "KVPC_MACHINE: unknown machine 'PS2' (AT or XT)\n"},
        {{{"KVPC_DRIVES", "A:p0"}}, "KVPC_DRIVES: 'A:p0' is not letter:place:type, as A:p0:1.2M\n"},
        {{{"KVPC_DRIVES", "AB:p0:1.2M"}}, "KVPC_DRIVES: 'AB:p0:1.2M' is not letter:place:type, as A:p0:1.2M\n"},
        {{{"KVPC_DRIVES", "A:q0:1.2M"}}, "KVPC_DRIVES: unknown place 'q0' in 'A:q0:1.2M' (p0-p3 or s0-s3)\n"},
        {{{"KVPC_DRIVES", "A:p4:1.2M"}}, "KVPC_DRIVES: unknown place 'p4' in 'A:p4:1.2M' (p0-p3 or s0-s3)\n"},
        {{{"KVPC_DRIVES", "A:p0:2.88M"}},
         "KVPC_DRIVES: unknown drive type '2.88M' in 'A:p0:2.88M' (360K, 1.2M, 720K, 1.44M or 8in)\n"},
        {{{"KVPC_DRIVES", "A:p0:1.2M a:s0:360K"}}, "KVPC_DRIVES: drive letter A: used twice\n"},
        {{{"KVPC_DRIVES", "A:p0:1.2M B:p0:360K"}}, "KVPC_DRIVES: place p0 used twice\n"},
        {{{"KVPC_DISK_C", "/nowhere.imd"}}, "KVPC_DISK_C: C: is not a diskette drive of KVPC_DRIVES\n"},
        {{{"KVPC_DISK_A", ",ro"}}, "KVPC_DISK_A: no image file given\n"},
        {{{"KVPC_DISK_AB", "x.imd"}}, "KVPC_DISK_AB: 'AB' is not a drive letter\n"},
        {{{"KVPC_DOS_D", "/no/such/folder"}}, "KVPC_DOS_D: '/no/such/folder' is not a folder\n"},
        {{{"KVPC_DOS_D", ""}}, "KVPC_DOS_D: no folder given\n"},
        {{{"KVPC_DOS_1", "/tmp"}}, "KVPC_DOS_1: '1' is not a drive letter\n"},
        {{{"KVPC_DOS_D", "/tmp"}, {"KVPC_DOS_d", "/tmp"}}, "KVPC_DOS_d: drive D: given twice\n"},
        {{{"KVPC_CURRENT", "Q"}}, "KVPC_CURRENT: there is no drive Q: (set KVPC_DOS_Q or KVPC_DRIVES)\n"},
        {{{"KVPC_CURRENT", "C:\\"}}, "KVPC_CURRENT: 'C:\\' is not a drive letter\n"},
        {{{"KVPC_SCREEN", ""}}, "KVPC_SCREEN: no file named\n"},
        {{{"KVPC_SCREEN", "/no/such/folder/screen.txt"}},
         "KVPC_SCREEN: folder of '/no/such/folder/screen.txt' does not exist\n"},
    };
    // Each case runs in its own child with only its own variables, so one refused value cannot
    // affect the next. The "started" output shows whether pcStart returned: an empty out means it
    // exited first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        kvtest::ProgramRun r = runChild("", c.environment, [] {
            pcStart(0, nullptr);
            outPrintf("started");
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(SetupVariables, AnImageThatCannotBeLoadedIsRefused) {
    // missing.imd is never created, so loading the image must fail.
    kvtest::ProgramRun r = runChild("", {{"KVPC_DISK_B", path("missing.imd")}}, [] { pcStart(0, nullptr); });
    EXPECT_EQ(r.status, 1);
    // The loader's exact wording is not fixed, so only the prefix is checked: rfind from position
    // 0 returns 0 only if err starts with the variable name.
    EXPECT_EQ(r.err.rfind("KVPC_DISK_B: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("missing.imd"), std::string::npos) << r.err;
    // The first newline being the last character means exactly one line, and that line ends with a
    // newline.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
}

// A screen file that could not be written is refused at start, not lost at
// exit; nor may the screen replace a diskette image.
TEST_F(SetupVariables, AScreenFileThatCannotBeWrittenIsRefused) {
    makeFolder("folder");
    makeFile("ro.txt", "keep");
    // A read-only file lets the last case check that writing is refused.
    chmod(path("ro.txt").c_str(), 0444);
    // The named pipe exists but is not a regular file.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0666), 0);
    // A real image is copied in so that KVPC_DISK_A loads, and the third case can then name the
    // same file as the screen.
    std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD", path("disk.imd"));
    struct Case {
        Environment environment;
        std::string message;
    };
    std::vector<Case> cases = {
        {{{"KVPC_SCREEN", path("folder")}}, "'" + path("folder") + "' is a folder"},
        {{{"KVPC_SCREEN", path("pipe")}}, "'" + path("pipe") + "' is not a regular file"},
        {{{"KVPC_DRIVES", "A:p0:360K"}, {"KVPC_DISK_A", path("disk.imd") + ",ro"}, {"KVPC_SCREEN", path("disk.imd")}},
         "'" + path("disk.imd") + "' is the image of a diskette in a drive"},
    };
    // Root ignores permission bits, so the read-only case would not be refused and is added only
    // for other users.
    if (geteuid() != 0)  // root may write any file
        cases.push_back({{{"KVPC_SCREEN", path("ro.txt")}}, "'" + path("ro.txt") + "' cannot be written"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        kvtest::ProgramRun r = runChild("", c.environment, [] { pcStart(0, nullptr); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "KVPC_SCREEN: " + c.message + "\n");
    }
    // The refused screen file still holds its old content, so it was neither truncated nor
    // overwritten.
    EXPECT_EQ(readFile("ro.txt"), "keep");
}

TEST_F(SetupVariables, DefaultsAndAcceptedValues) {
    kvtest::ProgramRun defaults = runChild("", {}, [] {
        pcStart(0, nullptr);
        // Masking with 0xC1 keeps bits 0, 6 and 7 of the equipment word. The expected "1 110 2 1
        // 0041" reads: AT; drives (0,0) and (0,1) present, (1,0) absent; current drive 2; drive
        // (0,1) is 1.44M; bits 0 and 6 set.
        outPrintf("%d %d%d%d %d %d %04X", int(pc::machineModel() == pc::MachineModel::AT),
                  pc::driveInstalled(0, 0), pc::driveInstalled(0, 1), pc::driveInstalled(1, 0),
                  dosCurrentDrive(), int(pc::driveType(0, 1) == pc::DriveType::k1440),
                  peekWord(0, hw::bda::equipment) & 0xC1);
    });
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_EQ(defaults.out, "1 110 2 1 0041");  // AT, A: and B: on the primary, C: current

    makeFolder("d/sub");
    makeFile("d/sub/HERE.TXT");
    ASSERT_EQ(chdir(path("d/sub").c_str()), 0);
    // Lowercase letters and units, extra spaces around and between entries, and a relative folder
    // all count as valid. The folder resolves against the child's working directory d/sub, so ../
    // is d.
    kvtest::ProgramRun chosen = runChild(
        "", {{"KVPC_MACHINE", "xt"}, {"KVPC_DRIVES", " a:s2:720k  D:P0:8in "}, {"KVPC_DOS_E", "../"},
             {"KVPC_CURRENT", "e:"}},
        [] {
            pcStart(0, nullptr);
            uint16_t handle;
            // Expected "1 11 4 1 5 0": XT; s2 is adapter 1 unit 2 and P0 is (0,0); current drive 4
            // from "e:"; that drive is 720K; dosSelectDrive(4) returns 5; opening E:\SUB\HERE.TXT
            // returns 0 because E: is folder d.
            outPrintf("%d %d%d %d %d %d %d", int(pc::machineModel() == pc::MachineModel::XT),
                      pc::driveInstalled(1, 2), pc::driveInstalled(0, 0), dosCurrentDrive(),
                      int(pc::driveType(1, 2) == pc::DriveType::k720), dosSelectDrive(4),
                      dosOpen("E:\\SUB\\HERE.TXT", dosOpenRead, &handle));
        });
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "1 11 4 1 5 0");
}

}  // namespace
