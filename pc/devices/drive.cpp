#include "drive.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {

std::array<std::array<Drive, 4>, 2> drives;

}  // namespace

Drive& drive(uint8_t adapter, uint8_t unit) { return drives[adapter & 1][unit & 3]; }

void resetDrives() {
    for (auto& adapter : drives)
        for (Drive& d : adapter) d = Drive{};
}

uint8_t lastPosition(DriveType type) {
    switch (type) {
    case DriveType::k360: return 41;
    case DriveType::k8inch: return 76;
    default: return 83;
    }
}

bool fineTrackPitch(DriveType type) {
    return type == DriveType::k1200 || type == DriveType::k720 || type == DriveType::k1440;
}

unsigned rotationRpm(DriveType type) {
    return type == DriveType::k1200 || type == DriveType::k8inch ? 360 : 300;
}

unsigned rateFor(DriveType type, RateClass rate) {
    // A 360K drive turns at 300 rpm and was never made for high-density
    // media: no rate the controller offers reads such a track in it.
    if (rate == RateClass::high) return type == DriveType::k360 ? 0 : 500;
    return type == DriveType::k1200 ? 300 : 250;
}

void stepHead(Drive& d, int steps) {
    int p = std::clamp(int(d.position) + steps, 0, int(lastPosition(d.type)));
    d.position = uint8_t(p);
}

int cylinderUnderHead(const Drive& d) {
    if (!d.diskette) return d.position;
    if (d.diskette->tpi48 && fineTrackPitch(d.type)) {
        if (d.position % 2) return -1;
        return d.position / 2;
    }
    // The other way round, the wide head of a 360K drive covers every other
    // track of a 96 tpi diskette.
    if (!d.diskette->tpi48 && d.type == DriveType::k360) return d.position * 2;
    return d.position;
}

Track* trackUnderHead(Drive& d, unsigned side) {
    if (!d.diskette) return nullptr;
    int cylinder = cylinderUnderHead(d);
    if (cylinder < 0) return nullptr;
    return findTrack(*d.diskette, unsigned(cylinder), side);
}

}  // namespace pc
