// INT 16h: the keyboard BIOS. Ctrl-Break comes as key 0 with bit 7 of the
// break flag at 0040:0071 set.
#include "keyboard.h"
#include "services.h"

namespace pc {

namespace {

uint16_t keyWord(const Key& k) { return k.ctrlBreak ? 0 : uint16_t((k.scan << 8) | k.ascii); }

}  // namespace

void biosKeyboard(Registers& regs) {
    switch (regs.ah()) {
    case 0x00:
    case 0x10:
        regs.ax = keyWord(takeKey());
        break;
    case 0x01:
    case 0x11: {
        Key k;
        if (peekKey(&k)) {
            regs.ax = keyWord(k);
            regs.setZero(false);
        } else {
            regs.setZero(true);
        }
        break;
    }
    case 0x02:
    case 0x12:  // shift state: no shift key is ever held
        regs.setAl(0);
        break;
    default:
        break;
    }
}

}  // namespace pc
