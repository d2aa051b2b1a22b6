// The installer's main flow: the file list, loading the suite into memory,
// writing the drive table into the programs, and writing the copies.
#include <cstdlib>
#include <cstring>

#include "kvsetup.h"

namespace kvsetup {

// A leading '&' marks a file that is copied but not patched. patchImages stops at the first such
// row, so these rows must follow all the programs.
const InstallRow installList[installRows] = {
    {"KVMAIN.EXE"},   {"KVGET.EXE"},     {"KVPUT.EXE"},     {"KVINIT.EXE"},
    {"KVDEL.EXE"},    {"KVSHOW.EXE"},    {"KVLIST.EXE"},    {"&KVPACK.EXE"},
    {"&KVUNPACK.EXE"}, {"&KVFORMS.DEF"}, {"&*.KVL"},
};

// One slot per loaded file, plus an empty slot for each row that matched nothing, in row order.
SlotTable slotTable;
// Every read and write goes through this buffer in pieces of at most scratchSize bytes.
uint8_t* scratchBuffer = nullptr;

namespace {

// The longest path readLine accepts, without the NUL.
constexpr int lineCapacity = 31;
// The drive table follows the marker and its NUL: a class byte, then eight
// four-byte drive entries.
constexpr uint32_t configOffset = markerLength + 1;
// The class byte plus eight entries of four bytes: 33 bytes.
constexpr uint32_t configSize = 1 + 8 * 4;

bool copyOnly(int row) { return installList[row].name[0] == '&'; }
// The name with any '&' taken off, used as the search pattern.
const char* fileName(int row) { return installList[row].name + (copyOnly(row) ? 1 : 0); }

bool endsInSeparator(const char* text) {
    size_t n = std::strlen(text);
    return n > 0 && (text[n - 1] == ':' || text[n - 1] == '\\');
}

// A failure that ends the installation before anything was written.
[[noreturn]] void quit(int status, const char* message) {
    clearScreen();
    printMessage(message);
    pcExit(status);
}

// Exceeding maxSlots ends the installation before any file is written.
void addSlot(uint8_t* image, uint32_t length, int row) {
    if (slotTable.count == maxSlots)
        quit(1, "Too many files to install - at most 50 can be installed at once\n");
    slotTable.slots[slotTable.count++] = {image, length, row};
}

// Reads one matched file into a new image; false when it cannot be read.
bool loadFile(const char* path, int row) {
    uint16_t handle;
    if (dosOpen(path, dosOpenRead, &handle) != 0) {
        printMessage("Couldn't read %s\n", path);
        return false;
    }
    // The file's own name follows the last '\\', else the drive's ':', else it is the whole path.
    const char* name = std::strrchr(path, '\\');
    if (name)
        ++name;
    else if ((name = std::strchr(path, ':')))
        ++name;
    else
        name = path;
    printMessage("Reading %s\n", name);

    uint32_t length = 0;
    // The seek to the end gives the length; the second seek returns to the start for reading.
    dosSeek(handle, 0, dosSeekEnd, &length);
    dosSeek(handle, 0, dosSeekStart, nullptr);
    // The programs here are far larger than conventional memory holds, and
    // no DMA reaches an image, so images live in the host's memory.
    const uint32_t paragraphs = (length + nameFieldSize + 15) / 16;
    auto* image = static_cast<uint8_t*>(std::malloc(size_t(paragraphs) * 16));
    if (!image) {
        dosClose(handle);
        quit(1, "Insufficient memory for installation - 512K required\n");
    }

    char nameField[nameFieldSize] = {};
    // Copies at most nameFieldSize - 1 characters, so the field always ends in a NUL; writeImages
    // uses it as the output name.
    for (int i = 0; i < nameFieldSize - 1 && name[i]; ++i) nameField[i] = name[i];
    std::memcpy(image, nameField, nameFieldSize);
    // Never past the length the block was sized for; a file that reads
    // short of it (an error, or a file cut meanwhile) is not installed.
    uint32_t done = 0;
    bool failed = false;
    while (done < length) {
        // Each piece is the rest of the file, or scratchSize if the rest is larger.
        uint16_t want = uint16_t(length - done < scratchSize ? length - done : scratchSize);
        uint16_t got = 0;
        if (dosRead(handle, scratchBuffer, want, &got) != 0 || got != want) {
            failed = true;
            break;
        }
        std::memcpy(image + nameFieldSize + done, scratchBuffer, got);
        done += got;
    }
    dosClose(handle);
    if (failed) {
        std::free(image);
        printMessage("Couldn't read %s\n", path);
        return false;
    }
    addSlot(image, length, row);
    return true;
}

void askSource(char* source) {
    clearScreen();
    showScreen(screenSource, attrWhite, attrNormal);
    // A negative result from readLine cancels the installation; an empty answer then means A:.
    if (readLine(source, lineCapacity, true) < 0) quit(1, "");
    if (source[0] == 0) std::strcpy(source, "A:");
}

// Selects drive and tells whether it became the current drive.
bool driveExists(uint8_t drive) {
    // DOS ignores a select of a drive that does not exist and leaves the current drive as it was,
    // so the comparison then fails.
    dosSelectDrive(drive);
    return dosCurrentDrive() == drive;
}

void askDestination(char* destination) {
    // driveExists changes the current drive, so every way out of this function selects startDrive
    // again.
    const uint8_t startDrive = dosCurrentDrive();
    for (;;) {
        char proposal[3] = {'C', ':', 0};
        // The proposal is C: when that drive exists, else the drive that was current at the start.
        if (!driveExists(2)) {
            dosSelectDrive(startDrive);
            proposal[0] = char('A' + startDrive);
        }
        clearScreen();
        showScreen(screenDestination, attrWhite, proposal);
        char answer[lineCapacity + 1];
        int n = readLine(answer, lineCapacity, false);
        if (n < 0) {
            dosSelectDrive(startDrive);
            quit(1, "");
        }
        if (n == 0) {
            std::strcpy(destination, proposal);
            break;
        }
        char letter = answer[0];
        // Only exactly two characters, a letter and ':', are accepted.
        if (n != 2 || answer[1] != ':' ||
            !((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
            soundBell();
            printMessage("\n%e%aThe correct form is d:, where d is a drive letter. Press any key...%a",
                         attrYellow, attrNormal);
            readKey();
            continue;
        }
        letter = char(letter & 0xDF);
        if (!driveExists(uint8_t(letter - 'A'))) {
            dosSelectDrive(startDrive);
            soundBell();
            printMessage("\n%e%aThat drive does not exist - press any key to try again...%a",
                         attrYellow, attrNormal);
            readKey();
            continue;
        }
        destination[0] = letter;
        destination[1] = ':';
        destination[2] = 0;
        break;
    }
    dosSelectDrive(startDrive);
}

}  // namespace

// Each call rebuilds the marker in one static buffer; its last byte stays NUL from zero
// initialisation.
const char* installMarker() {
    // Kept one code point off, so the marker text never stands in this file.
    static const volatile char shifted[markerLength] = {'L', 'P', 'S', 'W', '%', 'J',
                                                        'O', 'T', 'U', 'B', 'M', 'M'};
    static char marker[markerLength + 1];
    for (int i = 0; i < markerLength; ++i) marker[i] = char(shifted[i] - 1);
    return marker;
}

// Each row is searched in the source folder, and each match becomes a slot tagged with that row.
void loadFiles(const char* source) {
    slotTable.count = 0;
    clearScreen();
    printMessage("%aReading files...%a\n\n", attrYellow, attrNormal);
    DosFindData found;
    // Every find result lands in found for the whole loop.
    dosSetTransferArea(&found);
    for (int row = 0; row < installRows; ++row) {
        char pattern[64];
        std::strcpy(pattern, source);
        if (!endsInSeparator(source)) std::strcat(pattern, "\\");
        std::strcat(pattern, fileName(row));
        // The folder part of every match: up to the last backslash, or "d:".
        size_t folderLength = 0;
        if (const char* slash = std::strrchr(pattern, '\\'))
            folderLength = size_t(slash - pattern) + 1;
        else if (pattern[0] && pattern[1] == ':')
            folderLength = 2;

        bool matched = false;
        for (int status = dosFindFirst(pattern, 0); status == 0; status = dosFindNext()) {
            matched = true;
            char path[80];
            std::memcpy(path, pattern, folderLength);
            std::strcpy(path + folderLength, found.name);
            loadFile(path, row);
        }
        if (!matched) {
            // An empty slot keeps the row present in the table; patchImages and writeImages skip
            // it.
            addSlot(nullptr, 0, row);
            printMessage("Couldn't find %s\n", pattern);
        }
    }
}

// Returns how many programs could not be patched.
int patchImages(const DriveTable& table) {
    const char* marker = installMarker();
    int unpatched = 0;
    // Each slot knows its row, so a row that loaded nothing cannot shift
    // the table into the wrong program.
    for (int i = 0; i < slotTable.count; ++i) {
        const FileSlot& slot = slotTable.slots[i];
        // Relies on installList keeping every copy-only row after the programs.
        if (copyOnly(slot.row)) break;
        if (!slot.image) continue;
        uint32_t found = 0;
        bool present = false;
        // The search scans the file bytes after the name field, one byte at a time, and stops at
        // the first match.
        for (uint32_t at = 0; at + markerLength <= slot.length && !present; ++at) {
            const uint8_t* bytes = slot.image + nameFieldSize + at;
            if (bytes[0] == uint8_t(marker[0]) && std::memcmp(bytes, marker, markerLength) == 0) {
                found = at;
                present = true;
            }
        }
        // The whole 33-byte block that follows the marker and its NUL must lie inside the file:
        // found + markerLength + 1 + 33 must not exceed length.
        if (!present || found + configOffset + configSize > slot.length) {
            printMessage("\nCouldn't patch %s\n", installList[slot.row].name);
            ++unpatched;
            continue;
        }
        // Byte 0 is the machine class; entry d starts at 1 + 4·d and holds the letter, unit,
        // adapter and type.
        uint8_t* block = slot.image + nameFieldSize + found + configOffset;
        block[0] = uint8_t(table.machineClass);
        for (int d = 0; d < 8; ++d) {
            const DriveEntry& e = table.drives[d];
            uint8_t* entry = block + 1 + d * 4;
            entry[0] = e.letter;
            entry[1] = e.unit;
            entry[2] = e.adapter;
            entry[3] = e.driveType;
        }
    }
    return unpatched;
}

void writeImages(const char* destination) {
    for (int i = 0; i < slotTable.count; ++i) {
        const FileSlot& slot = slotTable.slots[i];
        if (!slot.image) continue;
        char path[32];
        std::strcpy(path, destination);
        if (!endsInSeparator(destination)) std::strcat(path, "\\");
        // The output name is the name field stored at the front of the image.
        std::strncat(path, reinterpret_cast<const char*>(slot.image), nameFieldSize - 1);
        printMessage("Writing %s\n", path);
        uint16_t handle;
        if (dosCreate(path, 0, &handle) != 0) {
            // A file that cannot be created is skipped; the others are still written.
            printMessage("ERROR - Could not create %s -- skipping\n", path);
            continue;
        }
        uint32_t written = 0;
        while (written < slot.length) {
            uint16_t piece = uint16_t(slot.length - written < scratchSize ? slot.length - written : scratchSize);
            std::memcpy(scratchBuffer, slot.image + nameFieldSize + written, piece);
            uint16_t done = 0;
            if (dosWrite(handle, scratchBuffer, piece, &done) != 0 || done != piece) {
                dosClose(handle);
                printMessage("\n\n%aERROR--Out of disk space--quitting.%a\n", attrYellow, attrNormal);
                // A short or failed write ends the installation with exitDiskFull, and the files
                // not yet written are left out.
                pcExit(exitDiskFull);
            }
            written += piece;
        }
        dosClose(handle);
    }
}

bool sourceOnDrive(const char* source, char destinationLetter) {
    // A source without a drive lies on the current drive, and a letter
    // typed in lower case names the same drive as in upper case.
    char letter = source[0] && source[1] == ':' ? char(source[0] & 0xDF)
                                                 : char('A' + dosCurrentDrive());
    return letter == destinationLetter;
}

int runInstaller() {
    scratchBuffer = static_cast<uint8_t*>(nearAlloc(scratchSize));
    if (!scratchBuffer) {
        printMessage("\nYou need at least 512K of memory to install KORVAL\n");
        return 1;
    }
    clearScreen();
    showTitle();
    clearScreen();
    showScreen(screenIntroduction, attrWhite, attrNormal);
    // Esc (27) leaves the installer with status 0.
    if (readKey() == 27) {
        clearScreen();
        return 0;
    }

    char source[lineCapacity + 1];
    askSource(source);
    char destination[3];
    askDestination(destination);

    // Every file is read into memory before anything is written, so a source diskette can be
    // swapped out afterwards.
    loadFiles(source);
    // When the source and destination share a drive, the user is asked to swap diskettes before
    // the drive table is set up and anything is written.
    if (sourceOnDrive(source, destination[0])) {
        clearScreen();
        showScreen(screenSwap, source, attrNormal);
        if (readKey() == 27) {
            clearScreen();
            return 0;
        }
    }

    DriveTable table;
    askMachineClass(table);
    chooseDetection(table);
    editDriveTable(table);

    clearScreen();
    // The drive table is patched into the images in memory before any file is written.
    patchImages(table);
    writeImages(destination);

    clearScreen();
    showScreen(screenFinal, attrWhite, attrNormal);
    readKey();
    clearScreen();
    return 0;
}

}  // namespace kvsetup
