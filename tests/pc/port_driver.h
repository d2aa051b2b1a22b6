// Drives the software PC's controller through its ports the way a diskette
// driver does: byte protocol on the data register, DMA channel 2 set up by
// its registers, IRQ 6 taken by a handler in vector 0Eh.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware.h"
#include "machine.h"
#include "pc.h"
#include "pc_hardware.h"

namespace portdriver {

using namespace hw::fdc;
namespace pic = hw::pic;
namespace dma = hw::dma;
constexpr uint64_t ms = 1000000;
constexpr uint8_t dmaVerify = dma::modeByte(dma::transferVerify);
constexpr uint8_t dmaToMemory = dma::modeByte(dma::transferToMemory);
constexpr uint8_t dmaFromMemory = dma::modeByte(dma::transferFromMemory);

inline int interrupts = 0;

inline void irqHandler(Registers&) {
    ++interrupts;
    portOut(pic::mask, uint8_t(portIn(pic::mask) | pic::diskIrqBit));
    portOut(pic::command, pic::diskEoi);
}

inline void hookIrq() {
    interrupts = 0;
    setVector(hw::vec::disk, handlerVector(irqHandler));
    portOut(pic::mask, uint8_t(portIn(pic::mask) & ~pic::diskIrqBit));
}

// Waits up to limit of virtual time for the handler to have run; the
// handler masks IRQ 6, so unmask again for the next one.
inline bool waitIrq(uint64_t limit = 3000 * ms) {
    uint64_t end = pc::now() + limit;
    while (interrupts == 0 && pc::now() < end) pc::advanceClock(ms / 4);
    bool got = interrupts > 0;
    interrupts = 0;
    portOut(pic::mask, uint8_t(portIn(pic::mask) & ~pic::diskIrqBit));
    return got;
}

inline bool sendByte(uint16_t base, uint8_t value) {
    for (int i = 0; i < 1000; ++i) {
        uint8_t status = portIn(base + msr);
        if ((status & (msrRqm | msrDio)) == msrRqm) {
            portOut(base + data, value);
            return true;
        }
    }
    return false;
}

inline bool sendCommand(uint16_t base, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (!sendByte(base, b)) return false;
    return true;
}

// Result bytes while the controller offers them.
inline std::vector<uint8_t> readResult(uint16_t base) {
    std::vector<uint8_t> result;
    for (int i = 0; i < 1000 && result.size() < 8; ++i) {
        uint8_t status = portIn(base + msr);
        if ((status & (msrRqm | msrDio)) == (msrRqm | msrDio))
            result.push_back(portIn(base + data));
        else if (!(status & msrBusy) && !result.empty())
            break;
    }
    return result;
}

inline std::vector<uint8_t> senseInterrupt(uint16_t base) {
    if (!sendByte(base, cmdSenseInterrupt)) return {};
    return readResult(base);
}

// Reset pulse with the unit's motor on and the gate set; rate through the
// auxiliary register (auxDriver500, auxRate300 or 0 for 250 kbit/s).
inline void resetPulse(uint16_t base, uint8_t unit, uint8_t rate, bool gate = true) {
    uint8_t held = uint8_t(dorMotor(unit) | (gate ? dorGate : 0) | unit);
    portOut(base + dor, held);
    portOut(base + dor, held | dorNotReset);
    portOut(base + auxRate, rate);
}

// Reset, SENSE INTERRUPT STATUS, SPECIFY; true when ST0 came as C0h.
inline bool resetController(uint16_t base, uint8_t unit, uint8_t auxRate) {
    resetPulse(base, unit, auxRate);
    if (!waitIrq()) return false;
    std::vector<uint8_t> st = senseInterrupt(base);
    if (st.size() != 2 || st[0] != st0ReadyChange) return false;
    return sendCommand(base, {cmdSpecify, specifyFirst(0xD, 0xF), specifySecond(1, false)});
}

// mode: dmaVerify, dmaToMemory (a read) or dmaFromMemory (a write).
inline void setupDma(uint8_t mode, uint32_t address, uint16_t length) {
    portOut(dma::clearFlipFlop, 0);
    portOut(dma::mode, mode);
    portOut(dma::channel2Address, uint8_t(address));
    portOut(dma::channel2Address, uint8_t(address >> 8));
    portOut(dma::channel2Page, uint8_t(address >> 16));
    portOut(dma::channel2Count, uint8_t(length - 1));
    portOut(dma::channel2Count, uint8_t((length - 1) >> 8));
    portOut(dma::singleMask, dma::channel2);
}

// SEEK (or RECALIBRATE) and its SENSE INTERRUPT STATUS.
inline std::vector<uint8_t> seek(uint16_t base, uint8_t unit, uint8_t cylinder) {
    if (!sendCommand(base, {cmdSeek, unit, cylinder}) || !waitIrq()) return {};
    return senseInterrupt(base);
}

inline std::vector<uint8_t> recalibrate(uint16_t base, uint8_t unit) {
    if (!sendCommand(base, {cmdRecalibrate, unit}) || !waitIrq()) return {};
    return senseInterrupt(base);
}

struct Transfer {
    bool write = false;
    bool mfm = true;
    uint8_t unit = 0, side = 0;
    uint8_t c = 0, h = 0, r = 1, n = 2, eot = 1;
    uint8_t dtl = 0xFF;
};

// READ DATA or WRITE DATA; the result bytes, or empty when no interrupt came.
inline std::vector<uint8_t> transfer(uint16_t base, const Transfer& t) {
    uint8_t op = uint8_t((t.write ? cmdWriteData : cmdReadData) | (t.mfm ? flagMF : 0));
    if (!sendCommand(base, {op, headUnit(t.side, t.unit), t.c, t.h, t.r, t.n, t.eot, 0x1B, t.dtl}))
        return {};
    if (!waitIrq()) return {};
    return readResult(base);
}

}  // namespace portdriver
