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

// Loads an image file into an installed drive. A read-only image (no write
// permission bit, or in a folder that cannot take a new file), or one the
// caller asks to be read-only, is a write-protected diskette. An image that
// another drive holds writable is refused unless one of the two is
// write-protected. On failure
// returns false with a message naming the file (and the byte offset for a
// damaged image).
bool insertDiskette(uint8_t adapter, uint8_t unit, const std::string& path, bool readOnly,
                    std::string* error);
// The same for an image of any kind, with the options of KVPC_DISK_<L>.
struct ImageOptions;
bool insertImage(uint8_t adapter, uint8_t unit, const std::string& path, const ImageOptions& options,
                 std::string* error);

// Puts a blank, unformatted diskette into an installed drive; it is saved to
// path as a new image once something was written to it, of the kind
// newImageKind gives. Refused (false, with a message) when path exists, its
// folder cannot take it, or that kind cannot be saved.
bool insertBlankDiskette(uint8_t adapter, uint8_t unit, const std::string& path, const ImageOptions& options,
                         std::string* error);

// Whether the host file at path is the image of a diskette in a drive, by
// device and inode, so that other names and links of it count too. Only a
// diskette's own save may write such a file.
bool isLoadedImage(const std::string& path);

// Writes every diskette that was changed back to its image file, atomically.
// Returns false (with a message on standard error) if a save failed.
bool saveChangedDiskettes();

// The BIOS's own sector read (INT 13h AH=02h) on a drive: 512-byte MFM
// sectors at any rate the drive reads, no controller programming; on the
// primary adapter it switches the motor on for the BIOS's 2 s. Returns the
// BIOS status (0 success, 4 not found, 0x10 CRC error, 0x80 no diskette).
uint8_t biosReadSector(uint8_t adapter, uint8_t unit, uint8_t cylinder, uint8_t head,
                       uint8_t sector, uint8_t* buffer);

// The BIOS's diskette reset (INT 13h AH=00h): a reset pulse on the primary
// adapter with its interrupt taken, SPECIFY from the INT 1Eh table, the
// recalibrate status cleared. Returns the BIOS status (0).
uint8_t biosDisketteReset();

// Takes the diskette out of a drive (changes are not saved).
void ejectDiskette(uint8_t adapter, uint8_t unit);

// ---- inside the hardware half
void timerPowerOn();
void cmosPowerOn();
// The CMOS drive type of a primary unit: 0 none (or 8-inch), 1 360K, 2 1.2M,
// 3 720K, 4 1.44M.
uint8_t cmosDriveCode(uint8_t unit);

}  // namespace pc
