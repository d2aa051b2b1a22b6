// The DOS half of the PC layer as its own files and the set-up see it: the
// drive map (DOS letters to host folders and diskette drives), the name
// resolution of DOS paths, and the far memory arena.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "machine.h"

namespace pc {

constexpr int dosDriveCount = 26;

struct DosDrive {
    bool folder = false;               // backed by a host folder
    std::string hostRoot;              // that folder, without a trailing '/'
    std::vector<std::string> current;  // current directory: host names below the root
    bool diskette = false;             // a diskette drive of the controller
    uint8_t adapter = 0, unit = 0;
};

// Back to the plain start: C: is the host root with the host's current
// directory as its current directory, and C: is the current drive.
void resetDosDrives();
// Maps a letter (0 = A:) to a host folder; its current directory is the
// host's when that lies inside the folder, else its root.
void mapDosFolder(int drive, const std::string& hostFolder);
void mapDosDiskette(int drive, uint8_t adapter, uint8_t unit);
bool dosDriveExists(int drive);
const DosDrive& dosDrive(int drive);
int currentDosDrive();
// Makes drive current; false when it does not exist.
bool setCurrentDosDrive(int drive);

enum class DosDevice : uint8_t { none, nul, con, prn };

// A DOS name resolved to a host path. error is 0 or the DOS error for the
// name (3 path not found: bad drive or missing folder on the way).
struct ResolvedName {
    int error = 0;
    DosDevice device = DosDevice::none;
    int drive = 0;
    std::string hostPath;
    bool exists = false;  // the final component names something on the host
    bool directory = false;
};

// Each existing component is matched without regard to case (an exact
// match wins); a last component that does not exist is kept as given.
ResolvedName resolveDosName(const char* name);

// A host path list (':' between elements) in DOS form: ';' between
// elements, each absolute element as a drive letter and backslashes.
std::string dosPathList(const std::string& hostList);

// DOS directory date and time of a host time (local time, from 1980 on).
void dosDateTime(std::time_t t, uint16_t* date, uint16_t* time);

// A valid 8.3 name, upper-cased into out ("NAME.EXT"); false otherwise.
bool dosShortName(const std::string& hostName, std::string* out);
// Does an upper-case 8.3 name match a DOS pattern (* and ?)?
bool dosNameMatches(const std::string& pattern, const std::string& name);

// The far memory arena: from just above the program's data segment up to
// A000h, given out in paragraphs.
constexpr uint16_t arenaStart = programDataSegment + 0x1000;
constexpr uint16_t arenaEnd = 0xA000;
void resetDosMemory();

// The sector buffer of DOS's own disk driver, in physical memory.
constexpr uint16_t dosSectorBufferSegment = 0x0100;

}  // namespace pc
