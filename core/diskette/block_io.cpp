// The drive's blocks: one controller command per run of sectors on a track;
// the start and end of a drive session, and the few DOS services around them.
#include <cstring>
#include <type_traits>

#include "diskette/diskette.h"
#include "pc.h"
#include "pc_hardware.h"

namespace fdc = hw::fdc;
namespace bda = hw::bda;
namespace pic = hw::pic;

namespace {

// Every run of the block, each retried for as long as the user says so:
// read into a buffer, written from a const one.
template <typename Byte>
void transferBlock(uint16_t block, Byte* buffer) {
    constexpr bool writing = std::is_const_v<Byte>;
    const DiskFormat& f = *currentFormat;
    const uint16_t sectors = sectorsPerBlock(f);
    for (uint16_t index = 0; index < sectors;) {
        const SectorLocation at = locateSector(block, index);
        const uint16_t count = at.runLength < sectors - index ? at.runLength : uint16_t(sectors - index);
        Byte* data = buffer + uint32_t(index) * f.sectorSize;
        uint16_t status;
        do {
            if constexpr (writing)
                status = writeSectors(currentDrive, uint8_t(at.cylinder), uint8_t(at.side),
                                      uint8_t(at.cylinder), at.H, at.R, at.N, uint8_t(count), f.density,
                                      data);
            else
                status = readSectors(currentDrive, uint8_t(at.cylinder), uint8_t(at.side),
                                     uint8_t(at.cylinder), at.H, at.R, at.N, uint8_t(count), f.density,
                                     data);
        } while (reportDiskError(status, writing, &at, count) == 1);
        index = uint16_t(index + count);
    }
}

struct DriveBlocks final : BlockDevice {
    void read(uint16_t block, uint8_t* data) override { transferBlock(block, data); }
    void write(uint16_t block, const uint8_t* data) override { transferBlock(block, data); }
};

DriveBlocks drive;

}  // namespace

BlockDevice& driveBlocks() { return drive; }
// constinit: a child role of the tests may read blocks before dynamic
// initialisation reaches this file.
constinit BlockDevice* blockDevice = &drive;

DiskStatus startSession(char letter, uint16_t keepMotors, uint8_t dataRate, uint8_t doubleStep) {
    const DriveEntry* entry = selectDrive(letter);
    if (!entry) return diskNotConfigured;
    if (currentFormat) giveDisketteLayout(*entry);
    hookIrq();
    highRateFlag = dataRate != 0;
    // A 360K drive (or one of unknown type) cannot reach half-pitch tracks.
    doubleStepFlag = entry->driveType >= DriveCode::k1200 ? uint8_t(doubleStep != 0) : 0;
    const DiskStatus status = resetController();
    releaseAdapter();
    unhookIrq();
    if (keepMotors & 0xFF) return status;

    interruptsOff();
    pokeByte(0, bda::motorStatus, 0);
    dorPrimary = fdc::dorGate | fdc::dorNotReset;
    portOut(fdc::primaryBase + fdc::dor, dorPrimary);
    dorSecondary = fdc::dorNotReset;
    interruptsOn();
    return diskOk;
}

DiskStatus endSession(char letter, uint16_t keepMotors) {
    const DriveEntry* entry = selectDrive(letter);
    if (!entry) return diskNotConfigured;
    const uint8_t unit = entry->unit;

    interruptsOff();
    portOut(pic::mask, portIn(pic::mask) & uint8_t(~pic::diskIrqBit));
    portOut(pic::command, pic::diskEoi);
    interruptsOn();

    if (!(keepMotors & 0xFF)) {
        interruptsOff();
        pokeByte(0, bda::motorOffCount, 0);
        pokeByte(0, bda::motorStatus, 0);
        secondaryMotors = 0;
        dorPrimary = fdc::dorGate | fdc::dorNotReset;
        portOut(fdc::primaryBase + fdc::dor, dorPrimary);
        dorSecondary = fdc::dorNotReset;
        portOut(fdc::secondaryBase + fdc::dor, dorSecondary);
        interruptsOn();
    }

    if (installedDriveTable().machineClass != 0) {
        // Hand back the AT BIOS's own view: media not established, the rate
        // it selected last.
        for (uint16_t state : {bda::mediaState0, bda::mediaState1})
            pokeByte(0, state, peekByte(0, state) & uint8_t(~bda::mediaEstablished));
        const uint8_t lastRate = peekByte(0, bda::lastDataRate);
        portOut(fdc::primaryBase + fdc::ccr, uint8_t((lastRate >> bda::lastRateShift) & fdc::ccrRateMask));
        pokeByte(0, bda::lastDataRate, lastRate & uint8_t(~bda::lastStepRateLow));
    }

    releaseAdapter();

    Registers r;
    r.setAh(0);
    r.setDl(unit);
    callInterrupt(hw::vec::diskette, r);
    return diskOk;
}

int crossesDmaBoundary(const void* buffer, uint32_t length) {
    const uint32_t low = (uint32_t(dataSegment()) * 16 + nearOffset(buffer)) & 0xFFFF;
    return low + length >= 0x10000 ? -1 : 0;
}

char driveOfPath(const char* path) {
    if (path[0] != 0 && path[1] == ':') return char(path[0] & 0x5F);
    return char(dosCurrentDrive() + 'A');
}

uint16_t allocParagraphs(uint32_t bytes) {
    const uint32_t paragraphs = (bytes + 15) / 16;
    if (paragraphs > 0xFFFF) return 0;
    uint16_t segment = 0, largest = 0;
    if (dosAllocate(uint16_t(paragraphs), &segment, &largest) != 0) return 0;
    return segment;
}

int freeParagraphs(uint16_t segment) { return dosFree(segment) == 0 ? 0 : -1; }

uint32_t largestFreeBlock() {
    uint16_t segment = 0, largest = 0;
    if (dosAllocate(0xFFFF, &segment, &largest) == 0) {
        // DOS had it all to give; hand it back and report it.
        dosFree(segment);
        return uint32_t(0xFFFF) * 16;
    }
    return uint32_t(largest) * 16;
}

uint8_t* farAt(uint16_t segment, uint32_t position) {
    return farPointer(uint16_t(segment + position / 16), uint16_t(position % 16));
}

void copyToFar(uint16_t segment, const void* source, uint32_t position, uint16_t length) {
    std::memcpy(farAt(segment, position), source, length);
}

void copyFromFar(uint16_t segment, void* destination, uint32_t position, uint16_t length) {
    std::memcpy(destination, farAt(segment, position), length);
}

uint8_t* allocDmaBuffer(uint16_t size) {
    uint8_t* buffer;
    do {
        buffer = static_cast<uint8_t*>(nearAlloc(size));
        if (buffer == nullptr) return nullptr;
    } while (crossesDmaBoundary(buffer, size));
    return buffer;
}
