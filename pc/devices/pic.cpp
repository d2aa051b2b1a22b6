#include "pic.h"

#include "machine.h"
#include "pc_hardware.h"

namespace pc {

namespace {

struct InterruptController {
    uint8_t request = 0;    // IRR
    uint8_t inService = 0;  // ISR
    uint8_t mask = 0;       // IMR
    uint8_t vectorBase = 0x08;
    uint8_t initStep = 0;   // ICW2.. still expected after ICW1
    bool needIcw4 = false;
    bool readInService = false;  // OCW3: port 20h reads ISR instead of IRR
};

InterruptController pic;

// Fully nested priority: IRQ 0 highest. A request is served when it is not
// masked and no request of the same or higher priority is in service.
int pendingVector() {
    if (!(pic.request & ~pic.mask)) return -1;
    for (unsigned irq = 0; irq < 8; ++irq) {
        uint8_t bit = uint8_t(1u << irq);
        if (pic.inService & bit) return -1;
        if ((pic.request & bit) && !(pic.mask & bit)) {
            pic.request &= uint8_t(~bit);
            pic.inService |= bit;
            return pic.vectorBase + int(irq);
        }
    }
    return -1;
}

void endOfInterrupt(int irq) {
    if (irq < 0) {
        for (unsigned i = 0; i < 8; ++i)
            if (pic.inService & (1u << i)) {
                irq = int(i);
                break;
            }
        if (irq < 0) return;
    }
    pic.inService &= uint8_t(~(1u << irq));
}

uint8_t readPort(void*, uint16_t port) {
    if (port == hw::pic::mask) return pic.mask;
    return pic.readInService ? pic.inService : pic.request;
}

void writePort(void*, uint16_t port, uint8_t value) {
    namespace hp = hw::pic;
    if (port == hp::command) {
        if (value & hp::icw1) {  // start of initialisation
            pic = InterruptController{};
            pic.needIcw4 = value & hp::icw1NeedsIcw4;
            pic.initStep = 2;
        } else if ((value & hp::ocw3Mask) == hp::ocw3) {
            if (value & hp::ocw3ReadRegister) pic.readInService = value & hp::ocw3InService;
        } else {  // OCW2
            uint8_t kind = value & hp::ocw2Kind;
            if (kind == hp::nonSpecificEoi) endOfInterrupt(-1);
            else if (kind == hp::specificEoi(0)) endOfInterrupt(value & 7);
        }
        return;
    }
    switch (pic.initStep) {
    case 2:  // ICW2: vector base; single master, so no ICW3
        pic.vectorBase = value & hw::pic::vectorBaseMask;
        pic.initStep = pic.needIcw4 ? 4 : 0;
        break;
    case 4:  // ICW4: 8086 mode; nothing else modelled
        pic.initStep = 0;
        break;
    default:
        pic.mask = value;
    }
}

}  // namespace

void picPowerOn() {
    pic = InterruptController{};
    mapPorts(hw::pic::command, hw::pic::mask, nullptr, readPort, writePort);
    setInterruptController(pendingVector);
}

void picRequest(unsigned irq) {
    pic.request |= uint8_t(1u << (irq & 7));
}

void picEndOfInterrupt() { endOfInterrupt(-1); }

uint8_t picMask() { return pic.mask; }

}  // namespace pc
