#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc {

namespace {

struct PortSlot {
    void* device;
    PortRead read;
    PortWrite write;
};

struct Event {
    uint64_t at;
    int id;
    EventCallback callback;
    void* context;
};

constexpr uint32_t noLook = UINT32_MAX;

struct Core {
    PortWatch portWatch = nullptr;
    uint64_t now = 0;
    bool interruptFlag = true;
    bool delivering = false;
    bool deliveredSinceIdle = false;  // an interrupt ran since the last idle
    PendingInterrupt pendingInterrupt = nullptr;
    std::vector<Event> events;  // kept sorted by time
    uint64_t nextEventAt = UINT64_MAX;
    int nextEventId = 1;
    std::vector<InterruptHandler> nativeHandlers;
    uint16_t nearHeapTop = nearHeapStart;
    std::vector<ExitStep> exitSteps;
    bool exitStepsRun = false;
    bool pristine = true;  // nothing written since the process began
    uint32_t lastLook = noLook;  // the byte the program last looked at, if it did nothing since
    bool exitStepFailed = false;
};

// Zero at start, as static storage is; a constructor that cleared them
// would fault in 2.5 MB at every start.
uint8_t physicalMemory[memorySize];
PortSlot portSlots[0x10000];

// Constant-initialised, so that no access pays for a first-use check and
// none before main finds it unbuilt; never destroyed, so that the streams'
// flush at exit still finds it whole.
union CoreStorage {
    Core core;
    constexpr CoreStorage() : core() {}
    ~CoreStorage() {}
};
constinit CoreStorage coreStorage;

inline Core& core() { return coreStorage.core; }

constexpr uint64_t never = UINT64_MAX;

void noteNextEvent(Core& c) { c.nextEventAt = c.events.empty() ? never : c.events.front().at; }

void runDueEvents() {
    Core& c = core();
    while (!c.events.empty() && c.events.front().at <= c.now) {
        Event e = c.events.front();
        c.events.erase(c.events.begin());
        noteNextEvent(c);
        e.callback(e.context);
    }
}

}  // namespace

uint8_t* memory() { return physicalMemory; }

uint64_t now() { return core().now; }

namespace {

void passEvents(Core& c, uint64_t target) {
    // Events run at their own time, so that a tick scheduled inside this step
    // sees the clock where it fell due.
    while (!c.events.empty() && c.events.front().at <= target) {
        c.now = std::max(c.now, c.events.front().at);
        runDueEvents();
        deliverInterrupts();
    }
    c.now = target;
    deliverInterrupts();
}

// Inline for the port and memory accesses, which step the clock some
// hundred thousand times a run. Most steps pass no event: nothing can have
// become deliverable then, since port writes and interruptsOn deliver for
// themselves.
inline void stepClock(Core& c, uint64_t nanoseconds) {
    const uint64_t target = c.now + nanoseconds;
    if (target < c.nextEventAt)
        c.now = target;
    else
        passEvents(c, target);
}

}  // namespace

void advanceClock(uint64_t nanoseconds) { stepClock(core(), nanoseconds); }

void idleUntilNextEvent(uint64_t limit) {
    Core& c = core();
    // An interrupt that ran on the way here (during the call's own cost)
    // may have set what the caller waits for: it must look first.
    const bool interrupted = c.deliveredSinceIdle;
    c.deliveredSinceIdle = false;
    if (interrupted || c.events.empty() || c.events.front().at <= c.now) return;
    advanceClock(std::min(c.events.front().at - c.now, limit));
    c.deliveredSinceIdle = false;
}

int scheduleEvent(uint64_t at, EventCallback callback, void* context) {
    Core& c = core();
    Event e{at, c.nextEventId++, callback, context};
    auto pos = std::upper_bound(c.events.begin(), c.events.end(), e,
                                [](const Event& a, const Event& b) { return a.at < b.at; });
    c.events.insert(pos, e);
    noteNextEvent(c);
    return e.id;
}

void cancelEvent(int id) {
    auto& ev = core().events;
    ev.erase(std::remove_if(ev.begin(), ev.end(), [id](const Event& e) { return e.id == id; }),
             ev.end());
    noteNextEvent(core());
}

void mapPorts(uint16_t first, uint16_t last, void* device, PortRead read, PortWrite write) {
    for (uint32_t p = first; p <= last; ++p) portSlots[p] = PortSlot{device, read, write};
}

void setPortWatch(PortWatch watch) { core().portWatch = watch; }

void unmapPorts(uint16_t first, uint16_t last) {
    for (uint32_t p = first; p <= last; ++p) portSlots[p] = PortSlot{};
}

bool interruptFlag() { return core().interruptFlag; }

void setInterruptController(PendingInterrupt pending) { core().pendingInterrupt = pending; }

void deliverInterrupts() {
    Core& c = core();
    if (c.delivering || !c.pendingInterrupt) return;
    c.delivering = true;
    while (c.interruptFlag) {
        int vector = c.pendingInterrupt();
        if (vector < 0) break;
        // The processor clears IF on entry; IRET restores it.
        c.interruptFlag = false;
        Registers regs;
        runVector(getVector(uint8_t(vector)), regs);
        c.interruptFlag = true;
        c.deliveredSinceIdle = true;
    }
    c.delivering = false;
}

bool runVector(uint32_t vector, Registers& regs) {
    Core& c = core();
    if ((vector >> 16) != nativeHandlerSegment) return false;
    uint32_t index = vector & 0xFFFF;
    if (index >= c.nativeHandlers.size()) return false;
    c.nativeHandlers[index](regs);
    return true;
}

uint16_t nearHeapTop() { return core().nearHeapTop; }

void addExitStep(ExitStep step) { core().exitSteps.push_back(step); }

void exitStepFailed() { core().exitStepFailed = true; }

bool anExitStepFailed() { return core().exitStepFailed; }

bool runExitSteps() {
    Core& c = core();
    if (c.exitStepsRun) return false;
    c.exitStepsRun = true;
    for (auto it = c.exitSteps.rbegin(); it != c.exitSteps.rend(); ++it) (*it)();
    return true;
}

void resetCore() {
    Core& c = core();
    // A new process's memory and port table are zero already; clearing them
    // would only fault in megabytes of pages at every start.
    if (!c.pristine) {
        std::memset(physicalMemory, 0, sizeof physicalMemory);
        for (auto& p : portSlots) p = PortSlot{};
    }
    c.pristine = false;
    c.portWatch = nullptr;
    c.now = 0;
    c.interruptFlag = true;
    c.delivering = false;
    c.pendingInterrupt = nullptr;
    c.events.clear();
    c.nextEventAt = never;
    c.nativeHandlers.clear();
    c.nearHeapTop = nearHeapStart;
    c.exitSteps.clear();
    c.exitStepsRun = false;
    c.exitStepFailed = false;
    c.lastLook = noLook;
}

}  // namespace pc

// ---- the program-facing calls of the core

using namespace pc;

namespace {

// A look at memory. Looking again at the same place, with nothing done in
// between, is waiting for it to change: nothing the program can see changes
// before the next event, so the clock goes straight there.
void look(uint32_t address) {
    Core& c = core();
    const bool waiting = address == c.lastLook && c.nextEventAt != never && c.nextEventAt > c.now;
    stepClock(c, waiting ? std::max(c.nextEventAt - c.now, costMemoryAccess) : costMemoryAccess);
    c.lastLook = address;
}

void act() { core().lastLook = noLook; }

}  // namespace

uint8_t portIn(uint16_t port) {
    act();
    stepClock(core(), costPortAccess);
    const auto& slot = portSlots[port];
    const uint8_t value = slot.read ? slot.read(slot.device, port) : 0xFF;
    if (core().portWatch) core().portWatch(port, value, false);
    return value;
}

void portOut(uint16_t port, uint8_t value) {
    act();
    const auto& slot = portSlots[port];
    if (slot.write) slot.write(slot.device, port, value);
    if (core().portWatch) core().portWatch(port, value, true);
    stepClock(core(), costPortAccess);
    // A write may unmask, acknowledge or raise an interrupt.
    deliverInterrupts();
}

uint8_t peekByte(uint16_t segment, uint16_t offset) {
    look(linear(segment, offset));
    return physicalMemory[linear(segment, offset)];
}

uint16_t peekWord(uint16_t segment, uint16_t offset) {
    uint32_t a = linear(segment, offset);
    look(a);
    return uint16_t(physicalMemory[a] | (physicalMemory[a + 1] << 8));
}

void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    act();
    physicalMemory[linear(segment, offset)] = value;
    stepClock(core(), costMemoryAccess);
}

void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    act();
    uint32_t a = linear(segment, offset);
    physicalMemory[a] = uint8_t(value);
    physicalMemory[a + 1] = uint8_t(value >> 8);
    stepClock(core(), costMemoryAccess);
}

uint8_t* farPointer(uint16_t segment, uint16_t offset) {
    return physicalMemory + linear(segment, offset);
}

void interruptsOff() {
    act();
    core().interruptFlag = false;
}

void interruptsOn() {
    act();
    core().interruptFlag = true;
    deliverInterrupts();
}

uint32_t getVector(uint8_t number) {
    const uint8_t* m = physicalMemory + number * 4u;
    return uint32_t(m[0] | (m[1] << 8)) | (uint32_t(m[2] | (m[3] << 8)) << 16);
}

void setVector(uint8_t number, uint32_t vector) {
    uint8_t* m = physicalMemory + number * 4u;
    m[0] = uint8_t(vector);
    m[1] = uint8_t(vector >> 8);
    m[2] = uint8_t(vector >> 16);
    m[3] = uint8_t(vector >> 24);
}

uint32_t handlerVector(InterruptHandler handler) {
    auto& h = core().nativeHandlers;
    auto it = std::find(h.begin(), h.end(), handler);
    size_t index = size_t(it - h.begin());
    if (it == h.end()) h.push_back(handler);
    return (uint32_t(nativeHandlerSegment) << 16) | uint32_t(index);
}

void callInterrupt(uint8_t number, Registers& regs) {
    act();
    stepClock(core(), costServiceCall);
    uint32_t vector = getVector(number);
    if (!runVector(vector, regs)) {
        std::fprintf(stderr, "PC: INT %02Xh called through vector %04X:%04X, which holds no handler\n",
                     number, unsigned(vector >> 16), unsigned(vector & 0xFFFF));
        pcExit(1);
    }
}

uint16_t dataSegment() { return programDataSegment; }

void* nearAlloc(uint16_t bytes) {
    Core& c = core();
    uint32_t start = (c.nearHeapTop + 1u) & ~1u;  // word aligned, as a C heap would be
    if (bytes == 0 || start + bytes > 0x10000) return nullptr;
    c.nearHeapTop = uint16_t(start + bytes == 0x10000 ? 0xFFFF : start + bytes);
    uint8_t* p = physicalMemory + linear(programDataSegment, uint16_t(start));
    std::memset(p, 0, bytes);
    return p;
}

uint16_t nearOffset(const void* p) {
    auto base = reinterpret_cast<uintptr_t>(physicalMemory + linear(programDataSegment, 0));
    return uint16_t(reinterpret_cast<uintptr_t>(p) - base);
}

namespace {
ExitHandler exitHandler = nullptr;
}

void setExitHandler(ExitHandler handler) { exitHandler = handler; }

void pcExit(int status) {
    if (exitHandler) {
        exitHandler(status);
        std::abort();  // a handler that returned: there is nowhere to go
    }
    // std::exit runs the exit steps through the handler pcStart registers;
    // running them here too is harmless, they run once.
    runExitSteps();
    // A run whose diskette could not be saved did not succeed.
    if (status == 0 && core().exitStepFailed) status = 1;
    std::exit(status);
}
