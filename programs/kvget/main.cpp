// KVGET: copies files from a CP/M diskette to DOS files, to one DOS file or
// device, or into a DOS directory.
#include <cstring>

#include "ascii.h"
#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "kvget.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

// Shared with transfer.cpp, whose copyFiles reads the user number from it.
FileSpec fileSpec{};
char destination[64] = "";
bool singleOutput = false;

namespace {

const char* const usageText[] = {
    "\n  KVGET - Copy CP/M diskette to DOS",
    "\n  Command Synopsis -",
    "    KVGET [type] from-file to-path\n",
    "  \"type\" is optional and is the CP/M diskette type, prefixed",
    "  by a \"/\".  \"From-file\" is a simple file name with drive ",
    "  name and an optional user number in the form \"D99:NAME.EXT\"",
    "  where D is the diskette drive unit, 99 is an optional",
    "  user number, and NAME.EXT is a file name which may con-",
    "  tain the wildcard characters \"*\" and \"?\".  User area 0",
    "  is assumed if no user number is given; the group con-",
    "  sisting of all users is given by \"*\" in the user number",
    "  position.  \"To-path\" denotes the destination for the",
    "  copied data and may be a device name, path, or omitted.",
    "  If \"to-path\" is omitted, each file is copied to a DOS",
    "  file having the same name as the original.\n",
    "",
};

// At most 61 characters, so the copy, an added '\\' and the terminator fit in destination's 64
// bytes: 61 + 1 + 1 = 63.
constexpr size_t destinationLength = 61;
// For a 60000-byte free block, the transfer buffer gets 60000 - 16384 = 43616 bytes.
constexpr uint32_t keptFree = 16384;  // left to DOS

void failWith(const char* message) {
    errPrintf("%s", message);
    pcExit(1);
}

// Decides between one output for everything and one file per CP/M file.
void chooseDestination(const char* toPath) {
    // A cut name would send the data somewhere other than where it was
    // asked to go.
    const size_t length = std::strlen(toPath);
    if (length > destinationLength) {
        errPrintf("Destination path too long: %s\n", toPath);
        pcExit(1);
    }
    // DOS makes no file of a wildcard name; a host would make "*.*".
    if (std::strpbrk(toPath, "*?") != nullptr) {
        errPrintf("Wildcards are not allowed in the destination: %s\n", toPath);
        pcExit(1);
    }
    // i runs through length inclusive, so the terminator is copied too.
    for (size_t i = 0; i <= length; i++) destination[i] = upper(toPath[i]);

    // When DOS can create toPath, every matched file goes to that one output.
    uint16_t handle = 0;
    if (dosCreate(toPath, 0, &handle) == 0) {
        singleOutput = true;
        outputHandle = handle;
        return;
    }
    // Otherwise a folder is assumed: "C:\OUT" becomes "C:\OUT\", and transfer.cpp appends each
    // file name to it. Paths ending in ':' or '\\' are left as they are.
    if (length > 0 && destination[length - 1] != ':' && destination[length - 1] != '\\') {
        destination[length] = '\\';
        destination[length + 1] = '\0';
    }
    // The open uses toPath as given, without the added separator.
    if (dosOpen(toPath, dosOpenWrite, &handle) == 0) {
        // One output after all: its name takes no directory separator.
        destination[length] = '\0';
        singleOutput = true;
        outputHandle = handle;
        return;
    }
    // Folder mode: outputHandle 0 makes writePending create each file before writing it.
    singleOutput = false;
    outputHandle = 0;
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVGET Ver. 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVGET");
    char** args = argv + 1;
    const int count = chooseToolFormat(argc - 1, args);
    if (count != 1 && count != 2) showUsage(usageText);
    // none only records the DOS diskette as the one in the drive.
    switchDiskette(Diskette::none);

    const uint16_t size = blockSizeOf(*currentFormat->params);
    uint32_t available = largestFreeBlock();
    // A free block of 16384 bytes or less is taken whole.
    transfer.size = available > keptFree ? available - keptFree : available;
    // The buffer must hold at least one block of the chosen format.
    if (transfer.size < size) failWith("Unable to allocate memory buffer\n");
    transfer.segment = allocParagraphs(transfer.size);
    if (transfer.segment == 0) failWith("Unable to allocate memory buffer\n");
    transfer.pending = 0;

    const char* source = args[0];
    char drive = 0;
    // The drive comes first, because useDisketteDrive and allocateBlockBuffer act on it before the
    // user number and pattern are parsed.
    if (parseDriveLetter(source, false, &drive) != 0) pcExit(1);
    useDisketteDrive(drive);
    allocateBlockBuffer("Unable to allocate memory buffer\n");
    if (parseUserAndPattern(source, 0, &fileSpec) != 0) pcExit(1);
    // No pattern means every file of the user area.
    const char* pattern = fileSpec.pattern[0] != '\0' ? fileSpec.pattern : "*.*";

    // With no to-path, destination stays empty, so each file is written to the current folder
    // under its own name.
    if (count == 2) chooseDestination(args[1]);

    startFormatSession(currentDrive);
    int failed = copyFiles(pattern);
    // The DOS diskette is asked for back before the session ends.
    switchDiskette(Diskette::dos);
    endSession(currentDrive, 0);
    freeParagraphs(transfer.segment);
    // Status 1 when copyFiles reports any failure or any file passed over, with no "Copy complete"
    // line.
    if (failed) finishTool(1);
    outPrintf("Copy complete\n");
    finishTool(0);
}
