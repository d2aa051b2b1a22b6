// The 8253's channel 0 at its power-on rate (1193182 / 65536 Hz, about
// 54.925 ms) on IRQ 0, and the BIOS's INT 08h work: the tick count with its
// midnight roll-over and the diskette motor-off count.
#include <cstring>

#include "fdc.h"
#include "hardware.h"
#include "machine.h"
#include "pc_hardware.h"
#include "pic.h"

namespace pc {

namespace {

constexpr uint64_t pitHz = 1193182;
constexpr uint32_t ticksPerDay = 0x1800B0;
namespace bda = hw::bda;

uint64_t ticksSoFar = 0;

// Exact time of tick n, so the period does not drift by rounding.
uint64_t tickTime(uint64_t n) {
    return uint64_t((unsigned __int128)n * 65536u * 1000000000u / pitHz);
}

void pitTick(void*) {
    ++ticksSoFar;
    scheduleEvent(tickTime(ticksSoFar + 1), pitTick, nullptr);
    picRequest(0);
}

void biosTimerInterrupt(Registers&) {
    uint8_t* m = memory();
    uint32_t count;
    std::memcpy(&count, m + bda::tickCount, 4);
    if (++count >= ticksPerDay) {
        count = 0;
        m[bda::midnightFlag] = 1;
    }
    std::memcpy(m + bda::tickCount, &count, 4);
    if (m[bda::motorOffCount] != 0 && --m[bda::motorOffCount] == 0) {
        m[bda::motorStatus] &= uint8_t(~bda::motorUnitBits);
        fdcWriteDor(0, hw::fdc::dorGate | hw::fdc::dorNotReset);
    }
    Registers user;
    runVector(getVector(hw::vec::userTick), user);
    picEndOfInterrupt();
}

void userTimerTick(Registers&) {}

}  // namespace

void timerPowerOn() {
    ticksSoFar = 0;
    scheduleEvent(tickTime(1), pitTick, nullptr);
    setVector(hw::vec::timer, handlerVector(biosTimerInterrupt));
    setVector(hw::vec::userTick, handlerVector(userTimerTick));
}

}  // namespace pc
