// The BIOS services of the software PC, each a native interrupt handler.
#pragma once

#include "pc.h"

namespace pc {

void biosVideo(Registers& regs);        // INT 10h
void biosEquipment(Registers& regs);    // INT 11h
void biosMemorySize(Registers& regs);   // INT 12h
void biosDisk(Registers& regs);         // INT 13h
void biosKeyboard(Registers& regs);     // INT 16h
void biosTimeOfDay(Registers& regs);    // INT 1Ah

// Points the vectors of these services at them.
void installBiosServices();

}  // namespace pc
