// The machine class and the diskette drive table, found by asking the BIOS
// and DOS, then confirmed and edited by the user.
#include "kvsetup.h"
#include "pc_hardware.h"

namespace kvsetup {

// Indexed by drive type 0 to 5; showDriveTable clamps any type above 5 to 1 before it uses this
// table or the next.
const char* const driveTypeNames[driveTypeCount] = {
    "Unknown type", "360K 5.25\"", "1.2M 5.25\"", "720K 3.5\"", "1.44M 3.5\"", "    8\"   ",
};
const char* const driveTypeFormats[driveTypeCount] = {
    "Unknown", "   180K and 360K", "1.2M, 360K and 180K", "       720K", " 1.44M and 720K",
    "   Special 8\"",
};

namespace {

// BIOS model byte values read from F000:FFFE; either one puts the machine in the AT class.
constexpr uint8_t modelAt = 0xFC;
constexpr uint8_t modelPs2 = 0xF8;
// A 1024-byte probe buffer, counted in 16-byte paragraphs: 64.
constexpr uint16_t probeBufferParagraphs = 1024 / 16;
// Bit 12 of the device attribute word returned by the DOS IOCTL query marks a remote (network)
// drive.
constexpr uint16_t remoteDriveBit = 0x1000;
// Kept in probedUnit when no diskette read reached probeHandler; it has bits above bit 2 set, so
// such drives are skipped.
constexpr uint8_t noUnitRecorded = 0xFF;

// The BIOS unit DOS's diskette driver asked for during a probe read.
uint8_t probedUnit = noUnitRecorded;

// Stands in for the BIOS disk service while drives are probed: answers
// every request itself, and notes which diskette unit a read was meant for.
void probeHandler(Registers& regs) {
    // Only read-sector requests (AH 02h) for diskette units (DL below 80h) are recorded, and the
    // 512 bytes at ES:BX are zeroed. Every request, hard disk ones included, is answered with AX 0
    // and carry clear, so no real disk I/O happens while the vector is replaced.
    if (regs.ah() == 0x02 && regs.dl() < 0x80) {
        probedUnit = regs.dl();
        uint8_t* sector = farPointer(regs.es, regs.bx);
        for (int i = 0; i < 512; ++i) sector[i] = 0;
    }
    regs.ax = 0;
    regs.setCarry(false);
}

void emptyAllSlots(DriveTable& table) {
    // emptySlot in the letter field is what showDriveTable takes as an undefined slot.
    for (DriveEntry& e : table.drives) e = {emptySlot, emptySlot, emptySlot, emptySlot};
}

uint8_t cmosDiskettes() {
    // Interrupts are off so nothing else can select another CMOS register between the index write
    // and the data read.
    interruptsOff();
    portOut(hw::cmos::index, hw::cmos::disketteTypes);
    // The high nibble holds drive A's type and the low nibble drive B's, as detectDrives splits
    // it.
    uint8_t value = portIn(hw::cmos::data);
    interruptsOn();
    return value;
}

// Reads keys until one of accepted (or Enter, when allowed) comes; other
// keys ring the bell and the prompt is shown again.
int askKey(int row, const char* prompt, const char* prompt2, const char* accepted, bool enterOk) {
    for (;;) {
        setCursor(row, 5);
        printMessage(prompt, attrLightGreen, attrNormal);
        if (prompt2) {
            setCursor(row + 1, 5);
            printMessage(prompt2, attrLightGreen, attrNormal);
        }
        int key = readKey();
        if (key == '\r' && enterOk) return key;
        // Only keys 1 to 127 are compared with accepted, so extended keys are never accepted.
        if (key > 0 && key < 128 && key != '\r') {
            for (const char* a = accepted; *a; ++a)
                if (*a == key) return key;
        }
        // The slot question takes no Enter and says nothing about it.
        if (!(key == '\r' && !enterOk)) soundBell();
    }
}

}  // namespace

bool modelIsAt() {
    uint8_t model = peekByte(0xF000, 0xFFFE);
    return model == modelAt || model == modelPs2;
}

void askMachineClass(DriveTable& table) {
    // 1 is the AT class and 0 the XT class; each "N" answer flips the class and asks again.
    table.machineClass = modelIsAt() ? 1 : 0;
    for (;;) {
        clearScreen();
        showScreen(screenMachineClass, attrNormal, attrNormal);
        printMessage("\n");
        if (table.machineClass == 1)
            printMessage("You have a PC AT, IBM PS/2 or compatible.\n");
        else
            printMessage("You have a PC XT, IBM PS/2 model 25 or 30 or compatible.\n");
        printMessage("\n\n%aIs this correct? (Y or N) %a", attrWhite, attrNormal);
        if (askYesNo()) return;
        table.machineClass = table.machineClass == 0 ? 1 : 0;
    }
}

void setManualDefaults(DriveTable& table) {
    emptyAllSlots(table);
    // The manual starting point: only drive A, unit 0 on the primary adapter, type 1 (360K).
    table.drives[0] = {'A', 0, 0, 1};
}

void chooseDetection(DriveTable& table) {
    clearScreen();
    showScreen(screenDetectionChoice, attrWhite, attrNormal);
    if (askYesNo())
        detectDrives(table);
    else
        setManualDefaults(table);
}

void detectDrives(DriveTable& table) {
    emptyAllSlots(table);
    const bool at = modelIsAt();
    uint8_t major = 0, minor = 0;
    dosVersion(&major, &minor);
    // The remote and removable IOCTL queries are used only from DOS 3.10 on.
    const bool ioctlQueries = major > 3 || (major == 3 && minor >= 10);
    // Selecting the drive that is already current changes nothing, but the call returns the number
    // of logical drives.
    const uint8_t logicalDrives = dosSelectDrive(dosCurrentDrive());

    const uint8_t cmos = at ? cmosDiskettes() : 0;
    // On an AT-class machine drive A's type comes from the CMOS high nibble; otherwise it is type
    // 1.
    table.drives[0] = {'A', 0, 0, uint8_t(at ? cmos >> 4 : 1)};
    int filled = 1;
    Registers equipment;
    callInterrupt(0x11, equipment);
    // Bits 6 and 7 of the INT 11h equipment word hold the diskette count minus one, so any of them
    // set means a second drive, recorded as B, unit 1.
    if (equipment.ax & 0xC0) table.drives[filled++] = {'B', 1, 0, uint8_t(at ? cmos & 0x0F : 1)};

    uint16_t probeSegment = 0;
    // Without the probe buffer the table keeps only A and B.
    if (dosAllocate(probeBufferParagraphs, &probeSegment, nullptr) != 0) return;
    const uint32_t savedVector = getVector(0x13);
    setVector(0x13, handlerVector(probeHandler));

    // Starts at C (index 2) and stops once all eight slots are filled.
    for (uint8_t d = 2; d < logicalDrives && filled < 8; ++d) {
        if (ioctlQueries) {
            uint16_t attributes = 0;
            // IOCTL numbers drives from 1 for A, while dosAbsoluteRead takes 0 for A, hence d + 1
            // here.
            if (dosIoctlRemote(uint8_t(d + 1), &attributes) != 0 || (attributes & remoteDriveBit))
                continue;
            uint8_t fixed = 0;
            // A nonzero answer marks a fixed disk, so it is skipped.
            if (dosIoctlRemovable(uint8_t(d + 1), &fixed) == 0 && fixed != 0) continue;
        }
        probedUnit = noUnitRecorded;
        dosAbsoluteRead(d, 1, 0, farPointer(probeSegment, 0));  // only the unit it asked for counts
        // Bits 0 and 1 give the unit and bit 2 the adapter: probedUnit 5 means unit 1 on the
        // secondary adapter. Values with higher bits set, 0xFF among them, are not diskette units
        // here.
        if (probedUnit & 0xF8) continue;
        const uint8_t unit = probedUnit & 3, adapter = uint8_t((probedUnit >> 2) & 1);
        bool known = false;
        for (int i = 0; i < filled; ++i) {
            const DriveEntry& e = table.drives[i];
            // A logical drive that reaches a unit already listed, such as a second letter for
            // drive A, adds no slot.
            if ((e.unit & 3) == unit && e.adapter == adapter) known = true;
        }
        if (known) continue;
        // A newly found drive gets type 3 (720K) until the user changes it.
        table.drives[filled++] = {uint8_t('A' + d), unit, adapter, 3};
    }

    // The BIOS vector is restored before the buffer is freed; no probe read can follow it.
    setVector(0x13, savedVector);
    dosFree(probeSegment);
}

void showDriveTable(DriveTable& table) {
    clearScreen();
    setCursor(0, 25);
    printMessage("%aDISKETTE CONFIGURATION%a", attrLightCyan, attrNormal);
    printMessage("\n\nThe following diskettes are present on your computer:");
    setCursor(5, 4);
    printMessage("%aNO. DRIVE   UNIT   ADAPTER     DRIVE TYPE          FORMATS SUPPORTED%a",
                 attrYellow, attrNormal);
    // Slots are numbered 1 to 8 and drawn on screen rows 8 to 15.
    for (int i = 1; i <= 8; ++i) {
        DriveEntry& e = table.drives[i - 1];
        setCursor(7 + i, 5);
        if (e.letter == emptySlot) {
            printMessage("%d.   (NONE DEFINED)", i);
            continue;
        }
        // The clamping is written back into the table, so what patchImages later stores is in
        // range.
        e.unit &= 3;
        if (e.driveType > 5) e.driveType = 1;
        e.adapter &= 1;
        printMessage("%d.   %c:     %d    %s   %s          %s", i, e.letter, e.unit,
                     e.adapter == 1 ? "SECONDARY" : " PRIMARY ", driveTypeNames[e.driveType],
                     driveTypeFormats[e.driveType]);
    }
}

void editDriveSlot(DriveTable& table) {
    int key = askKey(17, "%e%aWhich number?%a ", nullptr, "12345678", false);
    printMessage("%c", key);
    // The accepted keys '1' to '8' give indexes 0 to 7.
    DriveEntry& slot = table.drives[key - '1'];

    uint8_t type = slot.driveType;
    key = askKey(18, "%e%aWhat type of drive?\n%a",
                 "%e%a(0=None, 1=360K, 2=1.2M, 3=720K, 4=1.44M, 5=8\", ENTER=no change)%a ",
                 "012345", true);
    if (key != '\r') {
        printMessage("%c", key);
        type = uint8_t(key - '0');
    }
    if (type == 0) {
        // The adapter field is left as it was; letter, unit and type are set to emptySlot.
        slot.letter = slot.unit = slot.driveType = emptySlot;
        return;
    }

    uint8_t letter = slot.letter;
    key = askKey(20, "%e%aDrive letter? (ENTER for no change)%a ", nullptr,
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", true);
    if (key != '\r') {
        // Clearing bit 5 turns a lower-case letter into upper case.
        letter = uint8_t(key & 0xDF);
        printMessage("%c", letter);
    }

    uint8_t unit = slot.unit;
    key = askKey(21, "%e%aPhysical unit? (0-3, ENTER for no change)%a ", nullptr, "0123", true);
    if (key != '\r') {
        printMessage("%c", key);
        unit = uint8_t(key - '0');
    }

    uint8_t adapter = slot.adapter;
    key = askKey(22, "%e%aPrimary or secondary adapter? (P, S, or ENTER for no change) %a",
                 nullptr, "PSps", true);
    if (key != '\r') {
        uint8_t upper = uint8_t(key & 0xDF);
        printMessage("%c", upper);
        adapter = upper == 'S' ? 1 : 0;
    }
    // Each field answered with Enter keeps the slot's earlier value.
    slot = {letter, unit, adapter, type};
}

void editDriveTable(DriveTable& table) {
    for (;;) {
        showDriveTable(table);
        setCursor(17, 5);
        printMessage("%e%aAre there any changes? (Y or N) %a ", attrWhite, attrNormal);
        // The loop ends only on an "N" answer; each "Y" edits one slot and redraws the table.
        if (!askYesNo()) return;
        editDriveSlot(table);
    }
}

}  // namespace kvsetup
