// Sector addressing: where the physical sectors of an allocation block lie,
// in the order the current format gives its logical sectors.
#include "diskette/diskette.h"

// Sizes with none of bits 7 to 11 set count as 4096.
uint8_t sizeCode(uint16_t sectorSize) {
    for (uint8_t bit = 7; bit <= 11; ++bit)
        if (sectorSize & (1u << bit)) return uint8_t(bit - 7);
    return 5;
}

uint16_t sectorsPerBlock(const DiskFormat& format) {
    if (format.sectorSize == 0) return 0;
    return uint16_t(blockSizeOf(*format.params) / format.sectorSize);
}

SectorLocation locateSector(uint16_t block, uint16_t index) {
    const DiskFormat& f = *currentFormat;
    const uint16_t T = f.sectorsPerTrack;
    const uint16_t L = uint16_t(f.params->offset + uint16_t(block * sectorsPerBlock(f)) + index);

    uint16_t cylinder, side, position;
    if (f.order == orderSides) {
        const uint16_t S = uint16_t(T * f.sides);
        cylinder = uint16_t(L / S);
        position = uint16_t(L % S);
        side = position < T ? 0 : 1;
        if (side) position = uint16_t(position - T);
    } else {
        const uint16_t track = uint16_t(L / T);
        position = uint16_t(L % T);
        if (track < f.cylinders) {
            side = 0;
            cylinder = track;
        } else if (f.order == orderCylinders) {
            // Back inwards over the second side.
            side = 1;
            cylinder = uint16_t(2 * f.cylinders - 1 - track);
        } else {
            side = 1;
            cylinder = uint16_t(track - f.cylinders);
        }
    }

    // A one-sided format has no second list: a sector beyond its last track
    // takes its number from the first list, so nothing outside the format is
    // read and the controller reports the missing sector.
    const uint8_t* list = (side == 1 && f.sides == 2) ? f.side2Sectors : f.side1Sectors;

    SectorLocation at{};
    at.cylinder = cylinder;
    at.side = side;
    at.H = side ? f.side2Head : f.side1Head;
    at.R = list[position];
    at.N = sizeCode(f.sectorSize);
    at.runLength = f.nonSequential ? 1 : uint16_t(list[0] + T - at.R);
    return at;
}
