// The DiskFormat record: its allocation and its completion at END.
#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "formats/definition_state.h"
#include "pc.h"

// The parser's working state: completeDefinition checks and copies it, then takes its record and
// label into formatList and clears both pointers here.
DefinitionState definition;

// One zeroed block holds the DiskFormat, then its DiskParams, then the side 1 and side 2 sector
// tables of sectorsPerTrack bytes each. For example, 9 sectors add 18 bytes. The single free in
// freeFormatList therefore releases everything, and a failed calloc returns nullptr.
DiskFormat* allocateDefinition(uint8_t sectorsPerTrack) {
    // Both tables are reserved: SIDES may come after SECTORS.
    size_t size = sizeof(DiskFormat) + sizeof(DiskParams) + 2u * sectorsPerTrack;
    auto* block = static_cast<uint8_t*>(std::calloc(1, size));
    if (!block) return nullptr;
    auto* format = reinterpret_cast<DiskFormat*>(block);
    format->params = reinterpret_cast<DiskParams*>(block + sizeof(DiskFormat));
    format->side1Sectors = block + sizeof(DiskFormat) + sizeof(DiskParams);
    format->side2Sectors = format->side1Sectors + sectorsPerTrack;
    return format;
}

// A table is sequential when each entry is table[0] + i, counted in 8 bits: 1,2,3 is sequential,
// while 1,3,5 stops at i = 1.
static bool tableNonSequential(const uint8_t* table, uint8_t count) {
    for (unsigned i = 1; i < count; ++i)
        if (table[i] != uint8_t(table[0] + i)) return true;
    return false;
}

// The side 2 table counts only when the format has more than one side, and a track of 0 or 1
// sectors is always sequential.
uint8_t sectorTablesNonSequential(const DiskFormat& format) {
    if (format.sectorsPerTrack <= 1) return 0;
    if (tableNonSequential(format.side1Sectors, format.sectorsPerTrack)) return 1;
    if (format.sides != 1 && tableNonSequential(format.side2Sectors, format.sectorsPerTrack))
        return 1;
    return 0;
}

// The first statement whose number contradicts the others, by the CP/M
// relations the reading code relies on; 0 when they all hold.
static int firstMisfit(const DefinitionState& d) {
    // For example, BSH 4 gives 2048-byte blocks.
    const uint32_t blockBytes = 128u << d.BSH;  // BSH is 3..7 by now
    const bool sizeIsPowerOfTwo = (d.sectorSize & (d.sectorSize - 1)) == 0;
    if (!sizeIsPowerOfTwo || d.sectorSize > blockBytes) return tokenSectors;

    // For example, BSH 4 requires BLM 15.
    if (d.BLM + 1u != 1u << d.BSH) return tokenBLM;

    // A 16 KB logical extent per entry slot: 16 one-byte or 8 two-byte ones.
    const uint32_t slots = d.DSM > 255 ? 8 : 16;
    // With 2048-byte blocks, DSM above 255 allows 8*2048/16384 = 1 extent, so EXM must be 0. DSM
    // of 255 or less allows 2, so EXM may be 0 or 1.
    const uint32_t mostExtents = slots * blockBytes / 16384;
    const uint32_t extents = d.EXM + 1u;
    if ((extents & (extents - 1)) != 0 || extents > mostExtents) return tokenEXM;

    const uint32_t sectors = uint32_t(d.sides) * d.cylinders * d.sectorsPerTrack;
    // OFS counts tracks and is converted to sectors, truncated to 16 bits just as p.offset is
    // below. SOFS is taken as sectors.
    const uint32_t offset = d.offsetInTracks ? uint16_t(uint32_t(d.offsetOperand) * d.sectorsPerTrack)
                                             : d.offsetOperand;
    const uint32_t blockSectors = blockBytes / d.sectorSize;
    // For example, 2 sides, 40 cylinders and 9 sectors make 720; with 512-byte sectors and
    // 2048-byte blocks, a block is 4 sectors. An offset of 2 tracks is 18, so (DSM+1)*4 must be at
    // most 702.
    if (offset > sectors || (d.DSM + 1u) * blockSectors > sectors - offset) return tokenDSM;

    // Directory blocks: a run of bits from bit 7 of AL0 on, and no gap.
    const int inAL0 = std::countl_one(d.AL0);
    // AL0 0xC0 has 2 leading ones and nothing after them, so it passes; 0xA0 leaves 0x40 after its
    // single one and fails.
    if (inAL0 == 0 || uint8_t(d.AL0 << inAL0) != 0) return tokenAL0;
    const int inAL1 = std::countl_one(d.AL1);
    // AL1 may hold bits only when AL0 is 0xFF, so that the run continues unbroken.
    if (d.AL1 != 0 && (inAL0 < 8 || uint8_t(d.AL1 << inAL1) != 0)) return tokenAL1;
    const uint32_t directoryBlocks = uint32_t(inAL0 + inAL1);
    const uint32_t entries = directoryBlocks * blockBytes / 32;
    // For example, 2 directory blocks of 2048 bytes hold 128 entries, so DRM may be at most 127.
    if (directoryBlocks > d.DSM + 1u || entries < d.DRM + 1u) return d.AL1 != 0 ? tokenAL1 : tokenAL0;
    return 0;
}

int completeDefinition() {
    DefinitionState& d = definition;
    // SKEW, LABEL, COMPLEMENT and ORDER are optional and take these defaults.
    if (!d.given[tokenSkew]) d.skew = 1;
    if (!d.given[tokenLabel]) d.label = nullptr;
    if (!d.given[tokenComplement]) d.complement = 0;
    if (!d.given[tokenOrder]) d.order = orderCylinders;
    bool hasOffset = d.given[tokenOFS] || d.given[tokenSOFS];

    // Every keyword from BEGIN to END must have appeared. The optional four always pass, OFS and
    // SOFS pass if either was given, and SIDE2 is not needed on a one-sided disk.
    for (int t = tokenBegin; t <= tokenEnd; ++t) {
        bool present = d.given[t];
        if (t == tokenSkew || t == tokenLabel || t == tokenComplement || t == tokenOrder)
            present = true;
        if (t == tokenOFS || t == tokenSOFS) present = hasOffset;
        if (t == tokenSide2 && d.sides == 1) present = true;
        if (!present) {
            errPrintf("**ERROR** Line %d: \"%s\" description missing\n", definitionsLine,
                      keywordText[t]);
            return -1;
        }
    }
    if (d.skew >= d.sectorsPerTrack) {
        errPrintf("**ERROR** Line %d: SKEW greater than sector count\n", definitionsLine);
        return -1;
    }
    if (int misfit = firstMisfit(d)) {
        errPrintf("**ERROR** Line %d: \"%s\" does not fit the other parameters\n", definitionsLine,
                  keywordText[misfit]);
        return -1;
    }

    DiskFormat& f = *d.record;
    std::memcpy(f.name, d.name, sizeof f.name);
    std::memcpy(f.description, d.description, sizeof f.description);
    f.density = d.density;
    f.dataRate = d.dataRate;
    f.side1Head = d.side1Head;
    f.side2Head = d.side2Head;
    f.sectorSize = d.sectorSize;
    f.cylinders = d.cylinders;
    f.sides = d.sides;
    f.skew = d.skew;
    f.sectorsPerTrack = d.sectorsPerTrack;
    f.complement = d.complement;
    f.order = d.order;
    f.label = d.label;

    DiskParams& p = *f.params;
    p.BSH = d.BSH;
    p.BLM = d.BLM;
    p.EXM = d.EXM;
    p.DSM = d.DSM;
    p.DRM = d.DRM;
    p.AL0 = d.AL0;
    p.AL1 = d.AL1;
    p.offset = d.offsetInTracks ? uint16_t(uint32_t(d.offsetOperand) * d.sectorsPerTrack)
                                : d.offsetOperand;
    // Computed after sides and sectorsPerTrack are copied, since it reads them from f.
    f.nonSequential = sectorTablesNonSequential(f);

    // Pushed on the front, so the list runs newest first.
    f.next = formatList;
    formatList = &f;
    // The record and label now belong to the list; clearing them leaves the state without a
    // pointer to them.
    d.record = nullptr;
    d.label = nullptr;
    return 0;
}

// Each format's label, then its single block, holding its params and sector tables as well.
void freeFormatList() {
    while (formatList) {
        DiskFormat* next = formatList->next;
        std::free(formatList->label);
        std::free(formatList);
        formatList = next;
    }
}
