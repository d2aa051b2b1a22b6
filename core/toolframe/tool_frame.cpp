/*
 * Gives the tools their common start, format choice, prompts, buffers and exits. openTool prints
 * the banner, ends a copy that has not been configured and, on an AT, warns when the installed
 * drive table disagrees with the BIOS about drive 0 or 1. chooseToolFormat sets currentFormat, and
 * allocateBlockBuffer and startFormatSession then read it, so the format must be chosen before
 * either is called. Failures are reported and end the program through pcExit instead of returning
 * to the caller.
 */
#include "toolframe/tool_frame.h"

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"
#include "pc_hardware.h"

namespace {

constexpr const char* driveTypeNames[] = {"no", "360K", "1.2M", "720K", "1.44M", "8-inch"};

// A table installed for other drives than the PC has turns every access
// into a disk fault; the AT BIOS knows the types of the first two drives.
void warnOfDriveMismatch(const char* programName) {
    // The model byte's linear address is split into a segment and an offset. On any machine but an
    // AT, nothing is checked.
    if (peekByte(uint16_t(hw::rom::modelByte >> 4), uint16_t(hw::rom::modelByte & 0xF)) != hw::rom::modelAT) return;
    const DriveTable& table = installedDriveTable();
    for (const DriveEntry& e : table.drives) {
        // Only units 0 and 1 of adapter 0 with a 360K to 1.44M type are compared.
        if (e.letter == emptySlot || e.adapter != 0 || e.unit > 1 || e.driveType < DriveCode::k360 ||
            e.driveType > DriveCode::k1440)
            continue;
        Registers r;
        // INT 13h function 08h returns the drive type in BL. When carry is set, the BIOS gave no
        // type and the entry is skipped.
        r.setAh(0x08);
        r.setDl(e.unit);
        callInterrupt(hw::vec::diskette, r);
        const uint8_t biosType = r.bl();
        // The BIOS reports its CMOS codes, which are the table's for these.
        if (r.carry() || biosType < hw::cmos::type360 || biosType > hw::cmos::type1440 ||
            biosType == uint8_t(e.driveType))
            continue;
        // biosType indexes driveTypeNames only after the range check above.
        errPrintf("Warning: %s is installed for a %s drive %c:, but the BIOS reports a %s drive there; run KVSETUP "
                  "to install it again\n",
                  programName, driveTypeNames[uint8_t(e.driveType)], e.letter, driveTypeNames[biosType]);
        // Only the first mismatch is reported.
        return;
    }
}

}  // namespace

void openTool(const char* banner, const char* programName) {
    outPrintf("%s\n", banner);
    if (programUnconfigured()) {
        errPrintf("This copy of %s has not been configured.  Run KVSETUP to install it.\n",
                  programName);
        pcExit(1);
    }
    warnOfDriveMismatch(programName);
}

int chooseToolFormat(int count, char**& args) {
    // With no arguments, currentFormat is left as it is.
    if (count < 1) return count;
    if (args[0][0] == '/') {
        // args moves forward through the reference, so the caller sees the list without the format
        // argument.
        currentFormat = selectFormat(FormatRequest::typeText, args[0]);
        ++args;
        return count - 1;
    }
    currentFormat = selectFormat(FormatRequest::byDefault);
    return count;
}

void finishTool(int status) {
    if (ignoredDiskErrors != 0) {
        errPrintf("%d diskette error(s) ignored: the result is incomplete\n", ignoredDiskErrors);
        status = 1;
    }
    pcExit(status);
}

void showUsage(const char* const* lines) {
    // Stops at the first entry whose first character is NUL.
    for (; lines[0][0] != '\0'; ++lines) outPrintf("%s\n", lines[0]);
    pcExit(0);
}

uint8_t* allocateDmaBuffer(uint16_t size, const char* failureMessage) {
    uint8_t* buffer = allocDmaBuffer(size);
    if (buffer == nullptr) {
        errPrintf("%s", failureMessage);
        pcExit(1);
    }
    return buffer;
}

void allocateBlockBuffer(const char* failureMessage) {
    // Reads currentFormat, so a format must have been chosen first.
    blockBuffer = allocateDmaBuffer(blockSizeOf(*currentFormat->params), failureMessage);
}

void startFormatSession(char letter) {
    // Double stepping lets a 96 tpi drive reach the wide tracks of a 48 tpi diskette.
    const uint8_t doubleStep = is48TpiFormat(*currentFormat) ? 1 : 0;
    startSession(letter, 1, currentFormat->dataRate, doubleStep);
}

void waitForKeyPress() {
    while (dosKeyWaiting()) dosReadKey();
    dosReadKey();
}

void askForDiskette(const char* name, char letter) {
    errPrintf("\nInsert %s diskette in drive %c:\n", name, letter);
    errPrintf("Press any key when ready -");
    waitForKeyPress();
    errPrintf("\n");
}

bool askYesOrNo(const char* question) {
    errPrintf("%s", question);
    while (dosKeyWaiting()) dosReadKey();
    for (;;) {
        // Clearing bits 5 and 7 folds 'y' (79h) to 'Y' (59h) and 'n' to 'N'.
        const uint8_t key = uint8_t(dosReadKey() & 0x5F);
        if (key == 'Y' || key == 'N') {
            errPrintf("%c\n", key);
            return key == 'Y';
        }
    }
}

void useDisketteDrive(char letter) {
    if (findDrive(letter) == nullptr) {
        errPrintf("Unit %c: is not a diskette drive\n", letter);
        pcExit(1);
    }
    currentDrive = letter;
}

char selectWholeDiskette(const char* argument) {
    char drive = 0;
    if (parseDriveLetter(argument, true, &drive) != 0) pcExit(1);
    // Anything after the colon, such as a file name, is refused.
    if (argument[1] != ':' || argument[2] != '\0') {
        errPrintf("A whole diskette is meant: give its drive alone, as %c:\n", drive);
        pcExit(1);
    }
    useDisketteDrive(drive);
    return drive;
}
