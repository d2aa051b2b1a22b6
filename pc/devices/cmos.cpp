// The AT's CMOS memory behind ports 70h (index) and 71h (data). Register 10h
// holds the types of the primary adapter's drives 0 (high nibble) and 1.
#include <array>

#include "drive.h"
#include "hardware.h"
#include "machine.h"

namespace pc {

namespace {

struct Cmos {
    uint8_t index = 0;
    std::array<uint8_t, 128> registers{};
};

Cmos cmos;

}  // namespace

// 8-inch drives have no CMOS code.
uint8_t cmosDriveCode(uint8_t unit) {
    const Drive& d = drive(0, unit);
    if (!d.installed) return 0;
    switch (d.type) {
    case DriveType::k360: return 1;
    case DriveType::k1200: return 2;
    case DriveType::k720: return 3;
    case DriveType::k1440: return 4;
    case DriveType::k8inch: return 0;
    }
    return 0;
}

namespace {

uint8_t readPort(void*, uint16_t port) {
    if (port == 0x70) return 0xFF;
    if (cmos.index == 0x10) return uint8_t(cmosDriveCode(0) << 4 | cmosDriveCode(1));
    return cmos.registers[cmos.index];
}

void writePort(void*, uint16_t port, uint8_t value) {
    if (port == 0x70)
        cmos.index = value & 0x7F;  // bit 7 masks NMI
    else if (cmos.index != 0x10)
        cmos.registers[cmos.index] = value;
}

}  // namespace

void cmosPowerOn() {
    cmos = Cmos{};
    mapPorts(0x70, 0x71, nullptr, readPort, writePort);
}

}  // namespace pc
