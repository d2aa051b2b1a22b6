// INT 10h: the video BIOS on the 80x25 colour text screen, page 0.
#include "machine.h"
#include "screen.h"
#include "services.h"
#include "terminal.h"

namespace pc {

void biosVideo(Registers& regs) {
    switch (regs.ah()) {
    case 0x00:  // set mode: every text mode comes out as 80x25 colour
        startMirroring();
        scrollUp(0, 0, screenRows - 1, screenColumns - 1, 0, normalAttribute);
        setCursor(0, 0);
        break;
    case 0x01:  // cursor shape: the terminal keeps its own
        break;
    case 0x02:
        startMirroring();
        setCursor(regs.dh(), regs.dl());
        break;
    case 0x03:
        regs.setDh(uint8_t(cursorRow()));
        regs.setDl(uint8_t(cursorColumn()));
        regs.cx = 0x0607;
        break;
    case 0x05:  // select page: only page 0 exists
        break;
    case 0x06:
        startMirroring();
        scrollUp(regs.ch(), regs.cl(), regs.dh(), regs.dl(), regs.al(), regs.bh());
        break;
    case 0x07:
        startMirroring();
        scrollDown(regs.ch(), regs.cl(), regs.dh(), regs.dl(), regs.al(), regs.bh());
        break;
    case 0x08: {
        Cell cell = screenCell(cursorRow(), cursorColumn());
        regs.ax = uint16_t((cell.attribute << 8) | cell.character);
        break;
    }
    case 0x09:
        startMirroring();
        writeCells(regs.al(), regs.bl(), regs.cx, false);
        break;
    case 0x0A:
        startMirroring();
        writeCells(regs.al(), 0, regs.cx, true);
        break;
    case 0x0E:
        startMirroring();
        teletype(regs.al());
        break;
    case 0x0F:
        regs.ax = uint16_t((screenColumns << 8) | 0x03);
        regs.setBh(0);
        break;
    default:
        break;
    }
    refreshTerminal();
}

}  // namespace pc
