// The hardware half of the software PC as the services half and the set-up
// see it: building the machine, its diskette drives and their images.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

enum class MachineModel { AT, XT };

enum class DriveType : uint8_t { k360, k1200, k720, k1440, k8inch };

// Powers the machine on: core reset, BIOS data area, model byte, vectors of
// the BIOS's own hardware handlers, timer, interrupt and DMA controllers,
// both floppy controllers, CMOS (AT only). No drives yet.
void powerOn(MachineModel model);
MachineModel machineModel();

// adapter 0 primary (3F0h), 1 secondary (370h); unit 0..3.
void installDrive(uint8_t adapter, uint8_t unit, DriveType type);
bool driveInstalled(uint8_t adapter, uint8_t unit);
DriveType driveType(uint8_t adapter, uint8_t unit);

// Loads an image file into an installed drive. A read-only image, or one the
// caller asks to be read-only, is a write-protected diskette. On failure
// returns false with a message naming the file (and the byte offset for a
// damaged image).
bool insertDiskette(uint8_t adapter, uint8_t unit, const std::string& path, bool readOnly,
                    std::string* error);

// Writes every diskette that was changed back to its image file, atomically.
// Returns false (with a message on standard error) if a save failed.
bool saveChangedDiskettes();

// The BIOS's own sector read (INT 13h AH=02h) on a drive: 512-byte sectors
// at the drive's usual rate, no controller programming. Returns the BIOS
// status (0 success, 4 not found, 0x80 no diskette).
uint8_t biosReadSector(uint8_t adapter, uint8_t unit, uint8_t cylinder, uint8_t head,
                       uint8_t sector, uint8_t* buffer);

}  // namespace pc
