// HFE (HxC floppy emulator, version 1) images: a header, a table of tracks,
// and each track's bit cells for both sides, decoded here into FM or MFM
// sectors with their ID and data CRCs checked, and encoded again for the
// sides a program wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskette.h"

namespace pc {

// The CRC of FM and MFM address marks and fields: CCITT, preset FFFFh.
uint16_t fieldCrc(const uint8_t* bytes, size_t length, uint16_t crc = 0xFFFF);

bool parseHfe(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error);

// The bytes of the diskette's HFE file (kept open since loading): every
// side whose sectors are as the file has them keeps its cells, the others
// are encoded anew. false, with one line in *error, when a changed side
// cannot be written at the file's bit rate or does not hold its sectors.
bool encodeHfe(const Diskette& disk, std::vector<uint8_t>& bytes, std::string* error);

}  // namespace pc
