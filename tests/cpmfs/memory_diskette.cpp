/*
 * Builds a CP/M diskette in memory from BSH, EXM, DSM and DRM and serves it as the block device.
 * Its read and write copy whole blocks and count each call. useDiskette makes it the current
 * device, format and block buffer. The destructor hands the drive's own blocks back only if this
 * diskette is still the current device. putEntry writes raw directory entries onto the medium, so
 * tests call it before loadDirectory reads them.
 */
#include "memory_diskette.h"

#include <cstring>

MemoryDiskette::MemoryDiskette(uint8_t bsh, uint8_t exm, uint16_t dsm, uint16_t drm) {
    params.BSH = bsh;
    params.BLM = uint8_t((1 << bsh) - 1);
    params.EXM = exm;
    params.DSM = dsm;
    params.DRM = drm;
    // The directory's size in whole blocks, rounded up. For example, DRM 63 with 1K blocks gives
    // 64 * 32 = 2048 bytes, which is 2 blocks, so 0xFFFF0000 >> 2 truncates to 0xC000: AL0 is 0xC0
    // and AL1 is 0x00.
    uint32_t directoryBlocks = ((drm + 1u) * 32 + size() - 1) / size();
    uint16_t bits = uint16_t(0xFFFF0000u >> directoryBlocks);
    params.AL0 = uint8_t(bits >> 8);
    params.AL1 = uint8_t(bits);
    format.params = &params;
    format.sectorSize = 128;
    // Sixteen spare blocks past DSM share the 0xE5 fill, so a test can check that nothing beyond
    // DSM was ever written.
    blocks.assign((dsm + 1u + 16) * size(), 0xE5);
    buffer.assign(size(), 0);
}

MemoryDiskette::~MemoryDiskette() {
    if (blockDevice == this) {
        blockDevice = &driveBlocks();
        currentFormat = nullptr;
        blockBuffer = nullptr;
    }
}

CpmDirEntry* MemoryDiskette::entry(int i) {
    // Entries are 32 bytes each from the start of block 0, so i must stay within 0..DRM for the
    // result to lie inside the directory blocks.
    return reinterpret_cast<CpmDirEntry*>(blocks.data() + i * 32);
}

void MemoryDiskette::read(uint16_t b, uint8_t* data) {
    reads++;
    std::memcpy(data, block(b), size());
}

void MemoryDiskette::write(uint16_t b, const uint8_t* data) {
    writes++;
    std::memcpy(block(b), data, size());
}

void useDiskette(MemoryDiskette& d) {
    blockDevice = &d;
    currentFormat = &d.format;
    currentDrive = 'B';
    blockBuffer = d.buffer.data();
    // 0xFFFF means no block is buffered, so the first readBlock goes to the device instead of
    // using the fresh, empty buffer.
    bufferedBlock = 0xFFFF;
}

void putEntry(MemoryDiskette& d, int index, int user, const char* nameType, int extent, int rc,
              std::vector<uint16_t> blocks) {
    CpmDirEntry* e = d.entry(index);
    std::memset(e, 0, sizeof *e);
    e->status = uint8_t(user);
    std::memcpy(e->name, nameType, 11);
    // The extent counter is split, low five bits into EX and the rest into S2. For example, extent
    // 40 gives EX 8 and S2 1.
    e->EX = uint8_t(extent & 0x1F);
    e->S2 = uint8_t(extent >> 5);
    e->RC = uint8_t(rc);
    for (size_t slot = 0; slot < blocks.size(); slot++) {
        // With DSM above 255, block numbers take two bytes each, low byte first; otherwise one
        // byte each.
        if (d.params.DSM > 255) {
            e->blocks[2 * slot] = uint8_t(blocks[slot]);
            e->blocks[2 * slot + 1] = uint8_t(blocks[slot] >> 8);
        } else {
            e->blocks[slot] = uint8_t(blocks[slot]);
        }
    }
}
