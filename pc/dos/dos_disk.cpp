// INT 25h, absolute disk read. For a diskette letter DOS's own driver asks
// the BIOS through the INT 13h vector (whatever now holds it), one sector at
// a time; a host-folder drive stands for a hard disk, unit 80h.
#include <cstring>

#include "dos.h"
#include "hardware.h"
#include "machine.h"

namespace pc {

namespace {

// INT 25h error codes (AL).
constexpr int unknownUnit = 0x01, notReady = 0x02, dataError = 0x04, sectorNotFound = 0x08,
              generalFailure = 0x0C;

struct Geometry {
    uint8_t sectors, heads;
};

// The DOS layout of each drive type's own diskettes.
Geometry geometryOf(DriveType type) {
    switch (type) {
    case DriveType::k360: return {9, 2};
    case DriveType::k1200: return {15, 2};
    case DriveType::k720: return {9, 2};
    case DriveType::k1440: return {18, 2};
    case DriveType::k8inch: return {26, 2};
    }
    return {9, 2};
}

int errorOfStatus(uint8_t status) {
    switch (status) {
    case 0x80: return notReady;
    case 0x10: return dataError;
    case 0x04: return sectorNotFound;
    default: return generalFailure;
    }
}

// One read through INT 13h into DOS's sector buffer; the BIOS status.
uint8_t readThroughBios(uint8_t unit, uint8_t cylinder, uint8_t head, uint8_t sector) {
    Registers regs;
    regs.ax = 0x0201;
    regs.cx = uint16_t((cylinder << 8) | sector);
    regs.dx = uint16_t((head << 8) | unit);
    regs.es = dosSectorBufferSegment;
    regs.bx = 0;
    callInterrupt(0x13, regs);
    return regs.carry() ? (regs.ah() ? regs.ah() : uint8_t(0x20)) : 0;
}

}  // namespace

}  // namespace pc

using namespace pc;

int dosAbsoluteRead(uint8_t drive, uint16_t count, uint32_t sector, void* buffer) {
    advanceClock(costServiceCall);
    if (!dosDriveExists(drive)) return unknownUnit;
    const DosDrive& d = dosDrive(drive);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint8_t* dosBuffer = memory() + linear(dosSectorBufferSegment, 0);
    // A host folder has no sectors of its own: its requests reach the BIOS
    // as a hard disk's, unit 80h, with a nominal layout.
    Geometry g = d.diskette ? geometryOf(driveType(d.adapter, d.unit)) : Geometry{63, 16};
    uint8_t unit = d.diskette ? uint8_t(d.adapter * 4 + d.unit) : uint8_t(0x80);
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t s = sector + i;
        uint8_t cylinder = uint8_t(s / (g.sectors * g.heads));
        uint8_t head = uint8_t((s / g.sectors) % g.heads);
        uint8_t number = uint8_t(s % g.sectors + 1);
        uint8_t status = 0;
        // Three tries with a reset between them, as DOS's driver makes.
        for (int attempt = 0; attempt < 3; ++attempt) {
            status = readThroughBios(unit, cylinder, head, number);
            if (status == 0 || status == 0x80 || !d.diskette) break;
            Registers reset;
            reset.dx = unit;
            callInterrupt(0x13, reset);
        }
        if (status) return errorOfStatus(status);
        std::memcpy(out + size_t(i) * 512, dosBuffer, 512);
    }
    return 0;
}
