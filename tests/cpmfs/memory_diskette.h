// A CP/M diskette held in memory as an array of allocation blocks, standing
// in for the block I/O of the diskette layer in the file system's unit
// tests, with counters of the block reads and writes.
#pragma once

#include <cstdint>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "formats/formats.h"

struct MemoryDiskette {
    DiskParams params{};
    DiskFormat format{};
    std::vector<uint8_t> blocks;  // (DSM + 1) blocks, plus room past DSM
    std::vector<uint8_t> buffer;
    int reads = 0;
    int writes = 0;

    // bsh, exm, dsm, drm; AL0/AL1 cover the directory.
    MemoryDiskette(uint8_t bsh, uint8_t exm, uint16_t dsm, uint16_t drm);
    uint32_t size() const { return 128u << params.BSH; }
    CpmDirEntry* entry(int i);  // on the medium
    uint8_t* block(uint16_t b) { return blocks.data() + b * size(); }
};

// Makes d the current diskette of the block I/O and resets its state.
void useDiskette(MemoryDiskette& d);

// A file entry on the medium: user, 11 name bytes (e.g. "FOO     TXT"),
// extent counter (S2 * 32 + EX), RC and block numbers.
void putEntry(MemoryDiskette& d, int index, int user, const char* nameType, int extent, int rc,
              std::vector<uint16_t> blocks);
