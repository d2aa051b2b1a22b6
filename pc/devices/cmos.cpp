// The AT's CMOS memory behind ports 70h (index) and 71h (data). Register 10h
// holds the types of the primary adapter's drives 0 (high nibble) and 1.
#include <array>

#include "drive.h"
#include "hardware.h"
#include "machine.h"
#include "pc_hardware.h"

namespace pc {

namespace cmos = hw::cmos;

namespace {

struct Cmos {
    uint8_t index = 0;
    std::array<uint8_t, 128> registers{};
};

Cmos state;

}  // namespace

// 8-inch drives have no CMOS code.
uint8_t cmosDriveCode(uint8_t unit) {
    const Drive& d = drive(0, unit);
    if (!d.installed) return cmos::typeNone;
    switch (d.type) {
    case DriveType::k360: return cmos::type360;
    case DriveType::k1200: return cmos::type1200;
    case DriveType::k720: return cmos::type720;
    case DriveType::k1440: return cmos::type1440;
    case DriveType::k8inch: return cmos::typeNone;
    }
    return cmos::typeNone;
}

namespace {

uint8_t readPort(void*, uint16_t port) {
    if (port == cmos::index) return 0xFF;
    if (state.index == cmos::disketteTypes) return uint8_t(cmosDriveCode(0) << 4 | cmosDriveCode(1));
    return state.registers[state.index];
}

void writePort(void*, uint16_t port, uint8_t value) {
    if (port == cmos::index)
        state.index = value & cmos::indexMask;
    else if (state.index != cmos::disketteTypes)
        state.registers[state.index] = value;
}

}  // namespace

void cmosPowerOn() {
    state = Cmos{};
    mapPorts(cmos::index, cmos::data, nullptr, readPort, writePort);
}

}  // namespace pc
