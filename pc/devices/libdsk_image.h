// The image kinds libdsk reads: TeleDisk, CopyQM, CPCEMU DSK and Extended
// DSK, APRIDISK, JV3, LDBS and QRST.
#pragma once

#include <string>

#include "diskette.h"

namespace pc {

// Loads the image through libdsk, every track with its sector IDs, sizes,
// flags and, where the kind records them, its mode and rate.
bool loadWithLibdsk(const std::string& path, ImageKind kind, Diskette& disk, std::string* error);

// Saves a DSK or EDSK diskette in its own kind, atomically.
bool saveWithLibdsk(const Diskette& disk, std::string* error);

}  // namespace pc
