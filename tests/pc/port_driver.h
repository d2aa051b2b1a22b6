// Drives the software PC's controller through its ports the way a diskette
// driver does: byte protocol on the data register, DMA channel 2 set up by
// its registers, IRQ 6 taken by a handler in vector 0Eh.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware.h"
#include "machine.h"
#include "pc.h"

namespace portdriver {

constexpr uint8_t msrRqm = 0x80, msrDio = 0x40, msrCb = 0x10;
constexpr uint64_t ms = 1000000;

inline int interrupts = 0;

inline void irqHandler(Registers&) {
    ++interrupts;
    portOut(0x21, uint8_t(portIn(0x21) | 0x40));
    portOut(0x20, 0x66);
}

inline void hookIrq() {
    interrupts = 0;
    setVector(0x0E, handlerVector(irqHandler));
    portOut(0x21, uint8_t(portIn(0x21) & ~0x40));
}

// Waits up to limit of virtual time for the handler to have run; the
// handler masks IRQ 6, so unmask again for the next one.
inline bool waitIrq(uint64_t limit = 3000 * ms) {
    uint64_t end = pc::now() + limit;
    while (interrupts == 0 && pc::now() < end) pc::advanceClock(ms / 4);
    bool got = interrupts > 0;
    interrupts = 0;
    portOut(0x21, uint8_t(portIn(0x21) & ~0x40));
    return got;
}

inline bool sendByte(uint16_t base, uint8_t value) {
    for (int i = 0; i < 1000; ++i) {
        uint8_t msr = portIn(base + 4);
        if ((msr & (msrRqm | msrDio)) == msrRqm) {
            portOut(base + 5, value);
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
        uint8_t msr = portIn(base + 4);
        if ((msr & (msrRqm | msrDio)) == (msrRqm | msrDio))
            result.push_back(portIn(base + 5));
        else if (!(msr & msrCb) && !result.empty())
            break;
    }
    return result;
}

inline std::vector<uint8_t> senseInterrupt(uint16_t base) {
    if (!sendByte(base, 0x08)) return {};
    return readResult(base);
}

// Reset pulse with the unit's motor on and the gate set; rate through the
// auxiliary register (0x0F 500, 0x01 300, 0x00 250 kbit/s).
inline void resetPulse(uint16_t base, uint8_t unit, uint8_t auxRate, bool gate = true) {
    uint8_t dor = uint8_t((0x10 << unit) | (gate ? 0x08 : 0) | unit);
    portOut(base + 2, dor);
    portOut(base + 2, dor | 0x04);
    portOut(base + 0x402, auxRate);
}

// Reset, SENSE INTERRUPT STATUS, SPECIFY; true when ST0 came as C0h.
inline bool resetController(uint16_t base, uint8_t unit, uint8_t auxRate) {
    resetPulse(base, unit, auxRate);
    if (!waitIrq()) return false;
    std::vector<uint8_t> st = senseInterrupt(base);
    if (st.size() != 2 || st[0] != 0xC0) return false;
    return sendCommand(base, {0x03, 0xDF, 0x02});
}

// Mode 0x42 verify, 0x46 read from the diskette, 0x4A write to it.
inline void setupDma(uint8_t mode, uint32_t address, uint16_t length) {
    portOut(0x0C, 0);
    portOut(0x0B, mode);
    portOut(0x04, uint8_t(address));
    portOut(0x04, uint8_t(address >> 8));
    portOut(0x81, uint8_t(address >> 16));
    portOut(0x05, uint8_t(length - 1));
    portOut(0x05, uint8_t((length - 1) >> 8));
    portOut(0x0A, 0x02);
}

// SEEK (or RECALIBRATE) and its SENSE INTERRUPT STATUS.
inline std::vector<uint8_t> seek(uint16_t base, uint8_t unit, uint8_t cylinder) {
    if (!sendCommand(base, {0x0F, unit, cylinder}) || !waitIrq()) return {};
    return senseInterrupt(base);
}

inline std::vector<uint8_t> recalibrate(uint16_t base, uint8_t unit) {
    if (!sendCommand(base, {0x07, unit}) || !waitIrq()) return {};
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
    uint8_t op = uint8_t((t.write ? 0x05 : 0x06) | (t.mfm ? 0x40 : 0));
    if (!sendCommand(base, {op, uint8_t((t.side << 2) | t.unit), t.c, t.h, t.r, t.n, t.eot, 0x1B, t.dtl}))
        return {};
    if (!waitIrq()) return {};
    return readResult(base);
}

}  // namespace portdriver
