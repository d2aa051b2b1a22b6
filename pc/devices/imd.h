// ImageDisk (.IMD) images: the header line and comment up to 1Ah, then per
// track mode, cylinder, head (bit 7: cylinder map follows, bit 6: head map
// follows), sector count, size code, the sector numbering map, the optional
// maps and one data record per sector (kinds 0-8).
#pragma once

#include <memory>
#include <string>

#include "diskette.h"

namespace pc {

// More sectors than this on one track is taken for damage, not a diskette.
constexpr unsigned imdMaxSectorsPerTrack = 100;

// Loads path into disk. On failure returns false with one line naming the
// file and, for a damaged image, the byte offset where it goes wrong.
bool loadImd(const std::string& path, Diskette& disk, std::string* error);

// The same from the bytes of an image file; path only names it in errors.
bool parseImd(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error);

// The same from the open file, whose first bytes (start) are read already:
// every track header, sector map and record kind is checked now, the
// tracks' sectors are left in the file for fillImdTrack.
bool scanImd(std::shared_ptr<const ImageFile> file, std::vector<uint8_t> start, const std::string& path,
             Diskette& disk, std::string* error);

// Takes a pending track's sectors from the file; false when the file no
// longer holds what the scan found.
bool fillImdTrack(const Diskette& disk, Track& track);

// The image bytes of a diskette. Every sector keeps the record kind it was
// loaded with; a written sector is saved as recordKind() says, a track
// still in the file as the file has it. Empty, with one line in *error,
// when the file has changed since it was loaded.
std::vector<uint8_t> encodeImd(const Diskette& disk, std::string* error = nullptr);

// Writes the image atomically to path: a new file in the same folder as the
// file it replaces, flushed to disk, then renamed over the old one.
bool saveImd(const Diskette& disk, const std::string& path, std::string* error);

}  // namespace pc
