// KVINIT: formats a CP/M diskette in the chosen format, every track laid and
// read back, and reports the free space of its empty directory.
#include <cstdio>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

namespace {

// Shown by showUsage when anything other than exactly one argument remains after the optional
// type.
const char* const usageText[] = {
    "\n  Kvinit - Format a CP/M diskette",
    "\n  Command Synopsis -",
    "    kvinit [type] d:\n",
    "  \"type\" is optional and is the CP/M disk type, prefixed",
    "  by a \"/\".  \"d:\" is the diskette drive unit.  Every",
    "  track of the diskette is formatted in the layout of the",
    "  type and read back; the diskette then holds an empty",
    "  CP/M directory.  All files on it are lost.\n",
    "",
};

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVINIT Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVINIT");
    char** args = argv + 1;
    // count is the number of arguments left once the optional /type has been taken; the only one
    // accepted is the drive, read from args[0].
    const int count = chooseToolFormat(argc - 1, args);
    if (count != 1) showUsage(usageText);

    const char drive = selectWholeDiskette(args[0]);
    constexpr char outOfMemory[] = "Insufficient memory for format\n";
    allocateBlockBuffer(outOfMemory);
    // The size comes from currentFormat, so chooseToolFormat must already have chosen the format.
    uint8_t* idBuffer = allocateDmaBuffer(formatIdBufferSize(*currentFormat), outOfMemory);

    char question[80];
    std::snprintf(question, sizeof question, "All files on diskette %c: will be erased. Format? (Y or N) ", drive);
    // A "N" answer exits with status 1 before any session is started on the drive, so the diskette
    // is untouched.
    if (!askYesOrNo(question)) {
        errPrintf("Nothing formatted\n");
        pcExit(1);
    }

    startFormatSession(drive);
    formatDiskette(idBuffer);
    // Reading back the freshly written, empty directory is what lets freeKilobytes report the
    // space of the new diskette.
    loadDirectory();
    outPrintf("Format complete\n");
    outPrintf("\n%dK free on drive %c:\n", freeKilobytes(), drive);
    // The drive leaves the format session and is given a session with zero parameters, which is
    // then ended before the tool closes.
    startSession(drive, 0, 0, 0);
    endSession(drive, 0);
    finishTool(0);
}
