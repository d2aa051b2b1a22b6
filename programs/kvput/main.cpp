// KVPUT: copies DOS files onto a CP/M diskette and reports the free space.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

namespace {

// Shown when fewer than two arguments remain after the optional type: at least one DOS source and
// the CP/M target are needed.
const char* const usageText[] = {
    "\n  KVPUT - Copy DOS files to CP/M diskette",
    "\n  Command Synopsis -",
    "    KVPUT [type] dos-files to-file\n",
    "  \"type\" is optional and is the CP/M diskette type, prefixed",
    "  by a \"/\".  \"Dos-files\" are one or more DOS file names,",
    "  each of which may contain the wildcard characters \"*\"",
    "  and \"?\".  \"To-file\" is the CP/M destination in the form",
    "  \"D99:NAME.EXT\" where D is the diskette drive unit, 99 is",
    "  an optional user number (0 if none is given) and NAME.EXT",
    "  is optional: it renames a single file.  Otherwise each",
    "  file keeps its DOS name (\".CPM\" is written as \".COM\").",
    "  A CP/M file of the same name is replaced only after you",
    "  answer Y.\n",
    "",
};

constexpr char outOfMemory[] = "Insufficient memory for copy\n";
// The limit applies to the files of all source arguments together, since fileCount is never reset
// between them.
constexpr int mostFiles = 512;
constexpr int pathLength = 80;

// path is what dosOpen is given; name is the bare 8.3 name that the CP/M name is derived from.
struct DosFile {
    char path[pathLength];  // as DOS is asked for it
    char name[13];          // the 8.3 name find first gave
};

DosFile* files = nullptr;
int fileCount = 0;
char drive = 0;
int16_t user = 0;

// The DOS files of one argument, with its folder part in front of each
// name. false when nothing matched or there are too many.
bool gatherFiles(const char* argument) {
    const char* lastSeparator = nullptr;
    for (const char* p = argument; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') lastSeparator = p;
    // The folder part runs through the last '\\', '/' or ':'. For "B:\\DATA\\*.TXT" it is
    // "B:\\DATA\\" (8 bytes), and a match A.TXT gives the path "B:\\DATA\\A.TXT".
    const size_t folderLength = lastSeparator ? size_t(lastSeparator - argument + 1) : 0;
    DosFindData found;
    // Find first and find next write into the current transfer area, so found is installed for the
    // search and the previous area is put back on both the normal and the error exit.
    DosFindData* saved = dosGetTransferArea();
    dosSetTransferArea(&found);
    bool any = false;
    for (int error = dosFindFirst(argument, 0); error == 0; error = dosFindNext()) {
        // Either a full table or a joined path that would not fit in pathLength with its NUL ends
        // the program.
        if (fileCount == mostFiles || folderLength + std::strlen(found.name) >= pathLength) {
            dosSetTransferArea(saved);
            errPrintf("Too many files: at most %d can be copied at once\n", mostFiles);
            pcExit(1);
        }
        DosFile& file = files[fileCount++];
        std::memcpy(file.path, argument, folderLength);
        std::strcpy(file.path + folderLength, found.name);
        std::strcpy(file.name, found.name);
        any = true;
    }
    dosSetTransferArea(saved);
    if (!any) errPrintf("Unable to find %s\n", argument);
    return any;
}

// putFile's data source: context points at the DOS handle, and the result is the byte count DOS
// gave, or -1 when DOS reports an error.
int32_t readDosFile(void* context, uint8_t* buffer, uint16_t length) {
    uint16_t done = 0;
    if (dosRead(*static_cast<uint16_t*>(context), buffer, length, &done) != 0) return -1;
    return done;
}

// failed ends only the current file; stop also ends the copy loop, because later files would meet
// the same lack of memory, space or directory room.
enum class Outcome { copied, skipped, failed, stop };

Outcome copyFile(const DosFile& file, const char* cpmName) {
    // The check is made within the target user area only; a "N" answer returns skipped, which main
    // does not count as a failure.
    if (fileExists(cpmName, user)) {
        char question[64];
        std::snprintf(question, sizeof question, "%c%d:%s exists. Replace? (Y or N) ", drive, user, cpmName);
        if (!askYesOrNo(question)) return Outcome::skipped;
    }
    uint16_t handle = 0;
    if (dosOpen(file.path, dosOpenRead, &handle) != 0) {
        errPrintf("Unable to open %s\n", file.path);
        return Outcome::failed;
    }
    outPrintf("Copying %s to %c%d:%s\n", file.path, drive, user, cpmName);
    // putFile pulls the file's bytes through readDosFile using the open handle, which is closed
    // whatever status comes back.
    const WriteStatus status = putFile(cpmName, user, FileSource{readDosFile, &handle});
    dosClose(handle);
    switch (status) {
    case WriteStatus::written: return Outcome::copied;
    case WriteStatus::readFailed:
        errPrintf("Error reading file %s\n", file.path);
        return Outcome::failed;
    case WriteStatus::noTemporaryName:
        errPrintf("No free temporary name for %s: not replaced\n", cpmName);
        return Outcome::failed;
    case WriteStatus::noMemory:
        errPrintf("%s", outOfMemory);
        return Outcome::stop;
    case WriteStatus::diskFull:
        errPrintf("Diskette full: %s not copied\n", file.path);
        return Outcome::stop;
    case WriteStatus::directoryFull:
        errPrintf("Directory full: %s not copied\n", file.path);
        return Outcome::stop;
    }
    // Reached only by a status outside the cases above, and treated as a failure of this file.
    return Outcome::failed;
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVPUT Ver. 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVPUT");
    char** args = argv + 1;
    const int count = chooseToolFormat(argc - 1, args);
    if (count < 2) showUsage(usageText);

    const char* target = args[count - 1];
    // The drive is parsed before the user and name, and useDisketteDrive takes it before any block
    // buffer is allocated.
    if (parseDriveLetter(target, true, &drive) != 0) pcExit(1);
    useDisketteDrive(drive);
    allocateBlockBuffer(outOfMemory);
    FileSpec spec;
    // The 0 given here is the user number taken when the target names none.
    if (parseUserAndPattern(target, 0, &spec) != 0) pcExit(1);
    // A negative user is what the "*" area form yields; a copy needs a single area.
    if (spec.user < 0) {
        errPrintf("Files are copied into one user area: give its number, not *\n");
        pcExit(1);
    }
    user = spec.user;
    // The whole name: a FileSpec keeps only 12 characters of it.
    const char* targetName = std::strchr(target, ':') + 1;
    // Stays empty when the target has no name part, and then every file keeps its DOS-derived
    // name.
    char renamed[13] = "";
    if (targetName[0] != '\0' && !makeCpmName(targetName, renamed)) {
        errPrintf("Invalid CP/M file name: %s\n", targetName);
        pcExit(1);
    }

    files = static_cast<DosFile*>(std::calloc(mostFiles, sizeof(DosFile)));
    if (!files) {
        errPrintf("%s", outOfMemory);
        pcExit(1);
    }
    bool failed = false;
    for (int i = 0; i < count - 1; i++) {
        // A source on the CP/M drive itself is refused before any file is gathered.
        if (driveOfPath(args[i]) == drive) {
            errPrintf("%s: drive %c: holds the CP/M diskette\n", args[i], drive);
            pcExit(1);
        }
        // An argument that matches nothing marks the run as failed, but the other arguments are
        // still gathered and copied.
        if (!gatherFiles(args[i])) failed = true;
    }
    // The rename is refused once more than one file in total has been gathered, counting every
    // argument.
    if (renamed[0] != '\0' && fileCount > 1) {
        errPrintf("%d files match: a new name is given to a single file only\n", fileCount);
        pcExit(1);
    }

    // The diskette session and its directory are opened only after all names have been checked, so
    // every earlier exit leaves the diskette untouched.
    startFormatSession(drive);
    loadDirectory();
    int copied = 0;
    for (int i = 0; i < fileCount; i++) {
        char cpmName[13];
        if (renamed[0] != '\0') {
            std::strcpy(cpmName, renamed);
        } else if (!cpmNameOfDosFile(files[i].name, cpmName)) {
            errPrintf("Invalid CP/M file name: %s\n", files[i].path);
            failed = true;
            continue;
        }
        const Outcome outcome = copyFile(files[i], cpmName);
        if (outcome == Outcome::copied) copied++;
        if (outcome == Outcome::failed || outcome == Outcome::stop) failed = true;
        // Files already copied stay on the diskette; only the remaining ones are abandoned.
        if (outcome == Outcome::stop) break;
    }
    outPrintf("%d file(s) copied\n", copied);
    outPrintf("\n%dK free on drive %c:\n", freeKilobytes(), drive);
    startSession(drive, 0, 0, 0);
    endSession(drive, 0);
    // Skipped files do not set failed, so declining every replacement still exits with 0.
    finishTool(failed ? 1 : 0);
}
