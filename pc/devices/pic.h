// The 8259 interrupt controller (master, ports 20h/21h, vectors 08h-0Fh).
// Requests are edge-triggered and latched: one that arrives while its line is
// masked stays pending and is delivered once unmasked, through whatever the
// vector holds then, and only while the processor's interrupt flag is on.
#pragma once

#include <cstdint>

namespace pc {

void picPowerOn();
// A rising edge on IRQ line irq.
void picRequest(unsigned irq);
// End of interrupt as the BIOS's own handlers send it (no port cost).
void picEndOfInterrupt();
uint8_t picMask();

}  // namespace pc
