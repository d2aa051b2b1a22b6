// Erasing files, and the write path: free blocks, new entries, free slots.
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "pc.h"

namespace {

// EX counts 0..31 and then carries into S2: EX 31 becomes EX 0 with S2 one higher.
void nextExtent(CpmDirEntry* entry) {
    entry->EX++;
    if (entry->EX >= 32) {
        entry->EX = 0;
        entry->S2++;
    }
}

// Whichever is smaller of the blocks an entry's extents cover and its block slots: with two-byte
// numbers, EXM 1 and BSH 4, 16 blocks but 8 slots give 8.
int blocksInEntry() { return blocksPerEntry() < blockSlots() ? blocksPerEntry() : blockSlots(); }

}  // namespace

void freeEntryBlocks(const CpmDirEntry& entry) {
    const uint16_t DSM = currentFormat->params->DSM;
    for (int slot = 0; slot < blockSlots(); slot++) {
        const uint16_t b = entryBlock(&entry, slot);
        // Blocks past the end of the diskette have no place in the map.
        if (b == 0 || b > DSM) continue;
        allocationMap[b] = mapFree;
        freeBlocks++;
    }
}

int eraseFiles(const MatchPattern& pattern, int user, EraseReport report) {
    int erased = 0;
    bool restart = true;
    // The entry is freed and written back before the next findEntry call, which may read another
    // block into blockBuffer; report sees it while its status still names the user.
    while (CpmDirEntry* entry = findEntry(restart, pattern.data(), user, -1)) {
        restart = false;
        freeEntryBlocks(*entry);
        if (report) report(*entry);
        entry->status = freeSlot;
        writeBlock(bufferedBlock);
        erased++;
    }
    return erased;
}

namespace {

void reportDeleted(const CpmDirEntry& entry) {
    if ((entry.EX & 0x1F) != 0 && entry.S2 != 0) return;
    char display[13];
    formatEntryName(entry.name, display);
    outPrintf("Deleted %s\n", display);
}

}  // namespace

int deleteFiles(const char* name, int user, int report) {
    // Returns 1 when at least one entry was erased, whatever the count.
    return eraseFiles(buildMatchPattern(name), user, report ? reportDeleted : nullptr) != 0 ? 1 : 0;
}

// First fit: the lowest free block is taken; 0 means failure, and freeBlocks is then set to 0.
uint16_t allocateBlock() {
    const uint16_t DSM = currentFormat->params->DSM;
    for (uint32_t b = 0; b <= DSM; b++) {
        if (allocationMap[b] == mapFree) {
            allocationMap[b] = mapAllocated;
            freeBlocks--;
            return uint16_t(b);
        }
    }
    freeBlocks = 0;
    errPrintf("\n\aNo more space remaining on drive %c:\n", currentDrive);
    return 0;
}

// The extent splits into EX's 5 bits and S2: extent 40 gives EX 8 and S2 1.
void initEntry(const char* name, int extent, int user, CpmDirEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->status = uint8_t(user & 0x1F);
    const MatchPattern pattern = buildMatchPattern(name);
    std::memcpy(entry->name, pattern.data(), 11);
    entry->EX = uint8_t(extent & 0x1F);
    entry->S2 = uint8_t(extent >> 5);
}

int storeNewEntry(const CpmDirEntry* entry) {
    // A restarted free-slot scan, which also discards the position of any scan a caller had under
    // way.
    CpmDirEntry* slot = findEntry(true, nullptr, 0, 0);
    if (slot == nullptr) {
        // The writer still has to take back what it wrote of the file.
        errPrintf("\n\aOut of directory space on drive %c:\n", currentDrive);
        return 1;
    }
    std::memcpy(slot, entry, sizeof *entry);
    writeBlock(bufferedBlock);
    return 0;
}

bool entryFull(const CpmDirEntry* entry) {
    for (int slot = 0; slot < blocksInEntry(); slot++)
        if (entryBlock(entry, slot) == 0) return false;
    return true;
}

uint16_t addBlockToEntry(CpmDirEntry* entry) {
    const int perEntry = blocksInEntry();
    int slot = 0;
    while (slot < perEntry && entryBlock(entry, slot) != 0) slot++;
    // With every slot taken, the entry is stored and the same memory is reused as the next extent,
    // its blocks and RC cleared.
    if (slot == perEntry) {
        if (storeNewEntry(entry) != 0) return 0;
        nextExtent(entry);
        std::memset(entry->blocks, 0, sizeof entry->blocks);
        entry->RC = 0;
        slot = 0;
    }
    // RC 128 means the current logical extent is full; with EXM 1 and BSH 4 that happens after 8
    // of the entry's 16 blocks, so EX moves on inside the same entry.
    if (entry->RC == 128) {
        nextExtent(entry);
        entry->RC = 0;
    }
    uint16_t block = allocateBlock();
    if (block == 0) return 0;
    setEntryBlock(entry, slot, block);
    // RC counts whole blocks here: each block adds 16 records at BSH 4.
    entry->RC = uint8_t(entry->RC + recordsPerBlock());
    return block;
}
