// KVGET's copy loop: matched CP/M files gathered in the transfer buffer and
// written to DOS, with the diskette swaps a shared drive needs.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "kvget.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

TransferBuffer transfer{};
char outputPath[80] = "";
uint16_t outputHandle = 0;

namespace {

Diskette currentDiskette = Diskette::none;
int fileCount = 0;
uint8_t* zeroBlock = nullptr;  // source of the bytes of a sparse gap
// Directory mode: the paths this run has written, and whether the current
// file is passed over because its path is among them.
std::set<std::string> writtenPaths;
bool passingOver = false;
int filesPassedOver = 0;

bool roomForABlock() { return transfer.size - transfer.pending >= blockSize(); }

int flushIfFull() { return roomForABlock() ? 0 : writePending(); }

int startOfFile(const CpmDirEntry* entry) {
    char dosName[13];
    formatEntryName(entry->name, dosName);
    // A name part of blanks only would leave no name at all: its blanks are
    // shown as '#', like blanks within a name.
    if (dosName[0] == '\0' || dosName[0] == '.') {
        char typePart[5];
        std::strcpy(typePart, dosName);
        std::strcpy(dosName, "########");
        std::strcat(dosName, typePart);
    }
    std::strcpy(outputPath, destination);
    passingOver = false;
    if (!singleOutput) {
        char* appended = outputPath + std::strlen(outputPath);
        std::strcpy(appended, dosName);
        makeDosName(appended);
        size_t length = std::strlen(outputPath);
        if (length >= 4 && std::strcmp(outputPath + length - 4, ".COM") == 0)
            std::strcpy(outputPath + length - 4, ".CPM");
        outputHandle = 0;
        // Files of one name in two user areas: the second would replace the
        // first, and one of them would be lost.
        if (!writtenPaths.insert(outputPath).second) {
            errPrintf("Not copied: %c%d:%s would replace %s, written earlier in this run\n",
                      currentDrive, entry->status, dosName, outputPath);
            passingOver = true;
            filesPassedOver++;
            return 0;
        }
    }
    fileCount++;
    outPrintf("Copying %c%d:%s to %s\n", currentDrive, entry->status, dosName, outputPath);
    return 0;
}

int fileData(uint16_t bytes) {
    if (passingOver) return 0;
    copyToFar(transfer.segment, blockBuffer, transfer.pending, bytes);
    transfer.pending += bytes;
    return flushIfFull();
}

// The gap is reserved a block at most at a time, so that the buffer keeps
// room for one block; its bytes are zeros from a block of them.
int reserveGap(uint16_t bytes) {
    if (bytes > blockSize()) bytes = blockSize();
    copyToFar(transfer.segment, zeroBlock, transfer.pending, bytes);
    transfer.pending += bytes;
    return flushIfFull();
}

int fileHole(uint16_t partRecords, uint16_t missingBlocks) {
    if (passingOver) return 0;
    outPrintf("Warning - Sparse file copied\n");
    if (partRecords != 0)
        if (int failed = reserveGap(uint16_t(partRecords * 128))) return failed;
    for (uint16_t i = 0; i < missingBlocks; i++)
        if (int failed = reserveGap(blockSize())) return failed;
    return 0;
}

// An empty CP/M file still becomes an empty DOS file of its own.
int endOfFile() {
    if (passingOver) return 0;
    if (transfer.pending != 0 || outputHandle == 0) return writePending();
    return 0;
}

}  // namespace

void promptDiskette(const char* word) {
    errPrintf("\nInsert %s diskette in drive %c:\nPress any key when ready", word, currentDrive);
    waitForKeyPress();
    errPrintf("\n");
}

void switchDiskette(Diskette target) {
    if (target == Diskette::none) {
        currentDiskette = Diskette::dos;
        return;
    }
    if (target == currentDiskette) return;
    switch (target) {
    case Diskette::dos:
        if (driveOfPath("") == currentDrive) promptDiskette("DOS");
        endSession(currentDrive, 1);
        break;
    case Diskette::cpm:
        if (driveOfPath(outputPath) == currentDrive) promptDiskette("CP/M");
        startFormatSession(currentDrive);
        break;
    default:
        if (driveOfPath(outputPath) == currentDrive) promptDiskette("destination");
        endSession(currentDrive, 1);
        break;
    }
    currentDiskette = target;
}

int writePending() {
    if (transfer.pending == 0 && outputHandle != 0) return 0;
    switchDiskette(Diskette::file);
    uint16_t handle = 0;
    if (outputHandle == 0) {
        if (dosCreate(outputPath, 0, &handle) != 0) {
            errPrintf("Unable to create %s\n", outputPath);
            return 1;
        }
        dosClose(handle);
    }
    if (dosOpen(outputPath, dosOpenWrite, &handle) != 0) {
        errPrintf("Unable to write %s\n", outputPath);
        return 1;
    }
    outputHandle = handle;
    uint32_t position = 0;
    dosSeek(handle, 0, dosSeekEnd, &position);

    bufferedBlock = 0xFFFF;
    // Straight from the transfer buffer, in pieces as large as a DOS write
    // takes; a short count is a full disk.
    constexpr uint32_t largestWrite = 0xC000;
    for (uint32_t offset = 0; offset < transfer.pending;) {
        uint32_t left = transfer.pending - offset;
        uint16_t piece = uint16_t(left < largestWrite ? left : largestWrite);
        uint16_t written = 0;
        if (dosWrite(handle, farAt(transfer.segment, offset), piece, &written) != 0 || written != piece) {
            errPrintf("Error writing file %s\n", outputPath);
            dosClose(handle);
            outputHandle = 0;
            return 1;
        }
        offset += piece;
    }
    transfer.pending = 0;
    dosClose(handle);
    switchDiskette(Diskette::cpm);
    return 0;
}

int copyFiles(const char* pattern) {
    fileCount = 0;
    if (zeroBlock == nullptr) zeroBlock = static_cast<uint8_t*>(std::calloc(blockSize(), 1));
    switchDiskette(Diskette::cpm);
    const FileReader reader{startOfFile, fileData, fileHole, endOfFile};
    int result = readFiles(buildMatchPattern(pattern), fileSpec.user, reader);
    if (result == -1) {
        errPrintf("Unable to find %s\n", pattern);
        return 1;
    }
    if (result != 0) return 1;
    if (transfer.pending != 0 && writePending() != 0) return 1;
    outPrintf("%d file(s) copied\n", fileCount);
    return filesPassedOver != 0 ? 1 : 0;
}
