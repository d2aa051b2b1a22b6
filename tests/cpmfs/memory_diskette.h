// A CP/M diskette held in memory as an array of allocation blocks: the block
// device of the file system's unit tests, with counters of the block reads
// and writes.
#pragma once

#include <cstdint>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"

struct MemoryDiskette final : BlockDevice {
    DiskParams params{};
    DiskFormat format{};
    std::vector<uint8_t> blocks;  // (DSM + 1) blocks, plus room past DSM
    std::vector<uint8_t> buffer;
    int reads = 0;
    int writes = 0;

    // bsh, exm, dsm, drm; AL0/AL1 cover the directory.
    MemoryDiskette(uint8_t bsh, uint8_t exm, uint16_t dsm, uint16_t drm);
    // Puts the drive's blocks back if this was the current device.
    ~MemoryDiskette();
    MemoryDiskette(const MemoryDiskette&) = delete;
    MemoryDiskette& operator=(const MemoryDiskette&) = delete;
    uint32_t size() const { return 128u << params.BSH; }
    CpmDirEntry* entry(int i);  // on the medium
    uint8_t* block(uint16_t b) { return blocks.data() + b * size(); }

    void read(uint16_t b, uint8_t* data) override;
    void write(uint16_t b, const uint8_t* data) override;
};

// Makes d the block device and its format the current one, in drive B:,
// with an empty block buffer of its own.
void useDiskette(MemoryDiskette& d);

// A file entry on the medium: user, 11 name bytes (e.g. "FOO     TXT"),
// extent counter (S2 * 32 + EX), RC and block numbers.
void putEntry(MemoryDiskette& d, int index, int user, const char* nameType, int extent, int rc,
              std::vector<uint16_t> blocks);
