// Formatting a whole diskette in the current format: every track laid with
// the format's sector IDs, then read back, a failed track settled with the
// user like any other diskette error.
#include <algorithm>
#include <array>

#include "diskette/diskette.h"
#include "pc.h"

namespace {

// The byte CP/M reads in every sector of a fresh diskette: an empty
// directory entry.
constexpr uint8_t emptyByte = 0xE5;

}  // namespace

uint8_t physicalSectorOrder(const DiskFormat& format, int side, uint8_t* order) {
    const uint8_t count = format.sectorsPerTrack;
    const uint8_t* list = side == 0 ? format.side1Sectors : format.side2Sectors;
    std::array<uint8_t, 256> sorted{};
    std::copy(list, list + count, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + count);
    // SKEW spaces consecutive numbers that many positions apart; a slot
    // already taken moves the number to the next free one.
    const unsigned step = format.skew > 1 ? format.skew : 1;
    std::array<bool, 256> taken{};
    unsigned position = 0;
    for (unsigned i = 0; i < count; ++i) {
        while (taken[position]) position = (position + 1) % count;
        order[position] = sorted[i];
        taken[position] = true;
        position = (position + step) % count;
    }
    return count;
}

uint8_t formatFiller(const DiskFormat& format) { return format.complement ? uint8_t(~emptyByte) : emptyByte; }

namespace {

// Reads the freshly laid track back: one command when its numbers run
// consecutively, else one per sector.
uint16_t verifyTrack(uint8_t cylinder, uint8_t side, uint8_t head, const uint8_t* order, uint8_t count,
                     uint8_t N) {
    const DiskFormat& f = *currentFormat;
    std::array<uint8_t, 256> sorted{};
    std::copy(order, order + count, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + count);
    if (sorted[count - 1] - sorted[0] == count - 1)
        return verifySectors(currentDrive, cylinder, side, cylinder, head, sorted[0], N, count, f.density);
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t status = verifySectors(currentDrive, cylinder, side, cylinder, head, sorted[i], N, 1, f.density);
        if (status != diskOk) return status;
    }
    return diskOk;
}

}  // namespace

void formatDiskette(uint8_t* idBuffer) {
    const DiskFormat& f = *currentFormat;
    const uint8_t N = sizeCode(f.sectorSize);
    for (uint8_t cylinder = 0; cylinder < f.cylinders; ++cylinder) {
        for (uint8_t side = 0; side < f.sides; ++side) {
            std::array<uint8_t, 256> order{};
            const uint8_t count = physicalSectorOrder(f, side, order.data());
            const uint8_t head = side == 0 ? f.side1Head : f.side2Head;
            bool writing = true;
            uint16_t status;
            do {
                status = formatTrack(currentDrive, cylinder, side, cylinder, head, order.data(), N, count,
                                     f.density, idBuffer, formatFiller(f));
                writing = status != diskOk;
                if (!writing) status = verifyTrack(cylinder, side, head, order.data(), count, N);
            } while (reportDiskError(status, writing) == 1);
        }
    }
    bufferedBlock = 0xFFFF;
}

uint16_t formatIdBufferSize(const DiskFormat& format) {
    return uint16_t(std::max<unsigned>(format.sectorSize, 4u * format.sectorsPerTrack));
}
