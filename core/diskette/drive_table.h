// The installed drive table's layout: a program carries its marker and the
// table bytes behind it; the installer finds the marker by a byte search of
// the program file and writes the table. The diskette layer, kvpatch and the
// tests share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Drive types as the table records them.
enum class DriveCode : uint8_t { none = 0, k360 = 1, k1200 = 2, k720 = 3, k1440 = 4, k8inch = 5 };

struct DriveEntry {
    uint8_t letter;       // 'A'..'Z', emptySlot
    uint8_t unit;         // 0..3
    uint8_t adapter;      // 0 primary, nonzero secondary
    DriveCode driveType;  // none when none was recorded
};

struct DriveTable {
    uint8_t machineClass;  // 0 XT, nonzero AT
    DriveEntry drives[8];
};

// Every byte of an unconfigured table; a letter of an unused entry.
constexpr uint8_t emptySlot = 0xFF;

constexpr int installMarkerLength = 13;  // 12 characters and a NUL
constexpr int driveTableSize = 33;
constexpr int installObjectSize = installMarkerLength + driveTableSize;
static_assert(sizeof(DriveEntry) == 4 && sizeof(DriveTable) == driveTableSize);
static_assert(offsetof(DriveTable, drives) == 1 && offsetof(DriveEntry, driveType) == 3);

// The marker, put together at run time so that a program carries it once,
// in its table object, and a tool that looks for it carries it not at all.
inline std::string installMarkerText() {
    static volatile char dollar = '$';
    std::string text = "KORV";
    text += dollar;
    text += "INSTALL";
    return text;
}
