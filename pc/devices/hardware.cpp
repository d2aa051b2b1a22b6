// Building the machine: power-on state of the BIOS data area and ROM, the
// devices, the drives and their diskettes; and the BIOS's own diskette work.
#include "hardware.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "dma.h"
#include "drive.h"
#include "fdc.h"
#include "image.h"
#include "machine.h"
#include "pc_hardware.h"
#include "pic.h"

namespace pc {

namespace bda = hw::bda;
namespace fdc = hw::fdc;
namespace rom = hw::rom;
using namespace hw::bios;

namespace {

MachineModel currentModel = MachineModel::AT;

// Diskette parameter table: step rate and head unload, head load and DMA,
// motor-off wait, bytes per sector code, sectors per track, gap, data
// length, format gap, format filler, head settle, motor start.
constexpr uint8_t disketteParameters[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                            0xFF, 0x6C, 0xF6, 0x0F, 0x08};

// BIOS motor-off count after its own diskette accesses (about 2 s).
constexpr uint8_t biosMotorWait = 0x25;

// IRQ 6: note it for the BIOS's own waits and end the interrupt.
void biosDisketteInterrupt(Registers&) {
    memory()[bda::recalibrateStatus] |= bda::recalibrateInterrupt;
    picEndOfInterrupt();
}

void updateEquipmentWord() {
    unsigned count = 0;
    for (uint8_t u = 0; u < 4; ++u)
        if (drive(0, u).installed) ++count;
    uint8_t* m = memory();
    uint8_t low = uint8_t(m[bda::equipment] & 0x3E);
    if (count) low = uint8_t(low | 0x01 | ((count - 1) << 6));
    m[bda::equipment] = low;
}

// The BIOS switches a primary drive's motor on for its own access and leaves
// it to the timer to switch off.
void biosMotorOn(uint8_t unit) {
    uint8_t* m = memory();
    m[bda::motorStatus] = uint8_t((m[bda::motorStatus] & bda::motorUnitBits) | (1u << unit));
    m[bda::motorOffCount] = biosMotorWait;
    fdcWriteDor(0, uint8_t(((m[bda::motorStatus] & bda::motorUnitBits) << fdc::dorMotorShift) |
                           fdc::dorGate | fdc::dorNotReset | unit));
}

// Whether a save could replace the image: a file nobody may write stays as
// it is even for a user the system lets write anything, and a save needs
// room for its new file beside the old one. Otherwise the writes would be
// lost at the end of the run, after the program had reported them done.
bool imageWritable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & 0222)) return false;
    if (access(path.c_str(), W_OK) != 0) return false;
    return access(savedImageFolder(path).c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void powerOn(MachineModel model) {
    resetCore();
    resetDrives();
    currentModel = model;
    picPowerOn();
    dmaPowerOn();
    fdcPowerOn(model);
    timerPowerOn();
    if (model == MachineModel::AT) cmosPowerOn();

    uint8_t* m = memory();
    m[bda::recalibrateStatus] = 0;
    m[bda::motorStatus] = 0;
    m[bda::motorOffCount] = 0;
    std::memset(m + bda::tickCount, 0, 4);
    m[bda::breakFlag] = 0;
    m[bda::lastDataRate] = 0;
    m[bda::mediaState0] = 0;
    m[bda::mediaState1] = 0;
    m[rom::modelByte] = model == MachineModel::AT ? rom::modelAT : rom::modelXT;
    std::memcpy(m + linear(rom::parameterTableSegment, rom::parameterTableOffset), disketteParameters,
                sizeof disketteParameters);
    setVector(hw::vec::disketteParameters,
              (uint32_t(rom::parameterTableSegment) << 16) | rom::parameterTableOffset);
    setVector(hw::vec::disk, handlerVector(biosDisketteInterrupt));
    updateEquipmentWord();
    // POST leaves the timer, keyboard, cascade and diskette lines unmasked.
    portOut(hw::pic::mask, 0xB8);
}

MachineModel machineModel() { return currentModel; }

void installDrive(uint8_t adapter, uint8_t unit, DriveType type) {
    Drive& d = drive(adapter, unit);
    d = Drive{};
    d.installed = true;
    d.type = type;
    updateEquipmentWord();
}

bool driveInstalled(uint8_t adapter, uint8_t unit) { return drive(adapter, unit).installed; }

DriveType driveType(uint8_t adapter, uint8_t unit) { return drive(adapter, unit).type; }

bool insertDiskette(uint8_t adapter, uint8_t unit, const std::string& path, bool readOnly,
                    std::string* error) {
    ImageOptions options;
    options.readOnly = readOnly;
    return insertImage(adapter, unit, path, options, error);
}

bool insertImage(uint8_t adapter, uint8_t unit, const std::string& path, const ImageOptions& options,
                 std::string* error) {
    Drive& d = drive(adapter, unit);
    if (!d.installed) {
        if (error) *error = path + ": no drive at adapter " + std::to_string(adapter) + " unit " + std::to_string(unit);
        return false;
    }
    auto disk = std::make_unique<Diskette>();
    if (!loadImage(path, options, *disk, error)) return false;
    disk->saveAllowed = !options.readOnly && imageWritable(path);
    // A raw dump has nothing to write to until its layout is known.
    disk->writeProtected = !disk->saveAllowed || !disk->readOnlyReason.empty() ||
                           (disk->kind == ImageKind::raw && !disk->layoutGiven);
    // Two drives writing one image would each save their own copy over the
    // other's: one physical diskette is never in two drives.
    const std::string target = savedImagePath(path);
    for (uint8_t a = 0; a < 2; ++a)
        for (uint8_t u = 0; u < 4; ++u) {
            const Drive& other = drive(a, u);
            if (&other == &d || !other.diskette) continue;
            if (!disk->saveAllowed || !other.diskette->saveAllowed) continue;
            if (savedImagePath(other.diskette->path) != target) continue;
            if (error) *error = path + ": already in another drive, which would save its own copy over it";
            return false;
        }
    d.diskette = std::move(disk);
    return true;
}

bool insertBlankDiskette(uint8_t adapter, uint8_t unit, const std::string& path, const ImageOptions& options,
                         std::string* error) {
    Drive& d = drive(adapter, unit);
    struct stat st;
    ImageKind kind;
    if (!d.installed) {
        if (error) *error = path + ": no drive at adapter " + std::to_string(adapter) + " unit " + std::to_string(unit);
        return false;
    }
    if (lstat(path.c_str(), &st) == 0) {
        if (error) *error = path + ": exists; a new image is made only under a name not yet taken";
        return false;
    }
    if (access(savedImageFolder(path).c_str(), W_OK | X_OK) != 0) {
        if (error) *error = path + ": its folder does not exist or cannot take a new file";
        return false;
    }
    if (!newImageKind(path, options, kind, error)) return false;
    for (uint8_t a = 0; a < 2; ++a)
        for (uint8_t u = 0; u < 4; ++u) {
            const Drive& other = drive(a, u);
            if (other.diskette && other.diskette->path == path) {
                if (error) *error = path + ": already the new image of another drive";
                return false;
            }
        }
    auto disk = std::make_unique<Diskette>();
    disk->path = path;
    disk->kind = kind;
    disk->order = options.order;
    disk->blankAtStart = true;
    char stamp[64];
    const time_t clock = time(nullptr);
    struct tm local;
    localtime_r(&clock, &local);
    strftime(stamp, sizeof stamp, "IMD 1.18: %d/%m/%Y %H:%M:%S\r\n", &local);
    disk->headerText.assign(stamp, stamp + std::strlen(stamp));
    d.diskette = std::move(disk);
    return true;
}

void ejectDiskette(uint8_t adapter, uint8_t unit) { drive(adapter, unit).diskette.reset(); }

bool isLoadedImage(const std::string& path) {
    struct stat target;
    if (stat(path.c_str(), &target) != 0) return false;
    for (uint8_t a = 0; a < 2; ++a)
        for (uint8_t u = 0; u < 4; ++u) {
            const Drive& d = drive(a, u);
            struct stat image;
            if (!d.diskette || stat(d.diskette->path.c_str(), &image) != 0) continue;
            if (image.st_dev == target.st_dev && image.st_ino == target.st_ino) return true;
        }
    return false;
}

}  // namespace pc

bool pcReadImage(const char* path, PcImageSummary* summary, PcTrackVisitor visit, void* context,
                 char* error, size_t errorSize) {
    using namespace pc;
    Diskette disk;
    std::string why;
    if (!loadImage(path, {}, disk, &why)) {
        std::snprintf(error, errorSize, "%s", why.empty() ? (std::string(path) + ": cannot load").c_str() : why.c_str());
        return false;
    }
    summary->kind = imageKindName(disk.kind);
    fillPendingTracks(disk);  // the IDs are wanted
    summary->writable = imageWritable(path) && disk.readOnlyReason.empty();
    summary->rawDump = disk.kind == ImageKind::raw;
    summary->dumpBytes = disk.kind == ImageKind::raw && disk.file ? disk.file->size : 0;
    std::vector<PcSectorId> ids;
    std::vector<uint16_t> sizes;
    for (const Track& t : disk.tracks) {
        ids.clear();
        sizes.clear();
        for (const Sector& s : t.sectors) {
            if (s.unavailable) continue;
            ids.push_back({s.c, s.h, s.r, s.n});
            sizes.push_back(s.size);
        }
        const PcImageTrack shown{t.cylinder, t.head, trackRecording(t) == Recording::MFM, uint16_t(imdModeKbps(t.mode)),
                                 uint16_t(ids.size()), ids.data(), sizes.data()};
        visit(shown, context);
    }
    return true;
}

namespace pc {

bool saveChangedDiskettes() {
    bool ok = true;
    for (uint8_t a = 0; a < 2; ++a)
        for (uint8_t u = 0; u < 4; ++u) {
            Drive& d = drive(a, u);
            if (!d.diskette || !d.diskette->changed) continue;
            settleTrackPitch(*d.diskette);
            std::string error;
            if (saveImage(*d.diskette, &error)) {
                d.diskette->changed = false;
            } else {
                if (!d.saveFailureShown) std::fprintf(stderr, "%s\n", error.c_str());
                d.saveFailureShown = true;
                ok = false;
            }
        }
    return ok;
}

uint8_t biosReadSector(uint8_t adapter, uint8_t unit, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t* buffer) {
    Drive& d = drive(adapter, unit);
    if (!d.installed || !d.diskette) return statusTimeout;
    if (adapter == 0) biosMotorOn(unit);
    Track* t = findTrack(*d.diskette, cylinder, head & 1);
    // The BIOS reads MFM only, at a rate the drive can read the track at.
    if (!t || trackRecording(*t) != Recording::MFM || rateFor(d.type, trackRateClass(*t)) == 0)
        return statusSectorNotFound;
    for (const Sector& s : t->sectors) {
        if (s.unavailable || s.c != cylinder || s.h != (head & 1) || s.r != sector || s.n != 2) continue;
        SectorScratch scratch;
        std::memcpy(buffer, sectorData(s, scratch).data(), 512);
        return s.dataError ? statusCrcError : statusOk;
    }
    return statusSectorNotFound;
}

uint8_t biosDisketteReset() {
    uint8_t* m = memory();
    uint8_t dor = uint8_t(((m[bda::motorStatus] & bda::motorUnitBits) << fdc::dorMotorShift) | fdc::dorGate);
    fdcWriteDor(0, dor);
    fdcWriteDor(0, dor | fdc::dorNotReset);
    deliverInterrupts();
    fdcClearInterruptStatus(0);
    const uint32_t vector = getVector(hw::vec::disketteParameters);
    const uint8_t* table = m + linear(uint16_t(vector >> 16), uint16_t(vector));
    fdcSpecify(0, table[0], table[1]);
    m[bda::recalibrateStatus] = 0;
    m[bda::disketteStatus] = 0;
    return statusOk;
}

}  // namespace pc

using namespace pc;

uint16_t setDisketteLayout(uint8_t adapter, uint8_t unit, const PcDisketteLayout& given,
                           PcLayoutRefusal* refusal) {
    Drive& d = drive(adapter, unit);
    if (!d.installed || !d.diskette) return layoutNoDiskette;
    Diskette& disk = *d.diskette;
    RawLayout layout;
    layout.cylinders = given.cylinders;
    layout.sides = std::clamp<uint8_t>(given.sides, 1, 2);
    layout.sectorsPerTrack = given.sectorsPerTrack;
    while (layout.sizeCode < 6 && (128u << layout.sizeCode) < given.sectorSize) ++layout.sizeCode;
    for (unsigned side = 0; side < layout.sides; ++side) {
        layout.ids[side].assign(given.sectorIds[side], given.sectorIds[side] + given.sectorsPerTrack);
        std::sort(layout.ids[side].begin(), layout.ids[side].end());
        layout.heads[side] = given.headIds[side];
    }
    layout.mode = imdMode(given.mfm ? Recording::MFM : Recording::FM, given.highRate ? 500 : 250);
    const uint16_t status = applyLayout(disk, layout);
    if (status != layoutTaken && refusal) {
        refusal->image = disk.path.c_str();
        refusal->imageBytes = disk.file ? disk.file->size : 0;
        refusal->neededBytes = disketteLayoutBytes(given);
        refusal->kindsTried = kindsWithSignature();
    }
    return status;
}

bool disketteImageInfo(uint8_t adapter, uint8_t unit, PcDisketteImage* info) {
    const Drive& d = drive(adapter, unit);
    if (!d.installed || !d.diskette) return false;
    const Diskette& disk = *d.diskette;
    info->kind = imageKindName(disk.kind);
    struct stat st;
    info->imageBytes = disk.file ? disk.file->size
                       : stat(disk.path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    // A new dump has no sectors to wait for a layout.
    info->rawDump = disk.kind == ImageKind::raw && disk.file;
    return true;
}
