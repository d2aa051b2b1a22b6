// The 8253's channel 0 at its power-on rate (1193182 / 65536 Hz, about
// 54.925 ms) on IRQ 0, and the BIOS's INT 08h work: the tick count with its
// midnight roll-over and the diskette motor-off count.
#include <cstring>

#include "fdc.h"
#include "hardware.h"
#include "machine.h"
#include "pic.h"

namespace pc {

namespace {

constexpr uint64_t pitHz = 1193182;
constexpr uint32_t ticksPerDay = 0x1800B0;
constexpr uint32_t tickCount = 0x46C, midnightFlag = 0x470, motorStatus = 0x43F, motorOffCount = 0x440;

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
    std::memcpy(&count, m + tickCount, 4);
    if (++count >= ticksPerDay) {
        count = 0;
        m[midnightFlag] = 1;
    }
    std::memcpy(m + tickCount, &count, 4);
    if (m[motorOffCount] != 0 && --m[motorOffCount] == 0) {
        m[motorStatus] &= 0xF0;
        fdcWriteDor(0, 0x0C);
    }
    Registers user;
    runVector(getVector(0x1C), user);
    picEndOfInterrupt();
}

void userTimerTick(Registers&) {}

}  // namespace

void timerPowerOn() {
    ticksSoFar = 0;
    scheduleEvent(tickTime(1), pitTick, nullptr);
    setVector(0x08, handlerVector(biosTimerInterrupt));
    setVector(0x1C, handlerVector(userTimerTick));
}

}  // namespace pc
