// Blocks of the current format through blockBuffer, from whichever block
// device is in place, with COMPLEMENT undone on the way in and applied on
// the way out.
#include "diskette/diskette.h"

DiskFormat* currentFormat = nullptr;
char currentDrive = 0;
uint8_t* blockBuffer = nullptr;
uint16_t bufferedBlock = 0xFFFF;

namespace {

void invertBlock() {
    for (uint16_t i = 0, n = blockSizeOf(*currentFormat->params); i < n; ++i)
        blockBuffer[i] = uint8_t(~blockBuffer[i]);
}

}  // namespace

void readBlock(uint16_t block) {
    if (block == bufferedBlock) return;
    blockDevice->read(block, blockBuffer);
    if (currentFormat->complement) invertBlock();
    bufferedBlock = block;
}

void writeBlock(uint16_t block) {
    bufferedBlock = block;
    if (currentFormat->complement) invertBlock();
    blockDevice->write(block, blockBuffer);
    if (currentFormat->complement) invertBlock();
}
