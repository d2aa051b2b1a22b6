// The PC's hardware as programs address it: port numbers, register bits,
// command bytes and BIOS data area places. The devices of the software PC
// model these, the diskette driver programs them, and tests and benchmarks
// check against them; each is written here and nowhere else.
#pragma once

#include <cstdint>

namespace hw {

// ---- floppy-disk controllers (uPD765 command set, 82077-style registers)

namespace fdc {

constexpr uint16_t primaryBase = 0x3F0, secondaryBase = 0x370;
constexpr uint16_t baseOf(uint8_t adapter) { return adapter == 0 ? primaryBase : secondaryBase; }

// Register offsets from the base.
constexpr uint16_t dor = 2;      // digital output register
constexpr uint16_t msr = 4;      // main status register (read)
constexpr uint16_t data = 5;     // data register
constexpr uint16_t ccr = 7;      // configuration control register (write, AT)
constexpr uint16_t dir = 7;      // digital input register (read, AT)
constexpr uint16_t auxRate = 0x402;  // auxiliary rate register (write)

// Digital output register.
constexpr uint8_t dorUnitMask = 0x03;
constexpr uint8_t dorNotReset = 0x04;  // 0: controller held in reset
constexpr uint8_t dorGate = 0x08;      // interrupt and DMA request onto IRQ 6 and channel 2
constexpr int dorMotorShift = 4;       // bits 7-4: motors of units 3-0
constexpr uint8_t dorMotor(uint8_t unit) { return uint8_t(0x10u << unit); }

// Main status register.
constexpr uint8_t msrRqm = 0x80, msrDio = 0x40, msrNdm = 0x20, msrBusy = 0x10;
constexpr uint8_t msrDrivesSeeking = 0x0F;  // a bit per unit

// Configuration control and auxiliary rate register values. The CCR takes
// the rate code itself: 0 500, 1 300, 2 250, 3 1000 kbit/s.
constexpr uint8_t ccrRateMask = 0x03;
constexpr uint8_t rate500 = 0, rate300 = 1, rate250 = 2, rate1000 = 3;
constexpr uint8_t auxRate500 = 0x08, auxRate300 = 0x01;  // 0: 250 kbit/s
constexpr uint8_t auxDriver500 = 0x0F;  // what drivers write for 500 kbit/s

// ST0.
constexpr uint8_t st0InterruptCode = 0xC0;
constexpr uint8_t st0Normal = 0x00, st0Abnormal = 0x40, st0Invalid = 0x80, st0ReadyChange = 0xC0;
constexpr uint8_t st0SeekEnd = 0x20, st0EquipmentCheck = 0x10, st0NotReady = 0x08;
constexpr uint8_t st0Head = 0x04, st0UnitMask = 0x03;
// ST1.
constexpr uint8_t st1EndOfCylinder = 0x80, st1DataError = 0x20, st1Overrun = 0x10,
                  st1NoData = 0x04, st1NotWritable = 0x02, st1MissingAddressMark = 0x01;
// Bit 3 of ST1 is not used by the controller; a driver reads it as a timeout.
constexpr uint8_t st1Unused = 0x08;
// ST2.
constexpr uint8_t st2ControlMark = 0x40, st2DataErrorInData = 0x20, st2WrongCylinder = 0x10,
                  st2BadCylinder = 0x02, st2MissingDataMark = 0x01;
// ST3.
constexpr uint8_t st3Fault = 0x80, st3WriteProtected = 0x40, st3Ready = 0x20, st3Track0 = 0x10,
                  st3TwoSided = 0x08, st3Head = 0x04, st3UnitMask = 0x03;

// Command opcodes (low five bits) and the flags above them.
constexpr uint8_t opcodeMask = 0x1F;
constexpr uint8_t flagMT = 0x80, flagMF = 0x40, flagSK = 0x20;
constexpr uint8_t cmdReadData = 0x06, cmdWriteData = 0x05, cmdFormatTrack = 0x0D,
                  cmdRecalibrate = 0x07, cmdSenseInterrupt = 0x08, cmdSpecify = 0x03,
                  cmdSeek = 0x0F, cmdReadId = 0x0A;
// Command phase bytes (opcode included) and result phase bytes.
constexpr uint8_t readWriteCommandBytes = 9, formatCommandBytes = 6, readIdCommandBytes = 2,
                  recalibrateCommandBytes = 2,
                  senseInterruptCommandBytes = 1, specifyCommandBytes = 3, seekCommandBytes = 3;
constexpr uint8_t transferResultBytes = 7, senseInterruptResultBytes = 2;
// The second command byte: head and unit.
constexpr uint8_t headUnit(uint8_t head, uint8_t unit) { return uint8_t(((head & 1) << 2) | (unit & 3)); }
// SPECIFY's bytes: step rate time and head unload time; head load time and
// the non-DMA bit.
constexpr uint8_t specifyStepRate(uint8_t b1) { return b1 >> 4; }
constexpr uint8_t specifyHeadUnload(uint8_t b1) { return b1 & 0x0F; }
constexpr uint8_t specifyHeadLoad(uint8_t b2) { return b2 >> 1; }
constexpr bool specifyNonDma(uint8_t b2) { return b2 & 1; }
constexpr uint8_t specifyFirst(uint8_t stepRate, uint8_t headUnload) {
    return uint8_t((stepRate << 4) | (headUnload & 0x0F));
}
constexpr uint8_t specifySecond(uint8_t headLoad, bool nonDma) { return uint8_t((headLoad << 1) | nonDma); }
// The data length byte when N is 0 (128-byte sectors) and otherwise.
constexpr uint8_t dtlFor(uint8_t n) { return n ? 0xFF : 0x80; }

}  // namespace fdc

// ---- 8237 DMA controller, channel 2 (the diskette's)

namespace dma {

constexpr uint16_t channel2Address = 0x04, channel2Count = 0x05;
constexpr uint16_t status = 0x08, singleMask = 0x0A, mode = 0x0B, clearFlipFlop = 0x0C,
                   masterClear = 0x0D, clearMask = 0x0E, allMask = 0x0F;
constexpr uint16_t firstPort = 0x00, lastPort = 0x0F;
constexpr uint16_t channel2Page = 0x81;

constexpr uint8_t channel2 = 2;
constexpr uint8_t maskSet = 0x04;        // single mask: set, else clear
constexpr uint8_t maskChannelBits = 0x03;
// Mode byte: single transfer mode, the transfer type in bits 3-2, channel.
constexpr uint8_t modeSingle = 0x40, modeAutoInit = 0x10, modeDecrement = 0x20;
constexpr uint8_t modeChannelBits = 0x03;
constexpr uint8_t transferVerify = 0, transferToMemory = 1, transferFromMemory = 2;
constexpr uint8_t modeByte(uint8_t transfer) { return uint8_t(modeSingle | (transfer << 2) | channel2); }
constexpr uint8_t statusTerminalCounts = 0x0F;

}  // namespace dma

// ---- 8259 interrupt controller (master)

namespace pic {

constexpr uint16_t command = 0x20, mask = 0x21;
constexpr uint8_t nonSpecificEoi = 0x20;
constexpr uint8_t specificEoi(uint8_t irq) { return uint8_t(0x60 | irq); }
constexpr uint8_t irqBit(uint8_t irq) { return uint8_t(1u << irq); }
constexpr uint8_t diskIrq = 6;
constexpr uint8_t diskEoi = specificEoi(diskIrq);
constexpr uint8_t diskIrqBit = irqBit(diskIrq);
// Command register: ICW1 and OCW3 markers, OCW2's command kind.
constexpr uint8_t icw1 = 0x10, icw1NeedsIcw4 = 0x01;
constexpr uint8_t ocw3Mask = 0x18, ocw3 = 0x08, ocw3ReadRegister = 0x02, ocw3InService = 0x01;
constexpr uint8_t ocw2Kind = 0xE0;
constexpr uint8_t vectorBaseMask = 0xF8;

}  // namespace pic

// ---- interrupt vectors

namespace vec {

constexpr uint8_t timer = 0x08, disk = 0x0E, video = 0x10, equipment = 0x11, memorySize = 0x12,
                  diskette = 0x13, keyboard = 0x16, timeOfDay = 0x1A, userTick = 0x1C,
                  disketteParameters = 0x1E;
// DOS's: the handler it calls when Ctrl-C or Ctrl-Break is met.
constexpr uint8_t ctrlBreak = 0x23;

}  // namespace vec

// ---- CMOS memory (AT)

namespace cmos {

constexpr uint16_t index = 0x70, data = 0x71;
constexpr uint8_t indexMask = 0x7F;  // bit 7 masks NMI
constexpr uint8_t disketteTypes = 0x10;  // drive 0 high nibble, drive 1 low
constexpr uint8_t typeNone = 0, type360 = 1, type1200 = 2, type720 = 3, type1440 = 4;

}  // namespace cmos

// ---- BIOS data area (offsets in segment 0) and ROM

namespace bda {

constexpr uint16_t equipment = 0x410;
constexpr uint16_t recalibrateStatus = 0x43E;  // bit per unit recalibrated; bit 7 interrupt came
constexpr uint16_t motorStatus = 0x43F;        // bit per unit motor on
constexpr uint16_t motorOffCount = 0x440;      // ticks until the motors go off
constexpr uint16_t disketteStatus = 0x441;
constexpr uint16_t tickCount = 0x46C;
constexpr uint16_t midnightFlag = 0x470;
constexpr uint16_t breakFlag = 0x471;
constexpr uint16_t lastDataRate = 0x48B;   // rate bits 7-6
constexpr uint16_t mediaState0 = 0x490, mediaState1 = 0x491;

constexpr uint8_t recalibrateInterrupt = 0x80;
constexpr uint8_t breakPressed = 0x80;      // in breakFlag: Ctrl-Break came in
constexpr uint8_t motorUnitBits = 0x0F;
constexpr uint8_t mediaEstablished = 0x10;
constexpr int lastRateShift = 6;           // bits 7-6: rate last sent to the controller
constexpr uint8_t lastStepRateLow = 0x10;  // bits 5-4: step rate last selected

}  // namespace bda

// INT 13h diskette statuses, the codes a driver reports too.
namespace bios {

constexpr uint8_t statusOk = 0x00, statusBadCommand = 0x01, statusAddressMarkNotFound = 0x02,
                  statusWriteProtected = 0x03, statusSectorNotFound = 0x04, statusDmaOverrun = 0x08,
                  statusDmaBoundary = 0x09, statusCrcError = 0x10,
                  statusControllerFailure = 0x20, statusSeekFailed = 0x40, statusTimeout = 0x80;

}  // namespace bios

namespace rom {

constexpr uint32_t modelByte = 0xFFFFE;
constexpr uint8_t modelAT = 0xFC, modelXT = 0xFE;
constexpr uint16_t parameterTableSegment = 0xF000, parameterTableOffset = 0xEFC7;

}  // namespace rom

}  // namespace hw
