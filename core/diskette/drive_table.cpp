// The installed drive table: the marker and 33 configuration bytes in the
// program's initialised data, the unconfigured test, the lookup of a drive
// letter, and its selection, which gates DMA and IRQ 6 to the drive's adapter.
#include "diskette/diskette.h"

#include "pc.h"
#include "pc_hardware.h"

// The installer finds this object by a byte search of the program file and
// overwrites the 33 bytes behind the marker. volatile: the compiler must read
// the patched bytes at run time, never fold the 0xFF bytes it was built with.
[[gnu::used]] volatile uint8_t installObject[installObjectSize] = {
    'K', 'O', 'R', 'V', '$', 'I', 'N', 'S', 'T', 'A', 'L', 'L', 0,
    0xFF,                                            // machineClass
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // drives 0, 1
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // drives 2, 3
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // drives 4, 5
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // drives 6, 7
};

namespace {

DriveTable tableCopy;

using hw::fdc::primaryBase, hw::fdc::secondaryBase, hw::fdc::dor, hw::fdc::dorGate;

}  // namespace

const DriveTable& installedDriveTable() {
    auto* bytes = reinterpret_cast<uint8_t*>(&tableCopy);
    for (int i = 0; i < int(sizeof(DriveTable)); ++i) bytes[i] = installObject[installMarkerLength + i];
    return tableCopy;
}

bool programUnconfigured() {
    return installObject[installMarkerLength + offsetof(DriveTable, drives)] == emptySlot;
}

void setInstalledDriveTable(const DriveTable& table) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&table);
    for (int i = 0; i < int(sizeof(DriveTable)); ++i) installObject[installMarkerLength + i] = bytes[i];
}

const DriveEntry* findDrive(char letter) {
    const DriveTable& table = installedDriveTable();
    const uint8_t wanted = uint8_t(letter) & 0xDF;
    for (const DriveEntry& e : table.drives) {
        if (e.letter != emptySlot && e.letter == wanted) return &e;
    }
    return nullptr;
}

const DriveEntry* selectDrive(char letter) {
    calibratePolling();
    const DriveEntry* entry = findDrive(letter);
    if (!entry) return nullptr;

    controllerBase = primaryBase;
    if (entry->adapter != 0) {
        // Both adapters share IRQ 6 and DMA channel 2; only one may be gated
        // onto them at a time.
        controllerBase = secondaryBase;
        dorPrimary &= uint8_t(~dorGate);
        portOut(primaryBase + dor, dorPrimary);
        dorSecondary |= dorGate;
        portOut(secondaryBase + dor, dorSecondary);
    }
    currentEntry = entry;
    return entry;
}

void releaseAdapter() {
    if (controllerBase != secondaryBase) return;
    dorSecondary &= uint8_t(~dorGate);
    portOut(secondaryBase + dor, dorSecondary);
    dorPrimary |= dorGate;
    portOut(primaryBase + dor, dorPrimary);
}
