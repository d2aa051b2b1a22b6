// Diskette drives: type, head position, motor, the diskette inside, and the
// track pitch rule that decides which track lies under the head.
#pragma once

#include <cstdint>
#include <memory>

#include "diskette.h"
#include "hardware.h"

namespace pc {

struct Drive {
    bool installed = false;
    DriveType type = DriveType::k1440;
    uint8_t position = 0;  // head position in the drive's own steps
    bool motorOn = false;
    std::unique_ptr<Diskette> diskette;  // nullptr: the drive is empty
};

// Drives by adapter (0 primary, 1 secondary) and unit.
Drive& drive(uint8_t adapter, uint8_t unit);
void resetDrives();

// Last head position the drive's stepper reaches.
uint8_t lastPosition(DriveType type);
// 96 tpi (or 135 tpi) drives: 1.2M, 720K, 1.44M.
bool fineTrackPitch(DriveType type);
// 360 rpm drives: 1.2M and 8-inch.
unsigned rotationRpm(DriveType type);
// The controller rate (kbit/s) at which a track of this class reads here,
// 0 when the drive cannot read it at all.
unsigned rateFor(DriveType type, RateClass rate);

// Moves the head by steps (negative: outwards), stopping at the ends.
void stepHead(Drive& d, int steps);

// The diskette's track under the head on the given side, or nullptr: no
// diskette, no track recorded there, or a 48 tpi diskette in a finer drive
// with the head between two of its tracks (its track c lies under 2c). In a
// 360K drive, position p of a 96 tpi diskette is its track 2p.
Track* trackUnderHead(Drive& d, unsigned side);
// The physical cylinder under the head (-1 between tracks).
int cylinderUnderHead(const Drive& d);

}  // namespace pc
