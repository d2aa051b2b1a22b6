#include "fdc.h"

#include <algorithm>
#include <array>
#include <vector>

#include "dma.h"
#include "drive.h"
#include "image.h"
#include "imd.h"
#include "machine.h"
#include "pc_hardware.h"
#include "pic.h"

namespace pc {

namespace {

using namespace hw::fdc;

constexpr unsigned recalibrateStepLimit = 77;
constexpr uint64_t ms = 1000000;
constexpr uint64_t headSettle = 15 * ms;
constexpr uint64_t resultDelay = 20000;  // a command's own work, 20 µs

enum class Phase : uint8_t { command, execution, result };

struct FloppyController;
using CommandRun = void (*)(FloppyController&);

// One line per command: the opcode's low five bits, the MT/MF/SK flags it
// takes, the bytes of its command phase (opcode included), whether it has an
// execution phase that holds the controller busy, and its result length.
struct CommandInfo {
    const char* name;
    uint8_t opcode;
    uint8_t flags;
    uint8_t commandBytes;
    bool executionPhase;
    uint8_t resultBytes;
    CommandRun run;
};

// What a data command leaves for its result phase, held until its time has
// come so the processor sees the interrupt only then.
struct Outcome {
    uint8_t st0 = 0, st1 = 0, st2 = 0;
    uint8_t c = 0, h = 0, r = 0, n = 0;
};

// The controller's view of one drive unit. A unit is the context of its own
// seek-end event, so it knows its controller and number.
struct Unit {
    FloppyController* controller = nullptr;
    uint8_t number = 0;
    uint8_t presentCylinder = 0;
    int16_t pendingStatus = -1;  // ST0 waiting for SENSE INTERRUPT STATUS, -1 none
    int seekEvent = 0;           // while a seek runs: its end event, and the unit's drive-busy bit
    uint8_t seekEndStatus = 0;   // ST0 the running seek ends with
};

struct FloppyController {
    uint8_t adapter = 0;
    uint16_t base = 0;
    uint8_t dor = 0;
    bool inReset = false;
    Phase phase = Phase::command;
    const CommandInfo* command = nullptr;
    std::array<uint8_t, 9> bytes{};  // command phase bytes received
    uint8_t received = 0;
    std::array<uint8_t, 7> result{};
    uint8_t resultLength = 0, resultRead = 0;
    bool interrupt = false;  // the controller's INT output
    std::array<Unit, 4> units{};
    int executionEvent = 0;
    Outcome outcome;
    uint8_t stepRate = 0, headUnload = 0, headLoad = 0;
    bool nonDma = false;
    unsigned rateKbps = 250;
};

std::array<FloppyController, 2> controllers;
bool irq6Level = false;

void readData(FloppyController& f);
void writeData(FloppyController& f);
void formatTrack(FloppyController& f);
void readId(FloppyController& f);
void recalibrate(FloppyController& f);
void senseInterruptStatus(FloppyController& f);
void specify(FloppyController& f);
void seek(FloppyController& f);

constexpr CommandInfo commandTable[] = {
    {"READ DATA", cmdReadData, flagMT | flagMF | flagSK, readWriteCommandBytes, true, transferResultBytes,
     readData},
    {"WRITE DATA", cmdWriteData, flagMT | flagMF, readWriteCommandBytes, true, transferResultBytes, writeData},
    {"FORMAT TRACK", cmdFormatTrack, flagMF, formatCommandBytes, true, transferResultBytes, formatTrack},
    {"READ ID", cmdReadId, flagMF, readIdCommandBytes, true, transferResultBytes, readId},
    {"RECALIBRATE", cmdRecalibrate, 0, recalibrateCommandBytes, false, 0, recalibrate},
    {"SENSE INTERRUPT STATUS", cmdSenseInterrupt, 0, senseInterruptCommandBytes, false,
     senseInterruptResultBytes, senseInterruptStatus},
    {"SPECIFY", cmdSpecify, 0, specifyCommandBytes, false, 0, specify},
    {"SEEK", cmdSeek, 0, seekCommandBytes, false, 0, seek},
};

const CommandInfo* lookUpCommand(uint8_t opcode) {
    for (const CommandInfo& c : commandTable)
        if ((opcode & opcodeMask) == c.opcode && (opcode & ~opcodeMask & ~c.flags) == 0) return &c;
    return nullptr;
}

// IRQ 6 is the OR of the gated INT outputs; the 8259 takes its rising edge.
void updateIrq6() {
    bool level = false;
    for (const FloppyController& f : controllers)
        if (f.interrupt && (f.dor & dorGate)) level = true;
    if (level && !irq6Level) picRequest(hw::pic::diskIrq);
    irq6Level = level;
}

void setInterrupt(FloppyController& f, bool on) {
    f.interrupt = on;
    updateIrq6();
}

uint8_t unitOf(const FloppyController& f) { return f.bytes[1] & st0UnitMask; }
uint8_t headOf(const FloppyController& f) { return (f.bytes[1] & st0Head) ? 1 : 0; }
Drive& unitDrive(FloppyController& f) { return drive(f.adapter, unitOf(f)); }

void enterResultPhase(FloppyController& f, std::initializer_list<uint8_t> bytes, bool raiseInterrupt) {
    std::copy(bytes.begin(), bytes.end(), f.result.begin());
    f.resultLength = uint8_t(bytes.size());
    f.resultRead = 0;
    f.phase = Phase::result;
    if (raiseInterrupt) setInterrupt(f, true);
}

void backToIdle(FloppyController& f) {
    f.phase = Phase::command;
    f.command = nullptr;
    f.received = 0;
}

// ---- timing

uint64_t rotationTime(const Drive& d) { return 60000 * ms / rotationRpm(d.type); }

// Step rate time: 16 - SRT milliseconds at 500 kbit/s, longer in proportion
// at lower rates.
uint64_t stepTime(const FloppyController& f) {
    return (16 - f.stepRate) * ms * 500 / std::max(f.rateKbps, 250u);
}

// ---- execution of the data commands

void completeExecution(void* context) {
    auto& f = *static_cast<FloppyController*>(context);
    f.executionEvent = 0;
    const Outcome& o = f.outcome;
    enterResultPhase(f, {o.st0, o.st1, o.st2, o.c, o.h, o.r, o.n}, true);
}

void finishAfter(FloppyController& f, const Outcome& o, uint64_t duration) {
    f.outcome = o;
    f.executionEvent = scheduleEvent(now() + std::max(duration, resultDelay), completeExecution, &f);
}

// The drive cannot deliver index pulses or data: the command waits forever.
bool driveCannotRespond(FloppyController& f) {
    Drive& d = unitDrive(f);
    return !d.installed || !d.diskette || !d.motorOn;
}

bool dmaGranted(const FloppyController& f) { return (f.dor & dorGate) && !f.nonDma && dmaChannelReady(); }

// The track under the head if the controller can read its IDs at all.
Track* readableTrack(FloppyController& f, uint8_t side, bool mfm) {
    Drive& d = unitDrive(f);
    Track* t = trackUnderHead(d, side);
    if (!t) return nullptr;
    if ((trackRecording(*t) == Recording::MFM) != mfm) return nullptr;
    if (rateFor(d.type, trackRateClass(*t)) != f.rateKbps) return nullptr;
    for (const Sector& s : t->sectors)
        if (!s.unavailable) return t;
    return nullptr;
}

Sector* findSector(Track& t, uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
    for (Sector& s : t.sectors)
        if (!s.unavailable && s.c == c && s.h == h && s.r == r && s.n == n) return &s;
    return nullptr;
}

// READ DATA and WRITE DATA: sector R to EOT, or until terminal count. A run
// takes one sector time to find its first sector (the interleave a driver
// would choose) and one per sector moved; a missing ID two revolutions.
void transferSectors(FloppyController& f, bool writing) {
    if (driveCannotRespond(f)) return;
    Drive& d = unitDrive(f);
    uint8_t op = f.bytes[0];
    bool mt = op & flagMT, mfm = op & flagMF, skip = !writing && (op & flagSK);
    uint8_t unit = unitOf(f), side = headOf(f);
    Outcome o;
    o.c = f.bytes[2], o.h = f.bytes[3], o.r = f.bytes[4], o.n = f.bytes[5];
    uint8_t eot = f.bytes[6], dtl = f.bytes[8];
    auto st0 = [&](uint8_t bits) { return uint8_t(bits | headUnit(side, unit)); };
    uint64_t rotation = rotationTime(d);

    if (writing && d.diskette->writeProtected) {
        noteWriteRefused(*d.diskette);
        o.st0 = st0(st0Abnormal), o.st1 = st1NotWritable;
        finishAfter(f, o, resultDelay);
        return;
    }
    unsigned done = 0;
    uint64_t sectorTime = rotation / 9;
    for (;;) {
        Track* t = readableTrack(f, side, mfm);
        if (!t) {
            o.st0 = st0(st0Abnormal), o.st1 = st1MissingAddressMark;
            finishAfter(f, o, done * sectorTime + 2 * rotation);
            return;
        }
        sectorTime = rotation / t->sectors.size();
        Sector* s = findSector(*t, o.c, o.h, o.r, o.n);
        if (!s) {
            o.st0 = st0(st0Abnormal), o.st1 = st1NoData;
            for (const Sector& other : t->sectors)
                if (!other.unavailable && other.c != o.c)
                    o.st2 |= other.c == 0xFF ? st2BadCylinder : st2WrongCylinder;
            finishAfter(f, o, done * sectorTime + 2 * rotation);
            return;
        }
        size_t length = o.n == 0 ? std::min<size_t>(dtl, s->size) : s->size;
        bool endAfterThis = false, terminalCount = false;
        if (!writing && s->deleted && skip) {
            // skipped without transfer
        } else {
            size_t moved = 0;
            if (writing) {
                // What the DMA does not bring before its terminal count,
                // and the rest of a field longer than the data length
                // (N = 0), is written as zeros.
                std::vector<uint8_t> incoming(s->size);
                if (dmaGranted(f)) moved = dmaReadMemory({incoming.data(), length}, &terminalCount);
                if (moved == length || terminalCount) {
                    storeSectorData(*s, incoming);
                    t->refillable = false;
                    s->deleted = s->dataError = false;
                    s->record = recordKind(*s);
                    d.diskette->changed = true;
                }
            } else if (dmaGranted(f)) {
                SectorScratch scratch;
                moved = dmaWriteMemory(sectorData(*s, scratch).first(length), &terminalCount);
            }
            ++done;
            // A terminal count inside the sector ends the transfer, not the
            // sector: its field is still read through, CRC and all.
            if (moved < length && !terminalCount) {
                o.st0 = st0(st0Abnormal), o.st1 = st1Overrun;
                finishAfter(f, o, (done + 1) * sectorTime);
                return;
            }
            if (!writing && s->dataError) {
                o.st0 = st0(st0Abnormal), o.st1 = st1DataError, o.st2 = st2DataErrorInData;
                finishAfter(f, o, (done + 1) * sectorTime);
                return;
            }
            if (!writing && s->deleted) {
                o.st2 = st2ControlMark;
                endAfterThis = true;
            }
        }
        // The ID of the next sector, as the result phase reports it.
        bool lastOnSide = o.r == eot;
        if (lastOnSide) {
            o.r = 1;
            if (mt && side == 0) {
                side = 1;
                o.h ^= 1;
            } else {
                ++o.c;
                if (mt) o.h ^= 1;
                if (!terminalCount && !endAfterThis) {
                    o.st0 = st0(st0Abnormal), o.st1 = st1EndOfCylinder;
                    finishAfter(f, o, (done + 1) * sectorTime);
                    return;
                }
                endAfterThis = true;
            }
        } else {
            ++o.r;
        }
        if (terminalCount || endAfterThis) {
            o.st0 = st0(0);
            finishAfter(f, o, (done + 1) * sectorTime);
            return;
        }
    }
}

void readData(FloppyController& f) { transferSectors(f, false); }
void writeData(FloppyController& f) { transferSectors(f, true); }

// FORMAT TRACK: lays a new track of SC sectors whose IDs come by DMA, each
// filled with D, at the data rate and mode now set.
void formatTrack(FloppyController& f) {
    if (driveCannotRespond(f)) return;
    Drive& d = unitDrive(f);
    uint8_t unit = unitOf(f), side = headOf(f);
    bool mfm = f.bytes[0] & flagMF;
    uint8_t n = f.bytes[2], count = f.bytes[3], filler = f.bytes[5];
    Outcome o;
    auto st0 = [&](uint8_t bits) { return uint8_t(bits | headUnit(side, unit)); };
    uint64_t rotation = rotationTime(d);
    if (d.diskette->writeProtected) {
        noteWriteRefused(*d.diskette);
        o.st0 = st0(st0Abnormal), o.st1 = st1NotWritable;
        finishAfter(f, o, resultDelay);
        return;
    }
    std::vector<uint8_t> ids(4u * count);
    bool terminalCount = false;
    size_t moved = dmaGranted(f) ? dmaReadMemory(ids, &terminalCount) : 0;
    if (moved < ids.size()) {
        o.st0 = st0(st0Abnormal), o.st1 = st1Overrun;
        finishAfter(f, o, rotation);
        return;
    }
    Diskette& disk = *d.diskette;
    // A diskette with nothing on it yet takes the track pitch of the drive
    // that formats it.
    if (disk.tracks.empty()) disk.tpi48 = !fineTrackPitch(d.type);
    Track t;
    // Between two tracks of a 48 tpi diskette the wide new track covers the
    // one inside it.
    int cylinder = cylinderUnderHead(d);
    t.cylinder = uint8_t(cylinder < 0 ? d.position / 2 : cylinder);
    t.head = side;
    t.mode = imdMode(mfm ? Recording::MFM : Recording::FM, f.rateKbps);
    t.sizeCode = std::min<uint8_t>(n, 6);
    // An image track has one sector size, so every ID gets the command's N,
    // and no track holds more sectors than an image may.
    for (unsigned i = 0; i < std::min<unsigned>(count, imdMaxSectorsPerTrack); ++i) {
        Sector s;
        s.c = ids[4 * i], s.h = ids[4 * i + 1], s.r = ids[4 * i + 2], s.n = t.sizeCode;
        s.size = uint16_t(128u << t.sizeCode);
        s.fill = filler;
        s.record = recordKind(s);
        if (s.c != t.cylinder) t.cylinderMap = true;
        if (s.h != t.head) t.headMap = true;
        t.sectors.push_back(std::move(s));
        o.c = ids[4 * i], o.h = ids[4 * i + 1], o.r = ids[4 * i + 2], o.n = ids[4 * i + 3];
    }
    if (Track* old = findTrack(disk, t.cylinder, t.head)) {
        *old = std::move(t);
    } else {
        auto at = std::find_if(disk.tracks.begin(), disk.tracks.end(), [&](const Track& x) {
            return x.cylinder > t.cylinder || (x.cylinder == t.cylinder && x.head > t.head);
        });
        disk.tracks.insert(at, std::move(t));
    }
    disk.changed = true;
    o.st0 = st0(0);
    finishAfter(f, o, rotation + rotation / 2);
}

// READ ID: the first ID field to pass the head after the command, read at
// the data rate and mode now set. The sectors lie evenly spaced around the
// track in their order, sector 0 just after the index, so IDs asked for one
// after another come in the order they pass. A track that does not read
// here shows no ID within two revolutions.
void readId(FloppyController& f) {
    if (driveCannotRespond(f)) return;
    Drive& d = unitDrive(f);
    uint8_t unit = unitOf(f), side = headOf(f);
    Outcome o;
    o.st0 = headUnit(side, unit);
    uint64_t rotation = rotationTime(d);
    Track* t = readableTrack(f, side, f.bytes[0] & flagMF);
    if (!t) {
        o.st0 |= st0Abnormal, o.st1 = st1MissingAddressMark;
        finishAfter(f, o, 2 * rotation);
        return;
    }
    const size_t count = t->sectors.size();
    const uint64_t spacing = rotation / count, angle = now() % rotation;
    // The ID fields that start after this moment, the next revolution's
    // first ones counted from the index again.
    size_t next = size_t((angle + spacing - 1) / spacing);
    uint64_t wait = next * spacing - angle;
    if (next >= count) next = 0, wait = rotation - angle;
    for (size_t k = 0; k < count; ++k) {
        size_t i = (next + k) % count;
        const Sector& s = t->sectors[i];
        if (!s.unavailable) {
            o.c = s.c, o.h = s.h, o.r = s.r, o.n = s.n;
            // Done once the ID field has passed: a small part of a sector.
            finishAfter(f, o, wait + k * spacing + spacing / 16);
            return;
        }
    }
}

// ---- seeks

void completeSeek(void* context) {
    auto& u = *static_cast<Unit*>(context);
    u.seekEvent = 0;
    u.pendingStatus = u.seekEndStatus;
    setInterrupt(*u.controller, true);
}

// Statuses a reset left behind are dropped by the next command that moves
// a head, so SENSE INTERRUPT STATUS reports that command's end.
void dropReadyChanges(FloppyController& f) {
    for (Unit& u : f.units)
        if (u.pendingStatus >= 0 && (u.pendingStatus & st0InterruptCode) == st0ReadyChange) u.pendingStatus = -1;
}

void startSeek(FloppyController& f, uint8_t unit, uint8_t head, int steps, uint8_t st0, uint8_t newPcn) {
    dropReadyChanges(f);
    Drive& d = drive(f.adapter, unit);
    if (d.installed) stepHead(d, steps);
    Unit& u = f.units[unit];
    u.presentCylinder = newPcn;
    if (u.seekEvent) cancelEvent(u.seekEvent);
    u.seekEndStatus = uint8_t(st0 | headUnit(head, unit));
    uint64_t duration = uint64_t(std::abs(steps)) * stepTime(f) + headSettle;
    u.seekEvent = scheduleEvent(now() + duration, completeSeek, &u);
    backToIdle(f);
}

void seek(FloppyController& f) {
    uint8_t unit = unitOf(f), target = f.bytes[2];
    startSeek(f, unit, headOf(f), int(target) - int(f.units[unit].presentCylinder), st0SeekEnd, target);
}

// Steps out until the drive signals track 0, at most 77 times; a drive that
// never gets there (or is not there) ends in an equipment check.
void recalibrate(FloppyController& f) {
    uint8_t unit = unitOf(f);
    Drive& d = drive(f.adapter, unit);
    bool reaches = d.installed && d.position <= recalibrateStepLimit;
    int steps = reaches ? d.position : int(recalibrateStepLimit);
    uint8_t st0 = reaches ? st0SeekEnd : uint8_t(st0SeekEnd | st0Abnormal | st0EquipmentCheck);
    startSeek(f, unit, 0, -steps, st0, 0);
}

void senseInterruptStatus(FloppyController& f) {
    setInterrupt(f, false);
    for (Unit& u : f.units) {
        if (u.pendingStatus < 0) continue;
        uint8_t st0 = uint8_t(u.pendingStatus);
        u.pendingStatus = -1;
        enterResultPhase(f, {st0, u.presentCylinder}, false);
        return;
    }
    enterResultPhase(f, {st0Invalid}, false);
}

// SPECIFY's two bytes, from the command or from the BIOS's own reset.
void takeSpecification(FloppyController& f, uint8_t stepRateHeadUnload, uint8_t headLoadNonDma) {
    f.stepRate = specifyStepRate(stepRateHeadUnload);
    f.headUnload = specifyHeadUnload(stepRateHeadUnload);
    f.headLoad = specifyHeadLoad(headLoadNonDma);
    f.nonDma = specifyNonDma(headLoadNonDma);
}

void specify(FloppyController& f) {
    takeSpecification(f, f.bytes[1], f.bytes[2]);
    backToIdle(f);
}

// ---- reset and registers

void enterReset(FloppyController& f) {
    f.inReset = true;
    if (f.executionEvent) cancelEvent(f.executionEvent);
    f.executionEvent = 0;
    for (Unit& u : f.units) {
        if (u.seekEvent) cancelEvent(u.seekEvent);
        u.seekEvent = 0;
        u.pendingStatus = -1;
    }
    backToIdle(f);
    setInterrupt(f, false);
}

// Leaving reset the controller polls the four drives and reports a ready
// change for each.
void leaveReset(FloppyController& f) {
    f.inReset = false;
    for (Unit& u : f.units) u.pendingStatus = st0ReadyChange | u.number;
    setInterrupt(f, true);
}

void writeDor(FloppyController& f, uint8_t value) {
    f.dor = value;
    for (uint8_t u = 0; u < 4; ++u) drive(f.adapter, u).motorOn = value & dorMotor(u);
    if (!(value & dorNotReset)) {
        if (!f.inReset) enterReset(f);
    } else if (f.inReset) {
        leaveReset(f);
    }
    updateIrq6();
}

uint8_t drivesSeeking(const FloppyController& f) {
    uint8_t bits = 0;
    for (const Unit& u : f.units)
        if (u.seekEvent) bits |= uint8_t(1u << u.number);
    return bits;
}

uint8_t mainStatus(const FloppyController& f) {
    if (f.inReset) return 0;
    uint8_t seeking = drivesSeeking(f);
    switch (f.phase) {
    case Phase::command: return uint8_t(msrRqm | (f.received ? msrBusy : 0) | seeking);
    case Phase::execution: return uint8_t(msrBusy | (f.nonDma ? msrNdm : 0) | seeking);
    case Phase::result: return uint8_t(msrRqm | msrDio | msrBusy | seeking);
    }
    return 0;
}

void dataRegisterWrite(FloppyController& f, uint8_t value) {
    if (f.inReset || f.phase != Phase::command) return;
    if (f.received == 0) {
        f.command = lookUpCommand(value);
        if (!f.command) {
            enterResultPhase(f, {st0Invalid}, false);
            return;
        }
    }
    f.bytes[f.received++] = value;
    if (f.received < f.command->commandBytes) return;
    if (f.command->executionPhase) f.phase = Phase::execution;
    f.command->run(f);
}

uint8_t dataRegisterRead(FloppyController& f) {
    if (f.inReset || f.phase != Phase::result) return 0xFF;
    if (f.resultRead == 0 && f.interrupt) setInterrupt(f, false);
    uint8_t value = f.result[f.resultRead++];
    if (f.resultRead >= f.resultLength) backToIdle(f);
    return value;
}

void setRateFromConfiguration(FloppyController& f, uint8_t value) {
    static constexpr unsigned rates[4] = {500, 300, 250, 1000};  // by rate code
    f.rateKbps = rates[value & ccrRateMask];
}

void setRateFromAuxiliary(FloppyController& f, uint8_t value) {
    f.rateKbps = (value & auxRate500) ? 500 : (value & auxRate300) ? 300 : 250;
}

uint8_t portRead(void* device, uint16_t port) {
    auto& f = *static_cast<FloppyController*>(device);
    switch (port - f.base) {
    case dor: return f.dor;
    case msr: return mainStatus(f);
    case data: return dataRegisterRead(f);
    case dir: return 0;  // disk change line not modelled
    default: return 0xFF;
    }
}

void portWrite(void* device, uint16_t port, uint8_t value) {
    auto& f = *static_cast<FloppyController*>(device);
    switch (port - f.base) {
    case dor: writeDor(f, value); break;
    case data: dataRegisterWrite(f, value); break;
    case ccr: setRateFromConfiguration(f, value); break;
    case auxRate: setRateFromAuxiliary(f, value); break;
    default: break;
    }
}

}  // namespace

void fdcPowerOn(MachineModel model) {
    irq6Level = false;
    for (uint8_t a = 0; a < 2; ++a) {
        FloppyController& f = controllers[a];
        f = FloppyController{};
        f.adapter = a;
        f.base = baseOf(a);
        for (uint8_t u = 0; u < 4; ++u) f.units[u].controller = &f, f.units[u].number = u;
        // As POST leaves them: primary enabled and gated, secondary enabled.
        f.dor = a == 0 ? dorNotReset | dorGate : dorNotReset;
        mapPorts(f.base + dor, f.base + dor, &f, portRead, portWrite);
        mapPorts(f.base + msr, f.base + data, &f, portRead, portWrite);
        if (model == MachineModel::AT) mapPorts(f.base + ccr, f.base + ccr, &f, portRead, portWrite);
        mapPorts(f.base + auxRate, f.base + auxRate, &f, portRead, portWrite);
    }
}

void fdcWriteDor(uint8_t adapter, uint8_t value) { writeDor(controllers[adapter & 1], value); }
uint8_t fdcDor(uint8_t adapter) { return controllers[adapter & 1].dor; }

void fdcClearInterruptStatus(uint8_t adapter) {
    FloppyController& f = controllers[adapter & 1];
    for (Unit& u : f.units) u.pendingStatus = -1;
    setInterrupt(f, false);
}

void fdcSpecify(uint8_t adapter, uint8_t stepRateHeadUnload, uint8_t headLoadNonDma) {
    takeSpecification(controllers[adapter & 1], stepRateHeadUnload, headLoadNonDma);
}

unsigned fdcDataRate(uint8_t adapter) { return controllers[adapter & 1].rateKbps; }
uint8_t fdcPresentCylinder(uint8_t adapter, uint8_t unit) {
    return controllers[adapter & 1].units[unit & 3].presentCylinder;
}

}  // namespace pc
