// HFE (HxC floppy emulator, version 1) images: a header, a table of tracks,
// and each track's bit cells for both sides, decoded here into FM or MFM
// sectors with their ID and data CRCs checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskette.h"

namespace pc {

// The CRC of FM and MFM address marks and fields: CCITT, preset FFFFh.
uint16_t fieldCrc(const uint8_t* bytes, size_t length, uint16_t crc = 0xFFFF);

bool parseHfe(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error);

}  // namespace pc
