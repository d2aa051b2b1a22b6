// KVLIST: lists the files of a CP/M diskette by user area, with the free
// space left.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

namespace {

const char* const usageText[] = {
    "\n  Kvlist - List CP/M diskette directory",
    "\n  Command Synopsis -",
    "    Kvlist [type] file\n",
    "  \"type\" is optional and is the CP/M disk type, prefixed",
    "  by a \"/\".  \"File\" is a simple file name with drive name",
    "  and an optional user number in the form \"D99:NAME.EXT\"",
    "  where D is the diskette drive unit, 99 is an optional",
    "  user number, and NAME.EXT is a file name which may con-",
    "  tain the wildcard characters \"*\" and \"?\".  If just a",
    "  unit name is given (e.g., c:) all files and areas are ",
    "  listed for that drive.  If no user number is given, then",
    "  all areas are listed.\n",
    "",
};

// One row per possible directory entry (DRM + 1), allocated in main once the format is known;
// listFiles fills it and returns how many rows it used.
ListedFile* listingTable = nullptr;

void exchangeDiskette(const char* name, char letter) {
    // The swap prompt is given only when the default drive (the drive of an empty path) is the
    // drive being listed; any other drive needs no diskette exchange.
    if (driveOfPath("") != letter) return;
    askForDiskette(name, letter);
    // "DOS" returns the drive to the session with zero parameters, and any other name starts the
    // CP/M format session for it.
    if (std::strcmp(name, "DOS") == 0)
        startSession(letter, 0, 0, 0);
    else
        startFormatSession(letter);
}

void listMatchingFiles(const char* pattern, int user, char letter) {
    // A user of -1, the default parseFileSpec was given, makes listFiles take every user area.
    const int rowCount = listFiles(buildMatchPattern(pattern), user, listingTable);
    if (rowCount == 0) {
        errPrintf("File not found.\n");
        return;
    }
    for (int i = 0; i < rowCount; i++) {
        const ListedFile& row = listingTable[i];
        // Holds 8 name characters, a dot, 3 type characters and the NUL.
        char name[13];
        formatEntryName(row.nameAndType, name);
        char text[20];
        std::snprintf(text, sizeof text, "%c%d:%s", letter, row.user, name);
        // The rows are laid out in four columns of 19 characters: a break comes before rows 4, 8,
        // 12 and so on, never before the first row.
        if (i > 0 && i % 4 == 0) outPrintf("\n");
        outPrintf("%-19s", text);
    }
    outPrintf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVLIST Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVLIST");
    char** args = argv + 1;
    const int count = chooseToolFormat(argc - 1, args);
    if (count != 1) showUsage(usageText);

    const DiskParams& params = *currentFormat->params;
    // DRM is the highest directory entry number of the CP/M parameter block, so DRM + 1 rows hold
    // a full directory.
    listingTable = static_cast<ListedFile*>(std::malloc((params.DRM + 1u) * sizeof(ListedFile)));
    if (listingTable == nullptr) {
        errPrintf("Insufficient memory for kvlist\n");
        pcExit(1);
    }
    allocateBlockBuffer("Insufficient memory for kvlist\n");

    FileSpec spec;
    if (parseFileSpec(args[0], -1, &spec) != 0) pcExit(1);
    useDisketteDrive(spec.drive);
    // A drive with no name part, such as "c:", lists every file.
    const char* pattern = spec.pattern[0] != '\0' ? spec.pattern : "*.*";

    startFormatSession(spec.drive);
    // The format session is started before the exchange, so the directory is read with the chosen
    // format's layout.
    exchangeDiskette("CP/M", spec.drive);
    loadDirectory();
    listMatchingFiles(pattern, spec.user, spec.drive);
    outPrintf("\n%dK free on drive %c:\n", freeKilobytes(), spec.drive);
    // The swap back to DOS comes after the listing and the free space have been shown.
    exchangeDiskette("DOS", spec.drive);
    startSession(spec.drive, 0, 0, 0);
    endSession(spec.drive, 0);
    finishTool(0);
}
