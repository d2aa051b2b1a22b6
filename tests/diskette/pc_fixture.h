// A software PC for the diskette tests: the machine with drives and test
// diskettes, the drive table patched in memory the way the installer patches
// the file, and a log of the driver's port accesses.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "diskette/diskette.h"
#include "drive.h"
#include "hardware.h"
#include "imd_fixture.h"
#include "scratch_folder.h"
#include "machine.h"
#include "pc.h"
#include "pc_hardware.h"
#include "services.h"

namespace dtest {

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
};

inline std::vector<PortAccess> portLog;

inline void logPort(uint16_t port, uint8_t value, bool write) { portLog.push_back({port, value, write}); }

// Bytes of a command by its opcode's low five bits.
inline size_t commandLength(uint8_t opcode) {
    using namespace hw::fdc;
    switch (opcode & opcodeMask) {
        case cmdSpecify: return specifyCommandBytes;
        case cmdRecalibrate: return recalibrateCommandBytes;
        case cmdSeek: return seekCommandBytes;
        case cmdSenseInterrupt: return senseInterruptCommandBytes;
        case cmdWriteData: case cmdReadData: return readWriteCommandBytes;
        case cmdFormatTrack: return formatCommandBytes;
        default: return 1;
    }
}

// The commands written to an adapter's data register since the log began.
inline std::vector<std::vector<uint8_t>> commandsSent(uint16_t base = hw::fdc::primaryBase) {
    std::vector<std::vector<uint8_t>> commands;
    size_t want = 0;
    for (const PortAccess& a : portLog) {
        if (!a.write || a.port != base + hw::fdc::data) continue;
        if (want == 0) {
            commands.push_back({});
            want = commandLength(a.value);
        }
        commands.back().push_back(a.value);
        --want;
    }
    return commands;
}

inline std::vector<std::vector<uint8_t>> commandsWithOpcode(uint8_t low5, uint16_t base = hw::fdc::primaryBase) {
    std::vector<std::vector<uint8_t>> found;
    for (auto& c : commandsSent(base))
        if ((c[0] & hw::fdc::opcodeMask) == low5) found.push_back(c);
    return found;
}

inline std::vector<uint8_t> writesTo(uint16_t port) {
    std::vector<uint8_t> values;
    for (const PortAccess& a : portLog)
        if (a.write && a.port == port) values.push_back(a.value);
    return values;
}

inline void clearLog() { portLog.clear(); }

// The drive table as the installer would write it; entries as their four
// bytes: letter, unit, adapter, drive type code.
inline void installTable(uint8_t machineClass, std::initializer_list<std::array<uint8_t, 4>> entries) {
    DriveTable table;
    std::memset(&table, emptySlot, sizeof table);
    table.machineClass = machineClass;
    size_t i = 0;
    for (const auto& e : entries) std::memcpy(&table.drives[i++], e.data(), sizeof(DriveEntry));
    setInstalledDriveTable(table);
}

inline std::string imagePath(const std::string& name) { return kvtest::testFolder() + "/" + name + ".imd"; }

// The machine as the PC layer builds it, with the port log running, and the
// driver's state as a run begins (tests may share a process).
inline void powerOn(pc::MachineModel model = pc::MachineModel::AT) {
    controllerBase = hw::fdc::primaryBase;
    currentEntry = nullptr;
    dorPrimary = hw::fdc::dorGate | hw::fdc::dorNotReset;
    dorSecondary = hw::fdc::dorNotReset;
    secondaryMotors = 0;
    highRateFlag = doubleStepFlag = 0;
    bufferedBlock = 0xFFFF;
    // The format of an earlier test is gone with it.
    currentFormat = nullptr;
    pc::powerOn(model);
    pc::installBiosServices();
    portLog.clear();
    pc::setPortWatch(logPort);
}

inline void insert(uint8_t adapter, uint8_t unit, pc::DriveType type, const imdfix::ImageSpec& spec,
                   const std::string& name, bool readOnly = false) {
    if (!pc::driveInstalled(adapter, unit)) pc::installDrive(adapter, unit, type);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(adapter, unit, imdfix::writeImd(imagePath(name), spec), readOnly, &error))
        << error;
}

// A buffer in the program's data segment, where the DMA reaches.
inline uint8_t* dataBuffer(uint16_t bytes) { return static_cast<uint8_t*>(nearAlloc(bytes)); }

inline std::vector<uint8_t> bytesOf(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// What sectors first.. of a described track hold, one after the other.
inline std::vector<uint8_t> trackData(const imdfix::TrackSpec& t, unsigned first, unsigned count) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i) {
        auto d = imdfix::sectorData(t, t.sectors[first + i]);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

}  // namespace dtest
