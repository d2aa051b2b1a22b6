// KVDEL: erases files from a CP/M diskette and reports the free space.
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"

namespace {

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

bool doubleStepping() { return currentFormat->cylinders <= 42; }

void exchangeDiskette(const char* name, char letter) {
    if (driveOfPath("") != letter) return;
    errPrintf("\nInsert %s diskette in drive %c:\n", name, letter);
    errPrintf("Press any key when ready -");
    while (dosKeyWaiting()) dosReadKey();
    dosReadKey();
    errPrintf("\n");
    if (std::strcmp(name, "DOS") == 0)
        endSession(letter, 1);
    else
        startSession(letter, 1, currentFormat->dataRate, doubleStepping());
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    outPrintf("KVDEL Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved\n");
    if (programUnconfigured()) {
        errPrintf("This copy of %s has not been configured.  Run KVSETUP to install it.\n", "KVDEL");
        pcExit(1);
    }
    char** args = argv + 1;
    int count = argc - 1;
    if (count >= 1) {
        if (args[0][0] == '/') {
            currentFormat = selectFormat(FormatRequest::typeText, args[0]);
            args++;
            count--;
        } else {
            currentFormat = selectFormat(FormatRequest::byDefault);
        }
    }
    if (count != 1) {
        for (int i = 0; usageText[i][0] != '\0'; i++) outPrintf("%s\n", usageText[i]);
        pcExit(0);
    }

    const uint16_t size = uint16_t(128u << currentFormat->params->BSH);
    do {
        blockBuffer = static_cast<uint8_t*>(nearAlloc(size));
        if (blockBuffer == nullptr) {
            errPrintf("Insufficient memory for erase\n");
            pcExit(1);
        }
    } while (crossesDmaBoundary(blockBuffer, size));

    FileSpec spec;
    if (parseFileSpec(args[0], 0, &spec) != 0) pcExit(1);
    if (selectDrive(spec.drive) == nullptr) {
        errPrintf("Unit %c: is not a diskette drive\n", spec.drive);
        pcExit(1);
    }
    currentDrive = spec.drive;
    if (spec.pattern[0] == '\0') {
        errPrintf("The name of the file(s) to be erased is missing\n");
        pcExit(1);
    }

    startSession(spec.drive, 1, currentFormat->dataRate, doubleStepping());
    exchangeDiskette("CP/M", spec.drive);
    loadDirectory();
    if (deleteFiles(spec.pattern, spec.user, 1) == 0) errPrintf("No files deleted\n");
    outPrintf("\n%dK free on drive %c:\n", freeKilobytes(), spec.drive);
    exchangeDiskette("DOS", spec.drive);
    startSession(spec.drive, 0, 0, 0);
    endSession(spec.drive, 0);
    pcExit(0);
}
