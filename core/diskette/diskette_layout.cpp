// The physical layout of the current format, handed to the PC at the start
// of a drive session: the one thing a raw sector dump cannot tell.
#include "diskette/diskette.h"

// Copies the geometry straight from the format. Both side entries are always filled, so a consumer
// can index sectorIds and headIds by side without checking the side count.
PcDisketteLayout physicalLayout(const DiskFormat& format) {
    PcDisketteLayout layout{};
    layout.cylinders = format.cylinders;
    layout.sides = format.sides;
    layout.sectorsPerTrack = format.sectorsPerTrack;
    layout.sectorSize = format.sectorSize;
    layout.sectorIds[0] = format.side1Sectors;
    // A one-sided format has no second sector list, so side 1 reuses the first list rather than an
    // unfilled one.
    layout.sectorIds[1] = format.sides == 2 ? format.side2Sectors : format.side1Sectors;
    layout.headIds[0] = format.side1Head;
    layout.headIds[1] = format.side2Head;
    // The density and data-rate codes are reduced to flags here. Any density other than densityMFM
    // counts as FM, and any rate other than rateHigh counts as low.
    layout.mfm = format.density == densityMFM;
    layout.highRate = format.dataRate == rateHigh;
    return layout;
}

bool formatFitsRawDump(const DiskFormat& format, uint64_t fileBytes) {
    // The expected size is worked out from the same layout the drive session is given, so this
    // check and the session cannot disagree.
    return rawDumpFits(disketteLayoutBytes(physicalLayout(format)), fileBytes);
}

void giveDisketteLayout(const DriveEntry& entry) {
    const PcDisketteLayout layout = physicalLayout(*currentFormat);
    PcLayoutRefusal refusal{};
    // A nonzero adapter byte maps to 1. The refusal is read only in the two failure cases.
    switch (setDisketteLayout(entry.adapter ? 1 : 0, entry.unit, layout, &refusal)) {
    case layoutSizeMismatch:
        // The upper bound shown is neededBytes plus rawDumpTailLimit, the slack allowed for a text
        // tail after the sectors.
        errPrintf("%s: %llu bytes: no image of a kind with a signature (%s), and a raw sector dump of format %s "
                  "has %llu bytes (up to %llu with a text tail)\n",
                  refusal.image, (unsigned long long)refusal.imageBytes, refusal.kindsTried, currentFormat->name,
                  (unsigned long long)refusal.neededBytes,
                  (unsigned long long)(refusal.neededBytes + rawDumpTailLimit));
        pcExit(1);
    case layoutConflict:
        errPrintf("%s: written as a raw sector dump of another format in this run\n", refusal.image);
        pcExit(1);
    default: break;
    }
}
