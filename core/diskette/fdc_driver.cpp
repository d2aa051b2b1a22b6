// The floppy-controller driver: uPD765 command and result phases through the
// adapter's ports, DMA channel 2, IRQ 6, motors, seeks, resets and the five
// attempts of every transfer. Writes nothing to the console.
#include <algorithm>
#include <initializer_list>
#include <optional>

#include "diskette/diskette.h"
#include "pc.h"
#include "pc_hardware.h"

uint16_t controllerBase = hw::fdc::primaryBase;
const DriveEntry* currentEntry = nullptr;
uint16_t pollUnit = 0;
volatile uint8_t irqFlag = 0;
uint8_t dorPrimary = hw::fdc::dorGate | hw::fdc::dorNotReset;
uint8_t dorSecondary = hw::fdc::dorNotReset;
uint8_t secondaryMotors = 0;
uint8_t resultBytes[7] = {};
uint32_t savedIrqVector = 0;
uint8_t highRateFlag = 0;
uint8_t doubleStepFlag = 0;
uint8_t rateCode = 0;

namespace {

using namespace hw::fdc;
namespace bda = hw::bda;
namespace pic = hw::pic;

constexpr uint16_t transferTimeoutTicks = 45, seekTimeoutTicks = 54, spinUpTicks = 10;
constexpr int attemptsPerCall = 5;
constexpr uint16_t pollInnerLoop = 16384;

// DMA transfer types: a read from the diskette goes to memory.
enum DmaMode : uint8_t {
    dmaVerify = hw::dma::transferVerify,
    dmaRead = hw::dma::transferToMemory,
    dmaWrite = hw::dma::transferFromMemory,
};


bool onPrimary() { return controllerBase == primaryBase; }
uint8_t unitOf() { return currentEntry->unit & 3; }

uint16_t ticks() {
    Registers r;
    r.setAh(0);
    callInterrupt(hw::vec::timeOfDay, r);
    return r.dx;
}

// One turn of the calibration's counting loop: a look at the tick byte.
bool tickBit() { return peekByte(0, bda::tickCount) & 1; }

void spin(uint32_t iterations) {
    for (uint32_t i = 0; i < iterations; ++i) (void)tickBit();
}

// Bounded wait for the main status register to show want under mask.
bool pollStatus(uint8_t mask, uint8_t want) {
    for (uint16_t outer = 0; outer < pollUnit; ++outer)
        for (uint16_t inner = 0; inner < pollInnerLoop; ++inner)
            if ((portIn(controllerBase + msr) & mask) == want) return true;
    return false;
}

bool sendByte(uint8_t b) {
    if (!pollStatus(msrDio, 0)) return false;
    if (!pollStatus(msrRqm, msrRqm)) return false;
    portOut(controllerBase + data, b);
    return true;
}

bool sendCommand(std::initializer_list<uint8_t> bytes) {
    irqFlag = 0;
    for (uint8_t b : bytes)
        if (!sendByte(b)) return false;
    return true;
}

// The result phase: the status the result bytes map to, or nothing when the
// controller did not finish it.
std::optional<DiskStatus> readResult() {
    std::fill(std::begin(resultBytes), std::end(resultBytes), 0);
    for (int i = 0; i < 7; ++i) {
        if (!pollStatus(msrRqm, msrRqm)) return std::nullopt;
        if (!(portIn(controllerBase + msr) & msrDio)) return std::nullopt;
        resultBytes[i] = portIn(controllerBase + data);
        spin(pollUnit);
        if (!(portIn(controllerBase + msr) & msrBusy)) return resultStatus(resultBytes);
    }
    return std::nullopt;
}

void irqHandler(Registers&) {
    irqFlag = 0xFF;
    portOut(pic::mask, portIn(pic::mask) | pic::diskIrqBit);
    portOut(pic::command, pic::diskEoi);
}

void unmaskIrq6() {
    interruptsOff();
    portOut(pic::mask, portIn(pic::mask) & uint8_t(~pic::diskIrqBit));
    interruptsOn();
}

bool waitIrq(uint16_t limit) {
    unmaskIrq6();
    const uint16_t start = ticks();
    for (;;) {
        if (irqFlag) {
            irqFlag = 0;
            return true;
        }
        if (uint16_t(ticks() - start) >= limit) return false;
    }
}

bool waitTransferIrq() { return waitIrq(transferTimeoutTicks); }

// The interrupt of a seek, recalibrate or reset, and the SENSE INTERRUPT
// STATUS that acknowledges it: the mapped status, or nothing.
std::optional<DiskStatus> waitSeekIrq() {
    if (!waitIrq(seekTimeoutTicks)) return std::nullopt;
    irqFlag = 0;
    (void)sendByte(cmdSenseInterrupt);
    return readResult();
}

void waitTicks(uint16_t n) {
    const uint16_t start = ticks();
    while (uint16_t(ticks() - start) < n) {
    }
}

void motorOn(uint8_t unit) {
    const uint8_t bit = uint8_t(1u << unit);
    bool spinUp = false;
    interruptsOff();
    if (onPrimary()) {
        pokeByte(0, bda::motorOffCount, 0xFF);
        uint8_t motors = peekByte(0, bda::motorStatus);
        if (!(motors & bit)) {
            motors |= bit;
            pokeByte(0, bda::motorStatus, motors);
            spinUp = true;
        }
        dorPrimary = uint8_t(unit | dorGate | dorNotReset | (motors << dorMotorShift));
        portOut(controllerBase + dor, dorPrimary);
    } else {
        if (!(secondaryMotors & bit)) {
            secondaryMotors |= bit;
            spinUp = true;
        }
        dorSecondary = uint8_t(unit | dorGate | dorNotReset | (secondaryMotors << dorMotorShift));
        portOut(controllerBase + dor, dorSecondary);
    }
    interruptsOn();
    if (spinUp) waitTicks(spinUpTicks);
}

void setupDma(DmaMode mode, uint32_t address, uint16_t length) {
    namespace dma = hw::dma;
    portOut(dma::clearFlipFlop, 0);
    portOut(dma::mode, dma::modeByte(mode));
    portOut(dma::channel2Address, uint8_t(address));
    portOut(dma::channel2Address, uint8_t(address >> 8));
    portOut(dma::channel2Page, uint8_t((address >> 16) & 0x0F));
    const uint16_t count = uint16_t(length - 1);
    portOut(dma::channel2Count, uint8_t(count));
    portOut(dma::channel2Count, uint8_t(count >> 8));
    portOut(dma::singleMask, dma::channel2);  // unmasked
}

uint32_t physicalAddress(const void* buffer) {
    return uint32_t(dataSegment()) * 16 + nearOffset(buffer);
}

bool seekCylinder(uint8_t cylinder) {
    const uint8_t target = doubleStepFlag ? uint8_t(2 * cylinder) : cylinder;
    if (!sendCommand({cmdSeek, unitOf(), target})) return false;
    return waitSeekIrq().has_value();
}

bool recalibrateDrive() {
    const uint8_t unit = unitOf();
    if (sendCommand({cmdRecalibrate, unit})) {
        if (!waitSeekIrq()) return false;
        // A drive further out than the controller steps in one go needs a
        // second recalibration.
        if ((resultBytes[0] & st0InterruptCode) != st0Normal && sendCommand({cmdRecalibrate, unit}))
            if (!waitSeekIrq()) return false;
    }
    if (onPrimary())
        pokeByte(0, bda::recalibrateStatus, peekByte(0, bda::recalibrateStatus) | uint8_t(1u << unit));
    return true;
}

uint8_t headUnitOf(uint8_t side) { return headUnit(side, unitOf()); }

// Execution and result phase of a command whose bytes were (or were not)
// accepted: the status of the attempt.
DiskStatus commandStatus(bool accepted) {
    if (!accepted || !waitTransferIrq()) return diskTimeout;
    return readResult().value_or(diskTimeout);
}

struct Transfer {
    uint8_t command;  // READ DATA or WRITE DATA
    DmaMode mode;
    uint32_t address;
};

// Runs one command on the selected drive's cylinder: motor on, seek, then
// attempt(), with a controller reset before each retry. A status that
// answers the question (answer) ends the attempts like success.
DiskStatus withRetries(uint8_t cylinder, auto attempt, DiskStatus answer = diskOk) {
    hookIrq();
    DiskStatus status = diskOk;
    for (int attempts = attemptsPerCall;;) {
        motorOn(unitOf());
        status = seekCylinder(cylinder) ? attempt() : diskTimeout;
        if (status == diskOk || status == answer || --attempts == 0) break;
        (void)resetController();
    }
    releaseAdapter();
    unhookIrq();
    return status;
}

DiskStatus transferSectors(char letter, const Transfer& t, uint8_t cylinder, uint8_t side, uint8_t C,
                         uint8_t H, uint8_t R, uint8_t N, uint8_t count, uint8_t mfm) {
    if (!selectDrive(letter)) return diskNotConfigured;
    const uint8_t command = uint8_t(t.command | ((mfm & 1) ? flagMF : 0));
    const uint8_t eot = uint8_t(R + count - 1);
    const uint8_t dtl = dtlFor(N);
    return withRetries(cylinder, [&] {
        setupDma(t.mode, t.address, uint16_t((128u << N) * count));
        return commandStatus(sendCommand({command, headUnitOf(side), C, H, R, N, eot, 4, dtl}));
    });
}

}  // namespace

// ---- result mapping: the first matching bit of ST1 decides

DiskStatus resultStatus(const uint8_t* result) {
    const uint8_t st0 = result[0], st1 = result[1];
    if ((st0 & st0InterruptCode) == st0Normal) return diskOk;
    if (st1 & (st1MissingAddressMark | st1NoData)) return diskSectorNotFound;
    if (st1 & st1Unused) return diskTimeout;
    if (st1 & st1DataError) return diskDataError;
    if (st1 & st1NotWritable) return diskWriteProtected;
    if (st1 & st1EndOfCylinder) return diskOk;  // ended at EOT without terminal count
    return diskControllerFailure;
}

// ---- calibration

void calibratePolling() {
    if (pollUnit != 0) return;
    interruptsOn();
    uint32_t largest = 0;
    for (int round = 0; round < 4; ++round) {
        while (!tickBit()) {
        }
        while (tickBit()) {
        }
        uint32_t count = 0;
        while (!tickBit()) count = (count + 1) & 0xFFFFFF;
        largest = std::max(largest, count >> 8);
    }
    // A processor too slow to count 256 turns in a tick still polls a little.
    pollUnit = uint16_t(std::max<uint32_t>(largest, 1));
}

// ---- interrupt hook

void hookIrq() {
    savedIrqVector = getVector(hw::vec::disk);
    interruptsOff();
    setVector(hw::vec::disk, handlerVector(irqHandler));
    interruptsOn();
}

void unhookIrq() {
    interruptsOff();
    setVector(hw::vec::disk, savedIrqVector);
    portOut(pic::mask, portIn(pic::mask) & uint8_t(~pic::diskIrqBit));
    interruptsOn();
}

// ---- controller reset

DiskStatus resetController() {
    const uint8_t unit = unitOf();
    rateCode = highRateFlag ? rate500 : (currentEntry->driveType == DriveCode::k1200 ? rate300 : rate250);

    irqFlag = 0;
    interruptsOff();
    portOut(pic::mask, portIn(pic::mask) | pic::diskIrqBit);
    portOut(pic::command, pic::diskEoi);
    interruptsOn();

    resultBytes[0] = 0;

    interruptsOff();
    uint8_t motors;
    if (onPrimary()) {
        motors = uint8_t(peekByte(0, bda::motorStatus) | (1u << unit));
        pokeByte(0, bda::motorStatus, motors);
        pokeByte(0, bda::motorOffCount, 0xFF);
    } else {
        secondaryMotors |= uint8_t(1u << unit);
        motors = secondaryMotors;
    }
    const uint8_t held = uint8_t((motors << dorMotorShift) | dorGate | unit);
    portOut(controllerBase + dor, held);  // held in reset
    spin(pollUnit);
    portOut(controllerBase + dor, held | dorNotReset);
    // 0Fh for 500 kbit/s sets every bit an auxiliary rate register looks at.
    portOut(controllerBase + auxRate, rateCode == rate500 ? auxDriver500 : rateCode == rate300 ? auxRate300 : 0);
    portOut(controllerBase + dor, held | dorNotReset);
    (onPrimary() ? dorPrimary : dorSecondary) = held | dorNotReset;
    interruptsOn();

    if (!waitSeekIrq() || resultBytes[0] != st0ReadyChange) return diskTimeout;

    motorOn(unit);

    const uint32_t table = getVector(hw::vec::disketteParameters);
    uint8_t stepRate = peekByte(uint16_t(table >> 16), uint16_t(table)) >> 4;
    if (highRateFlag) stepRate = uint8_t((2 * stepRate) & 0x0F);
    if (!sendCommand({cmdSpecify, specifyFirst(stepRate, 0x0F), specifySecond(1, false)})) return diskTimeout;

    if (installedDriveTable().machineClass != 0) portOut(controllerBase + ccr, rateCode);

    (void)recalibrateDrive();
    return diskOk;
}

// ---- transfers

DiskStatus readSectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                     uint8_t N, uint8_t count, uint8_t mfm, uint8_t* buffer) {
    return transferSectors(letter, {cmdReadData, dmaRead, physicalAddress(buffer)}, cylinder, side, C,
                           H, R, N, count, mfm);
}

DiskStatus writeSectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                      uint8_t N, uint8_t count, uint8_t mfm, const uint8_t* buffer) {
    return transferSectors(letter, {cmdWriteData, dmaWrite, physicalAddress(buffer)}, cylinder, side, C,
                           H, R, N, count, mfm);
}

DiskStatus verifySectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                       uint8_t N, uint8_t count, uint8_t mfm) {
    return transferSectors(letter, {cmdReadData, dmaVerify, 0}, cylinder, side, C, H, R, N, count, mfm);
}

// ---- formatting

uint16_t trackCapacity(uint8_t mfm) {
    uint16_t capacity;
    if (currentEntry->driveType == DriveCode::k8inch)
        capacity = 5200;
    else if (!highRateFlag)
        capacity = 3125;
    else
        capacity = currentEntry->driveType == DriveCode::k1200 ? 5200 : 6250;
    return (mfm & 1) ? uint16_t(capacity * 2) : capacity;
}

uint8_t formatGapLength(uint16_t capacity, uint8_t N, uint8_t count) {
    const int32_t sectorLength = int32_t(128) << N;
    const int32_t slack = int32_t(capacity) - 146 - int32_t(count) * (sectorLength + 62);
    const int32_t g = (slack < 0 || count == 0) ? 12 : slack / count;
    const int32_t gap = g - g / 4;
    return gap >= 256 ? 0xFF : uint8_t(gap);
}

DiskStatus formatTrack(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H,
                     const uint8_t* sectorList, uint8_t N, uint8_t count, uint8_t mfm,
                     uint8_t* idBuffer, uint8_t filler) {
    if (!selectDrive(letter)) return diskNotConfigured;
    const uint8_t gap = formatGapLength(trackCapacity(mfm), N, count);
    const uint8_t command = uint8_t(cmdFormatTrack | ((mfm & 1) ? flagMF : 0));
    // The DMA must reach every ID, also when the table is longer than a sector.
    const uint16_t length = uint16_t(std::max<uint32_t>(128u << N, 4u * count));
    return withRetries(cylinder, [&] {
        for (int i = 0; i < count; ++i) {
            idBuffer[4 * i + 0] = C;
            idBuffer[4 * i + 1] = H;
            idBuffer[4 * i + 2] = sectorList[i];
            idBuffer[4 * i + 3] = N;
        }
        setupDma(dmaWrite, physicalAddress(idBuffer), length);
        return commandStatus(sendCommand({command, headUnitOf(side), N, count, gap, filler}));
    });
}

// ---- reading IDs

DiskStatus readTrackIds(char letter, uint8_t cylinder, uint8_t side, uint8_t mfm, uint8_t* ids, uint8_t room,
                      uint8_t* count) {
    *count = 0;
    if (!selectDrive(letter)) return diskNotConfigured;
    const uint8_t command = uint8_t(cmdReadId | ((mfm & 1) ? flagMF : 0));
    // One seek, then READ ID after READ ID while the track turns, until the
    // first ID comes round again. No ID at this rate and mode is what the
    // caller asks about, not a fault another attempt would mend.
    return withRetries(
        cylinder,
        [&] {
            *count = 0;
            while (*count < room) {
                const DiskStatus status = commandStatus(sendCommand({command, headUnitOf(side)}));
                if (status != diskOk) return *count ? diskOk : status;
                if (*count && std::equal(resultBytes + 3, resultBytes + 7, ids)) break;
                std::copy(resultBytes + 3, resultBytes + 7, ids + 4 * *count);
                ++*count;
            }
            return diskOk;
        },
        diskSectorNotFound);
}
