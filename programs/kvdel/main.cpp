// KVDEL: erases files from a CP/M diskette and reports the free space.
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

namespace {

// Shown by showUsage when anything other than exactly one file argument remains after the optional
// type.
const char* const usageText[] = {
    "\n  Kvdel- Erase files on CP/M diskette",
    "\n  Command Synopsis -",
    "    kvdel [type] file\n",
    "  \"type\" is optional and is the CP/M disk type, prefixed",
    "  by a \"/\".  \"File\" is a simple file name with drive name",
    "  and an optional user number in the form \"D99:NAME.EXT\"",
    "  where D is the diskette drive unit, 99 is an optional",
    "  user number, and NAME.EXT is a file name which may con-",
    "  tain the wildcard characters \"*\" and \"?\".\n",
    "",
};

// Asks for a swap only when the DOS current drive is the drive being erased on; after the prompt,
// "DOS" ends the format session and any other name starts one again.
void exchangeDiskette(const char* name, char letter) {
    if (driveOfPath("") != letter) return;
    askForDiskette(name, letter);
    if (std::strcmp(name, "DOS") == 0)
        endSession(letter, 1);
    else
        startFormatSession(letter);
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVDEL Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVDEL");
    char** args = argv + 1;
    const int count = chooseToolFormat(argc - 1, args);
    if (count != 1) showUsage(usageText);

    allocateBlockBuffer("Insufficient memory for erase\n");

    FileSpec spec;
    if (parseFileSpec(args[0], 0, &spec) != 0) pcExit(1);
    useDisketteDrive(spec.drive);
    // A drive with no name, such as "A:", is refused here.
    if (spec.pattern[0] == '\0') {
        errPrintf("The name of the file(s) to be erased is missing\n");
        pcExit(1);
    }
    // A name cut to fit would erase files the user did not name.
    const char* name = std::strchr(args[0], ':') + 1;
    // The text after the colon is the bare NAME.EXT, since the user number comes before the colon.
    if (!nameFitsEntry(name)) {
        errPrintf("Invalid file name: %s\n", name);
        pcExit(1);
    }

    startFormatSession(spec.drive);
    exchangeDiskette("CP/M", spec.drive);
    loadDirectory();
    // When no file is erased, the run still reports the free space and ends with status 0.
    if (deleteFiles(spec.pattern, spec.user, 1) == 0) errPrintf("No files deleted\n");
    outPrintf("\n%dK free on drive %c:\n", freeKilobytes(), spec.drive);
    // The DOS diskette is asked for before the last session pair, so it is in the drive when the
    // tool finishes.
    exchangeDiskette("DOS", spec.drive);
    startSession(spec.drive, 0, 0, 0);
    endSession(spec.drive, 0);
    finishTool(0);
}
