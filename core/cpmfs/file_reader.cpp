// Reading a file's data: its entries in extent order, whole blocks and the
// records of each entry's last block, holes between entries.
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "pc.h"

namespace {

bool outsideWarned = false;

// Puts the data of one block slot into blockBuffer. A zero slot among the
// used ones, or a block past the end of the diskette, is delivered as zero
// bytes rather than read from the directory or from nowhere.
void loadSlotBlock(uint16_t block) {
    if (block != 0 && block <= currentFormat->params->DSM) {
        readBlock(block);
        return;
    }
    if (block != 0 && !outsideWarned) {
        errPrintf(" * WARNING! * Directory names blocks beyond the end of the diskette\n");
        outsideWarned = true;
    }
    bufferedBlock = 0xFFFF;
    std::memset(blockBuffer, 0, blockSize());
}

struct EntryShape {
    uint16_t usedBlocks;
    uint16_t lastRecords;
};

EntryShape shapeOf(const CpmDirEntry& entry) {
    // Never more records than a block holds, whatever the entry says.
    EntryShape shape{0, uint16_t(entry.RC & (recordsPerBlock() - 1))};
    for (int slot = 0; slot < blockSlots(); slot++)
        if (entryBlock(&entry, slot) != 0) shape.usedBlocks++;
    if (shape.usedBlocks != 0 && shape.lastRecords == 0) shape.lastRecords = recordsPerBlock();
    return shape;
}

int deliverEntry(const CpmDirEntry& entry, const EntryShape& shape, const FileReader& reader) {
    for (int slot = 0; slot < shape.usedBlocks; slot++) {
        loadSlotBlock(entryBlock(&entry, slot));
        bool last = slot == shape.usedBlocks - 1;
        uint16_t bytes = last ? uint16_t(shape.lastRecords * 128) : blockSize();
        if (int stop = reader.data(bytes)) return stop;
    }
    return 0;
}

// After reading a file, the scan stands wherever its later extents were
// found; put it back on the file's first entry.
void returnTo(int position, const uint8_t* name, int user) {
    bool restart = true;
    while (findEntry(restart, name, user, 0) != nullptr && scanPosition() < position) restart = false;
}

}  // namespace

int readFiles(const MatchPattern& pattern, int user, const FileReader& reader) {
    const int extentStep = currentFormat->params->EXM + 1;
    bool restart = true;
    bool anyFile = false;
    for (;;) {
        const CpmDirEntry* found = findEntry(restart, pattern.data(), user, 0);
        restart = false;
        if (found == nullptr) return anyFile ? 0 : -1;
        anyFile = true;

        CpmDirEntry entry = *found;
        const int firstPosition = scanPosition();
        uint8_t name[11];
        std::memcpy(name, entry.name, 11);
        const int fileUser = entry.status & 0x1F;
        if (int stop = reader.startOfFile(&entry)) return stop;

        for (int extent = extentStep;; extent += extentStep) {
            EntryShape shape = shapeOf(entry);
            if (int stop = deliverEntry(entry, shape, reader)) return stop;
            const CpmDirEntry* next = findEntry(true, name, fileUser, extent);
            if (next == nullptr) break;
            CpmDirEntry nextEntry = *next;
            bool full = shape.usedBlocks == blocksPerEntry() && shape.lastRecords == recordsPerBlock();
            if (!full) {
                uint16_t partRecords = 0;
                uint16_t missingBlocks = blocksPerEntry();
                if (shape.usedBlocks != 0) {
                    partRecords = uint16_t(recordsPerBlock() - shape.lastRecords);
                    missingBlocks = blocksPerEntry() > shape.usedBlocks
                                        ? uint16_t(blocksPerEntry() - shape.usedBlocks)
                                        : 0;
                }
                if (partRecords != 0 || missingBlocks != 0) {
                    if (int stop = reader.hole(partRecords, missingBlocks)) return stop;
                }
            }
            entry = nextEntry;
        }
        if (int stop = reader.endOfFile()) return stop;
        returnTo(firstPosition, name, fileUser);
    }
}
