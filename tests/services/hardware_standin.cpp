// Temporary stand-in for the hardware half until it is published: drives
// and raw diskette files, enough to link and to exercise the services.
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "hardware.h"
#include "machine.h"

namespace pc {
namespace {
MachineModel model = MachineModel::AT;
struct StandInDrive {
    DriveType type;
    std::vector<uint8_t> image;
    bool loaded = false;
};
// Drives are keyed by adapter * 4 + unit, so adapter 1 unit 2 is key 6. powerOn clears the map.
std::map<int, StandInDrive> drives;
}  // namespace

void powerOn(MachineModel m) {
    resetCore();
    model = m;
    drives.clear();
}
MachineModel machineModel() { return model; }
void installDrive(uint8_t adapter, uint8_t unit, DriveType type) { drives[adapter * 4 + unit].type = type; }
bool driveInstalled(uint8_t adapter, uint8_t unit) { return drives.count(adapter * 4 + unit) > 0; }
DriveType driveType(uint8_t adapter, uint8_t unit) { return drives[adapter * 4 + unit].type; }
// The fourth argument is ignored. On failure, error is written through, so it must not be null.
// The whole file becomes the image, and no installDrive call is needed beforehand.
bool insertDiskette(uint8_t adapter, uint8_t unit, const std::string& path, bool, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot open '" + path + "'";
        return false;
    }
    auto& d = drives[adapter * 4 + unit];
    d.image.assign(std::istreambuf_iterator<char>(f), {});
    d.loaded = true;
    return true;
}
bool saveChangedDiskettes() { return true; }
uint8_t biosReadSector(uint8_t adapter, uint8_t unit, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t* buffer) {
    auto& d = drives[adapter * 4 + unit];
    // Returns 0x80 with no image loaded, 0x04 when the sector runs past the image's end, and 0
    // after copying 512 bytes.
    if (!d.loaded) return 0x80;
    // This assumes 2 heads, 9 sectors per track, 512-byte sectors and sectors counted from 1. For
    // cylinder 1, head 0, sector 1: (2 + 0) * 9 + 0 = 18 sectors, giving offset 9216.
    size_t at = ((cylinder * 2u + head) * 9u + sector - 1u) * 512u;
    if (at + 512 > d.image.size()) return 0x04;
    std::copy(d.image.begin() + long(at), d.image.begin() + long(at) + 512, buffer);
    return 0;
}
}  // namespace pc
