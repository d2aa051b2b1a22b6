// What the programs tell a user whose set-up does not fit: a drive table
// installed for other drives than the PC has, an empty drive, a misspelt
// set-up variable; and KVFORMS.DEF found beside the program itself.
#include <gtest/gtest.h>

#include "cpm_peer.h"

namespace {

using namespace kvtest;

// Every row in this file reads the same sample image; most rows mount it with ",ro" appended, and
// the misspelt-variable row passes it without the suffix under a name the program ignores.
const std::string sample = std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD";

struct HintCase {
    std::string what;
    int tableDrive;  // drive table code of the installed KVLIST
    std::map<std::string, std::string> env;
    // Expected exit status: 0 for the one row whose drive table fits, 128 for each other row.
    int status;
    // Expected opening of standard error; the status-0 row expects it empty and then also requires
    // nothing after it.
    std::string err;
};

TEST(SetupHints, MismatchesEmptyDrivesAndMisspeltNames) {
    const std::string warning360 =
        "Warning: KVLIST is installed for a 360K drive A:, but the BIOS reports a 1.2M drive there; run KVSETUP to "
        "install it again\n";
    const std::string emptyA =
        "Error reading diskette A: -\nDrive not ready\nEnter R - retry operation, A - abort program, I - ignore "
        "error\nHint: drive A: holds no diskette; KVPC_DISK_A=IMAGE puts an image in it\n";
    // Each row changes one thing against the first: the same 360K table (code 1) meets the default
    // drive, an XT, an empty drive or a misspelt image variable.
    const HintCase cases[] = {
        {"table fits the drives", 1, {{"KVPC_DRIVES", "A:p0:360K"}, {"KVPC_DISK_A", sample + ",ro"}}, 0, ""},
        {"360K table, default 1.2M drive", 1, {{"KVPC_DISK_A", sample + ",ro"}}, 128, warning360},
        {"an XT's BIOS cannot tell", 1, {{"KVPC_MACHINE", "XT"}, {"KVPC_DISK_A", sample + ",ro"}}, 128, ""},
        {"empty drive", 1, {{"KVPC_DRIVES", "A:p0:360K"}}, 128, emptyA},
        {"misspelt image variable", 1, {{"KVPC_DRIVES", "A:p0:360K"}, {"KVPC_DISKA", sample}}, 128,
         "KVPC_DISKA: not a set-up variable of this PC; ignored\n" + emptyA},
    };
    const std::string folder = scratchFolder("setup-hints");
    // One copy of the definitions serves every row, since only the environment and the installed
    // program differ between them.
    writeFileBytes(folder + "/KVFORMS.DEF", readFileBytes(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"));
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Reinstalled for each row from the row's table code, so one row's program does not carry
        // into the next.
        const std::string program = configuredProgram(folder, "KVLIST", c.tableDrive);
        ASSERT_FALSE(program.empty());
        ProgramOptions options;
        options.workingFolder = folder;
        // Cleared first so that the caller's own set-up cannot leak into a row; only the row's
        // variables are then set.
        options.unset = {"KVPC_DRIVES", "KVPC_MACHINE", "KVPC_DISK_A", "KVPC_DISK_B", "KVFORM", "KVPC_SCREEN"};
        options.env = c.env;
        // "A" answers the retry, abort or ignore prompt of the empty-drive rows.
        options.input = "A";
        ProgramRun run = runProgram(program, {"/KP2", "A:"}, options);
        EXPECT_EQ(run.status, c.status);
        // The dialogue's abort adds its own line after what is checked here.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// The working folder holds no KVFORMS.DEF, so the listing can succeed only if the program finds
// the copy in the folder it was installed in.
TEST(SetupHints, DefinitionsBesideTheProgram) {
    const std::string installed = scratchFolder("setup-beside");
    const std::string elsewhere = scratchFolder("setup-elsewhere");
    writeFileBytes(installed + "/KVFORMS.DEF", readFileBytes(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"));
    const std::string program = configuredProgram(installed, "KVLIST", 1);
    ProgramOptions options;
    options.workingFolder = elsewhere;
    options.unset = {"KVPC_MACHINE", "KVFORM", "KVPC_SCREEN", "KVPC_DISK_B"};
    options.env = {{"KVPC_DRIVES", "A:p0:360K"}, {"KVPC_DISK_A", sample + ",ro"}, {"PATH", "/usr/bin:/bin"}};
    ProgramRun run = runProgram(program, {"/KP2", "A1:*.*"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("A1:LETTER.TXT"), std::string::npos) << run.out;
}

}  // namespace
