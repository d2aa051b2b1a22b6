// KVSETUP, the installer: its screen layer, the machine and drive
// configuration, and the copying and patching of the suite's files.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "pc.h"

namespace kvsetup {

// ---------------------------------------------------------------------------
// Screen and keyboard

enum : uint8_t {
    attrNormal = 7,
    attrLightGreen = 10,
    attrLightCyan = 11,
    attrYellow = 14,
    attrWhite = 15,
    attrCursorBlock = 0x87,
};

// One word of a message's argument list. A text is one argument as its
// pointer would be; %D takes two words, low then high.
struct MessageArg {
    uint16_t word = 0;
    const char* text = nullptr;
    constexpr MessageArg(int value) : word(uint16_t(value)) {}
    constexpr MessageArg(unsigned value) : word(uint16_t(value)) {}
    constexpr MessageArg(const char* t) : text(t) {}
};
using MessageArgs = std::span<const MessageArg>;

void clearScreen();
void setCursor(int row, int column);
void putCell(uint8_t ch, uint8_t attr = attrNormal);
int printMessageList(const char* format, MessageArgs args);
template <typename... T>
int printMessage(const char* format, T... args) {
    const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
    return printMessageList(format, MessageArgs(list, sizeof...(T)));
}
void showScreenList(int screen, MessageArgs args);
template <typename... T>
void showScreen(int screen, T... args) {
    const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
    showScreenList(screen, MessageArgs(list, sizeof...(T)));
}
int readKey();
void flushKeys();
int askYesNo();
int readLine(char* buffer, int capacity, bool cursorFlag);
void waitTicks(uint16_t count);
void showTitle();
void soundBell();  // BEL on standard output

// The installer's screens, by number.
enum Screen : int {
    screenIntroduction = 0,
    screenSource = 1,
    screenDestination = 2,
    screenSwap = 3,
    screenFinal = 4,
    screenMachineClass = 5,
    screenDetectionChoice = 6,
};

// ---------------------------------------------------------------------------
// Machine and drive configuration

constexpr uint8_t emptySlot = 0xFF;

struct DriveEntry {
    uint8_t letter;  // 'A'..'Z', emptySlot when the slot is empty
    uint8_t unit;    // 0..3
    uint8_t adapter; // 0 primary, 1 secondary
    uint8_t driveType;
};

struct DriveTable {
    uint16_t machineClass = 1;  // 1 AT-class, 0 XT-class
    std::array<DriveEntry, 8> drives{};
};

constexpr int driveTypeCount = 6;
extern const char* const driveTypeNames[driveTypeCount];
extern const char* const driveTypeFormats[driveTypeCount];

bool modelIsAt();
void askMachineClass(DriveTable& table);
void setManualDefaults(DriveTable& table);
void chooseDetection(DriveTable& table);
void detectDrives(DriveTable& table);
void showDriveTable(DriveTable& table);
void editDriveSlot(DriveTable& table);
void editDriveTable(DriveTable& table);

// ---------------------------------------------------------------------------
// Copying and patching

constexpr uint8_t exitDiskFull = 199;
constexpr int installRows = 11;
constexpr int maxSlots = 50;
constexpr int nameFieldSize = 13;
constexpr int scratchSize = 8192;
constexpr int markerLength = 12;

struct InstallRow {
    const char* name;  // a leading '&' marks a copy-only row
};
extern const InstallRow installList[installRows];

struct FileSlot {
    uint8_t* image;    // name field, then the file's bytes; null for a row with no file
    uint32_t length;
    int row;           // the InstallList row it came from
};

struct SlotTable {
    FileSlot slots[maxSlots];
    int count = 0;
};

extern SlotTable slotTable;
extern uint8_t* scratchBuffer;

// The marker text, put together at run time so this program carries no
// copy of it.
const char* installMarker();

void loadFiles(const char* source);
// Patches every slot of a patched row; returns how many lacked room for
// the table or its marker (0 when all were patched).
int patchImages(const DriveTable& table);
void writeImages(const char* destination);
// True when the source text names the destination drive.
bool sourceOnDrive(const char* source, char destinationLetter);
int runInstaller();

}  // namespace kvsetup
