// Machine core of the software PC: physical memory, the I/O port table, the
// virtual clock with its event queue, the interrupt flag, and the vector
// table whose entries may name native handlers. Devices and services of the
// PC layer build on this; programs see only pc.h.
#pragma once

#include <cstdint>
#include <cstddef>

#include "pc.h"

namespace pc {

// 1 MB of conventional memory, plus the 64 KB that segment FFFF reaches.
constexpr uint32_t memorySize = 0x110000;

// Virtual time is counted in nanoseconds. Every access a program makes costs
// a little, so that polling loops see time pass; nothing ever sleeps.
constexpr uint64_t costPortAccess = 1000;
constexpr uint64_t costMemoryAccess = 5000;  // a polling loop's turn on an early PC
constexpr uint64_t costServiceCall = 10000;

uint8_t* memory();  // memorySize bytes of physical memory
inline uint32_t linear(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) << 4) + offset;
}

// ---- virtual clock and events
uint64_t now();
// Moves the clock on, runs the events that fall due and delivers any
// interrupt that is pending and allowed.
void advanceClock(uint64_t nanoseconds);

// One tick of the BIOS timer, rounded down (1193182 / 65536 Hz).
constexpr uint64_t timerTickNanoseconds = 54925493;

// A program that reads the time of day is waiting for time to pass: nothing
// it can see changes before the next event, so the clock goes straight there
// (never further than the given limit). Not when an interrupt has run since
// the last idle: the program has yet to see what it did.
void idleUntilNextEvent(uint64_t limit);

using EventCallback = void (*)(void* context);
// Schedules callback at the given virtual time; returns an id for cancelling.
int scheduleEvent(uint64_t at, EventCallback callback, void* context);
void cancelEvent(int id);

// ---- I/O ports
using PortRead = uint8_t (*)(void* device, uint16_t port);
using PortWrite = void (*)(void* device, uint16_t port, uint8_t value);
void mapPorts(uint16_t first, uint16_t last, void* device, PortRead read, PortWrite write);
void unmapPorts(uint16_t first, uint16_t last);

// Sees every port access a program makes, after it is made; tests use it to
// check what a driver sent. nullptr: none.
using PortWatch = void (*)(uint16_t port, uint8_t value, bool write);
void setPortWatch(PortWatch watch);

// ---- interrupts
bool interruptFlag();
// The interrupt controller tells the core which vector, if any, is to be
// delivered now (and takes it as acknowledged); -1 for none.
using PendingInterrupt = int (*)();
void setInterruptController(PendingInterrupt pending);
// Delivers pending hardware interrupts while the flag allows.
void deliverInterrupts();

// Vector table entries that name native handlers use this segment.
constexpr uint16_t nativeHandlerSegment = 0xF100;
// Runs the handler that a vector names; false when it names none.
bool runVector(uint32_t vector, Registers& regs);

// ---- the program's data segment
constexpr uint16_t programDataSegment = 0x1A35;
constexpr uint16_t nearHeapStart = 0x0400;
// Offset of the first byte not yet given out by the near heap.
uint16_t nearHeapTop();

// ---- exit
using ExitStep = void (*)();
// Steps run once at program exit, the latest registered first.
void addExitStep(ExitStep step);
// Returns false when they had run already.
bool runExitSteps();
// A step that failed (an image that could not be saved) turns a successful
// exit status into 1.
void exitStepFailed();
bool anExitStepFailed();

// Puts the core back in its power-on state: memory cleared, ports unmapped,
// clock at 0, events and native handlers forgotten, near heap empty. Tests
// use it between cases; devices map themselves again afterwards.
void resetCore();

}  // namespace pc
