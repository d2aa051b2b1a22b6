/*
 * Models channel 2 of the DMA controller behind its I/O ports and page register. The CPU programs
 * address, count, mode and masks through writePort. Device code then calls dmaWriteMemory or
 * dmaReadMemory to move bytes between a span and memory at page:address. A transfer ends when the
 * data runs out, the channel is masked, or terminal count sets the status bit and either reloads
 * or masks the channel. dmaPowerOn resets all of this state.
 */
#include "dma.h"

#include <algorithm>
#include <cstring>

#include "machine.h"
#include "pc_hardware.h"

namespace pc {

namespace ports = hw::dma;

namespace {

struct DmaController {
    bool flipFlop = false;  // false: next byte is the low byte
    uint8_t mask = 0x0F;    // bit per channel, all masked at power-on
    uint8_t status = 0;     // terminal count bits 0-3
    uint8_t mode2 = 0;
    // Port writes set the base and current values together; only transfers move the current ones,
    // and auto-init copies the base back at terminal count.
    uint16_t baseAddress = 0, address = 0;
    // The count holds transfers minus one: 511 moves 512 bytes.
    uint16_t baseCount = 0, count = 0;
    uint8_t page = 0;
};

DmaController dma;

constexpr uint8_t channel2 = 1u << ports::channel2;

// The shared flip-flop picks the low or high byte and each write toggles it, so a program clears
// it and then writes the low byte before the high one.
void writeWordHalf(uint16_t& base, uint16_t& current, uint8_t value) {
    if (!dma.flipFlop)
        base = uint16_t((base & 0xFF00) | value);
    else
        base = uint16_t((base & 0x00FF) | (value << 8));
    current = base;
    dma.flipFlop = !dma.flipFlop;
}

uint8_t readWordHalf(uint16_t current) {
    uint8_t v = dma.flipFlop ? uint8_t(current >> 8) : uint8_t(current);
    dma.flipFlop = !dma.flipFlop;
    return v;
}

uint8_t readPort(void*, uint16_t port) {
    switch (port) {
    case ports::channel2Address: return readWordHalf(dma.address);
    case ports::channel2Count: return readWordHalf(dma.count);
    case ports::status: {
        uint8_t s = dma.status;
        dma.status &= uint8_t(~ports::statusTerminalCounts);  // reading clears them
        return s;
    }
    case ports::channel2Page: return dma.page;
    default: return 0xFF;  // other channels are not wired to anything here
    }
}

void writePort(void*, uint16_t port, uint8_t value) {
    switch (port) {
    case ports::channel2Address: writeWordHalf(dma.baseAddress, dma.address, value); break;
    case ports::channel2Count: writeWordHalf(dma.baseCount, dma.count, value); break;
    case ports::singleMask:
        if (value & ports::maskSet) dma.mask |= uint8_t(1u << (value & ports::maskChannelBits));
        else dma.mask &= uint8_t(~(1u << (value & ports::maskChannelBits)));
        break;
    case ports::mode:
        if ((value & ports::modeChannelBits) == ports::channel2) dma.mode2 = value;
        break;
    case ports::clearFlipFlop: dma.flipFlop = false; break;
    case ports::masterClear:
        dma.flipFlop = false;
        dma.mask = 0x0F;
        dma.status = 0;
        break;
    case ports::clearMask: dma.mask = 0; break;
    case ports::allMask: dma.mask = value & 0x0F; break;
    case ports::channel2Page: dma.page = value & 0x0F; break;
    default: break;  // other channels: not modelled
    }
}

void reachTerminalCount() {
    dma.status |= channel2;
    // Without auto-init the mask bit makes dmaChannelReady false, which stops both transfer loops
    // until the program unmasks the channel.
    if (dma.mode2 & ports::modeAutoInit) {
        dma.address = dma.baseAddress;
        dma.count = dma.baseCount;
    } else {
        dma.mask |= channel2;
    }
}

// One transfer cycle's bookkeeping; true at terminal count.
bool advance() {
    bool decrement = dma.mode2 & ports::modeDecrement;
    dma.address = uint16_t(decrement ? dma.address - 1 : dma.address + 1);
    // Terminal count comes when count was 0 before this step, and the count then wraps to FFFFh.
    // With a count of 1, the second transfer ends it.
    if (dma.count-- != 0) return false;
    reachTerminalCount();
    return true;
}

uint32_t physical() { return (uint32_t(dma.page) << 16) | dma.address; }

// Bytes the next transfers may move as one block: up to the end of the
// page (the address wraps inside it) or the terminal count, whichever comes
// first. 0 while counting down, which goes a byte at a time.
size_t runAhead(size_t wanted) {
    if (dma.mode2 & ports::modeDecrement) return 0;
    // Example: address FF00h, count 01FFh, 512 wanted. The wrap is 256 bytes away and the count
    // allows 512, so 256 move as one block, and the rest follows after the address wraps to 0000h
    // in the same page.
    size_t untilWrap = 0x10000u - dma.address;
    size_t untilCount = size_t(dma.count) + 1;
    return std::min({wanted, untilWrap, untilCount});
}

// Moves the address and count past a block of n bytes; true at terminal count.
bool advanceBy(size_t n) {
    // runAhead caps n at count + 1, so equality marks exactly the last transfer; count then wraps
    // to FFFFh, as advance leaves it.
    bool terminal = n == size_t(dma.count) + 1;
    dma.address = uint16_t(dma.address + n);
    dma.count = uint16_t(dma.count - n);
    if (terminal) reachTerminalCount();
    return terminal;
}

}  // namespace

void dmaPowerOn() {
    dma = DmaController{};
    mapPorts(ports::firstPort, ports::lastPort, nullptr, readPort, writePort);
    mapPorts(ports::channel2Page, ports::channel2Page, nullptr, readPort, writePort);
}

bool dmaChannelReady() { return !(dma.mask & channel2); }

// Bits 2-3 of the mode register give the transfer kind.
DmaTransfer dmaTransferKind() { return DmaTransfer((dma.mode2 >> 2) & 3); }

size_t dmaWriteMemory(std::span<const uint8_t> data, bool* terminalCount) {
    *terminalCount = false;
    size_t done = 0;
    // Any other kind still takes the data and advances address and count, but stores nothing.
    bool store = dmaTransferKind() == DmaTransfer::toMemory;
    uint8_t* m = memory();
    // The return value tells the caller how many bytes were taken before the data ended, the mask
    // stopped the transfer, or terminal count was reached.
    while (done < data.size() && dmaChannelReady()) {
        if (size_t n = runAhead(data.size() - done)) {
            if (store) std::memcpy(m + physical(), data.data() + done, n);
            done += n;
            if (advanceBy(n)) {
                *terminalCount = true;
                break;
            }
            continue;
        }
        if (store) m[physical()] = data[done];
        ++done;
        if (advance()) {
            *terminalCount = true;
            break;
        }
    }
    return done;
}

size_t dmaReadMemory(std::span<uint8_t> out, bool* terminalCount) {
    *terminalCount = false;
    size_t done = 0;
    bool fetch = dmaTransferKind() == DmaTransfer::fromMemory;
    const uint8_t* m = memory();
    while (done < out.size() && dmaChannelReady()) {
        if (size_t n = runAhead(out.size() - done)) {
            // When the mode does not read memory, the device gets zeros while address and count
            // advance as usual.
            if (fetch)
                std::memcpy(out.data() + done, m + physical(), n);
            else
                std::memset(out.data() + done, 0, n);
            done += n;
            if (advanceBy(n)) {
                *terminalCount = true;
                break;
            }
            continue;
        }
        out[done] = fetch ? m[physical()] : 0;
        ++done;
        if (advance()) {
            *terminalCount = true;
            break;
        }
    }
    return done;
}

}  // namespace pc
