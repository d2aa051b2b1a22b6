// INT 11h equipment, INT 12h memory size, INT 13h diskette service (reset
// and the sector read DOS's own driver makes), INT 1Ah time of day; and the
// vectors of all BIOS services.
#include "hardware.h"
#include "machine.h"
#include "pc_hardware.h"
#include "services.h"

namespace pc {

namespace bda = hw::bda;
using namespace hw::bios;

namespace {

uint16_t biosWord(uint16_t address) {
    const uint8_t* m = memory() + address;
    return uint16_t(m[0] | (m[1] << 8));
}

void setBiosWord(uint16_t address, uint16_t value) {
    uint8_t* m = memory() + address;
    m[0] = uint8_t(value);
    m[1] = uint8_t(value >> 8);
}

void finish(Registers& regs, uint8_t status) {
    memory()[bda::disketteStatus] = status;
    regs.setAh(status);
    regs.setCarry(status != 0);
}

}  // namespace

void biosEquipment(Registers& regs) { regs.ax = biosWord(bda::equipment); }

void biosMemorySize(Registers& regs) { regs.ax = 640; }

void biosDisk(Registers& regs) {
    uint8_t dl = regs.dl();
    // Units 0-3 are the primary adapter's, 4-7 the secondary's.
    uint8_t adapter = uint8_t((dl >> 2) & 1), unit = uint8_t(dl & 3);
    bool diskette = dl < 0x08 && driveInstalled(adapter, unit);
    switch (regs.ah()) {
    case 0x00:  // reset: and the moment changed diskettes reach their images
        biosDisketteReset();
        saveChangedDiskettes();
        memory()[bda::recalibrateStatus] &= uint8_t(~bda::motorUnitBits);  // every drive to be recalibrated before use
        finish(regs, statusOk);
        break;
    case 0x01:
        regs.setAl(memory()[bda::disketteStatus]);
        finish(regs, statusOk);
        break;
    case 0x02: {
        if (!diskette) {
            finish(regs, dl >= 0x80 ? statusBadCommand : statusTimeout);  // no hard disk; no such drive
            regs.setAl(0);
            break;
        }
        uint8_t count = regs.al(), sector = uint8_t(regs.cl() & 0x3F);
        uint8_t cylinder = uint8_t(regs.ch() | ((regs.cl() & 0xC0) << 2));
        uint8_t done = 0, status = statusOk;
        for (; done < count; ++done) {
            uint8_t* target = memory() + linear(regs.es, uint16_t(regs.bx + done * 512));
            status = biosReadSector(adapter, unit, cylinder, regs.dh(), uint8_t(sector + done), target);
            if (status) break;
        }
        regs.setAl(done);
        finish(regs, status);
        break;
    }
    case 0x08: {
        // Drive parameters, an AT BIOS service: the CMOS type of unit 0 or
        // 1, its last cylinder, sector and head, and the drive count.
        if (machineModel() != MachineModel::AT || dl >= 0x80) {
            finish(regs, statusBadCommand);
            break;
        }
        struct Geometry {
            uint8_t lastCylinder, sectors;
        };
        static constexpr Geometry geometries[5] = {{0, 0}, {39, 9}, {79, 15}, {79, 9}, {79, 18}};
        const uint8_t type = dl < 2 ? cmosDriveCode(dl) : 0;
        const uint8_t units = uint8_t(memory()[bda::equipment] & 1 ? ((memory()[bda::equipment] >> 6) & 3) + 1 : 0);
        regs.bx = type;
        regs.setCh(geometries[type].lastCylinder);
        regs.setCl(geometries[type].sectors);
        regs.setDh(type ? 1 : 0);
        regs.setDl(units);
        regs.es = type ? hw::rom::parameterTableSegment : 0;
        regs.di = type ? hw::rom::parameterTableOffset : 0;
        regs.setAl(0);
        finish(regs, statusOk);
        break;
    }
    default:
        finish(regs, statusBadCommand);  // invalid function
        break;
    }
}

void biosTimeOfDay(Registers& regs) {
    switch (regs.ah()) {
    case 0x00:
        // Callers poll this while they wait for a tick or an interrupt; at
        // most one tick passes per look, so every tick is still seen.
        idleUntilNextEvent(timerTickNanoseconds);
        regs.dx = biosWord(bda::tickCount);
        regs.cx = biosWord(bda::tickCount + 2);
        regs.setAl(memory()[bda::midnightFlag]);
        memory()[bda::midnightFlag] = 0;
        break;
    case 0x01:
        setBiosWord(bda::tickCount, regs.dx);
        setBiosWord(bda::tickCount + 2, regs.cx);
        memory()[bda::midnightFlag] = 0;
        break;
    default:
        regs.setCarry(true);
        break;
    }
}

void installBiosServices() {
    setVector(hw::vec::video, handlerVector(biosVideo));
    setVector(hw::vec::equipment, handlerVector(biosEquipment));
    setVector(hw::vec::memorySize, handlerVector(biosMemorySize));
    setVector(hw::vec::diskette, handlerVector(biosDisk));
    setVector(hw::vec::keyboard, handlerVector(biosKeyboard));
    setVector(hw::vec::timeOfDay, handlerVector(biosTimeOfDay));
}

}  // namespace pc
