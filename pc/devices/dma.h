// The 8237 DMA controller as the diskette uses it: channel 2 with its byte
// flip-flop, mode, 16-bit address and count, single mask and the page
// register at port 81h. The address counts inside its 64 KB page: the page
// register does not carry, so a transfer that passes the page's end goes on
// at its start, as on the PC.
#pragma once

#include <cstdint>
#include <span>

#include "pc_hardware.h"

namespace pc {

enum class DmaTransfer : uint8_t {
    verify = hw::dma::transferVerify,
    toMemory = hw::dma::transferToMemory,
    fromMemory = hw::dma::transferFromMemory,
    illegal = 3,
};

void dmaPowerOn();

// Channel 2 will take requests: unmasked and not yet at terminal count.
bool dmaChannelReady();
DmaTransfer dmaTransferKind();
// Device to memory: moves bytes until the data ends or the count runs out
// (terminal count); in verify mode only the count moves. Returns the bytes
// taken; *terminalCount tells whether the count ran out.
size_t dmaWriteMemory(std::span<const uint8_t> data, bool* terminalCount);
// Memory to device: fills out the same way (zeros in verify mode).
size_t dmaReadMemory(std::span<uint8_t> out, bool* terminalCount);

}  // namespace pc
