// The directory scan, the allocation map and the free space.
#include <cstdlib>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "pc.h"

// Each byte holds mapFree, mapReserved, mapAllocated for a block taken during a write, or the
// 1-based index of the directory entry that named the block when the directory was loaded.
uint8_t* allocationMap = nullptr;
uint16_t freeBlocks = 0;

namespace {

// position is the index of the entry returned last; entriesPerBlock and entries are set from the
// current format only on a restart.
struct ScanState {
    int position = -1;
    int entriesPerBlock = 0;
    int entries = 0;
};
ScanState scan;

const DiskParams& params() { return *currentFormat->params; }

// The directory starts at block 0; with BSH 4 (64 entries a block) entry 70 lies in block 1 at
// byte 192. The read replaces blockBuffer, so pointers to earlier entries may go stale.
CpmDirEntry* directoryEntry(int i) {
    readBlock(uint16_t(i / scan.entriesPerBlock));
    return reinterpret_cast<CpmDirEntry*>(blockBuffer + (i % scan.entriesPerBlock) * 32);
}

}  // namespace

uint16_t blockSize() { return blockSizeOf(params()); }
// From BSH rather than BLM, so that no count of records outgrows a block.
uint16_t recordsPerBlock() { return uint16_t(1u << params().BSH); }
// Example: EXM 0 and BSH 4 give 128 / 16 = 8 blocks an entry; EXM 1 gives 16.
uint16_t blocksPerEntry() { return uint16_t((params().EXM + 1) * 128 / recordsPerBlock()); }
// More than 256 blocks need two-byte block numbers, leaving 8 slots in the 16 bytes.
int blockSlots() { return params().DSM > 255 ? 8 : 16; }

uint16_t entryBlock(const CpmDirEntry* entry, int slot) {
    if (params().DSM > 255) return uint16_t(entry->blocks[2 * slot] | (entry->blocks[2 * slot + 1] << 8));
    return entry->blocks[slot];
}

void setEntryBlock(CpmDirEntry* entry, int slot, uint16_t block) {
    if (params().DSM > 255) {
        entry->blocks[2 * slot] = uint8_t(block);
        entry->blocks[2 * slot + 1] = uint8_t(block >> 8);
    } else {
        entry->blocks[slot] = uint8_t(block);
    }
}

int extentNumber(const CpmDirEntry* entry) {
    // The low EXM bits of EX count logical extents inside one entry and are dropped: EXM 1 and EX
    // 3 give extent 2.
    return entry->S2 * 32 + (entry->EX & 0x1F & ~params().EXM);
}

CpmDirEntry* findEntry(bool restart, const uint8_t* pattern, int user, int extent) {
    if (restart) {
        scan.position = -1;
        scan.entriesPerBlock = 4 << params().BSH;
        scan.entries = params().DRM + 1;
    }
    // Resumes after the last hit, so callers loop with restart false after the first call; user
    // areas are status 0..31.
    for (int i = scan.position + 1; i < scan.entries; i++) {
        CpmDirEntry* entry = directoryEntry(i);
        bool found = pattern ? entry->status < 0x20 && entryMatches(entry, pattern, user, extent)
                             : entry->status == freeSlot;
        if (found) {
            scan.position = i;
            return entry;
        }
    }
    // Leaves the scan at the end, so further calls without a restart return nullptr at once.
    scan.position = scan.entries;
    return nullptr;
}

int scanPosition() { return scan.position; }

uint16_t loadDirectory() {
    const DiskParams& p = params();
    // calloc's zero bytes make every block start as mapFree.
    allocationMap = static_cast<uint8_t*>(std::calloc(p.DSM + 1u, 1));
    if (allocationMap == nullptr) {
        errPrintf("Unable to allocate memory\n");
        pcExit(1);
    }
    freeBlocks = uint16_t(p.DSM + 1);
    // Directory bits for blocks the diskette does not have reserve nothing.
    for (int k = 0; k < 8; k++) {
        // AL0's top bit stands for block 0 and AL1's for block 8: AL0 0xC0 reserves blocks 0 and
        // 1.
        if ((p.AL0 & (0x80 >> k)) && k <= p.DSM) {
            allocationMap[k] = mapReserved;
            freeBlocks--;
        }
        if ((p.AL1 & (0x80 >> k)) && 8 + k <= p.DSM) {
            allocationMap[8 + k] = mapReserved;
            freeBlocks--;
        }
    }

    bool sharedWarned = false;
    bool outsideWarned = false;
    scan.entriesPerBlock = 4 << p.BSH;
    int entries = p.DRM + 1;
    for (int i = 0; i < entries; i++) {
        const CpmDirEntry* entry = directoryEntry(i);
        if (entry->status >= 0x20) continue;
        for (int slot = 0; slot < blockSlots(); slot++) {
            uint16_t b = entryBlock(entry, slot);
            if (b == 0) continue;
            // A damaged directory (or the wrong format) can name blocks past
            // the end of the diskette; the map has no room for them.
            if (b > p.DSM) {
                if (!outsideWarned)
                    errPrintf(" * WARNING! * Directory names blocks beyond the end of the diskette\n");
                outsideWarned = true;
                continue;
            }
            // Only a block's first claim lowers the count; a block already reserved or named by an
            // earlier entry warns once instead.
            if (allocationMap[b] == mapFree) {
                freeBlocks--;
            } else if (!sharedWarned) {
                errPrintf(" * WARNING! * Two files found to use same diskette block\n");
                sharedWarned = true;
            }
            // Entries 255, 511, ... would mark 0, which reads as free.
            uint8_t mark = uint8_t(i + 1);
            allocationMap[b] = mark == 0 ? 0xFD : mark;
        }
    }
    return uint16_t(entries);
}

uint16_t freeKilobytes() {
    // Records are 128 bytes, so 8 make a kilobyte: 700 free blocks at BSH 4 are 11200 records,
    // 1400 KB.
    return uint16_t(uint16_t(freeBlocks * (1u << params().BSH)) / 8);
}
