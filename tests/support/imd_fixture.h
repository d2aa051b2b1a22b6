// Test diskettes: a small builder that writes ImageDisk files from a compact
// description. Header-only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace imdfix {

// IMD track modes.
enum : uint8_t { fm500 = 0, fm300 = 1, fm250 = 2, mfm500 = 3, mfm300 = 4, mfm250 = 5 };

// IMD sector record kinds.
enum : uint8_t {
    // Record kinds 2, 4, 6 and 8 are the compressed ones, so sectorData and imdBytes test for
    // compression with an even value; 0 is handled before that test.
    unavailable = 0,
    normal = 1,
    compressed = 2,
    deleted = 3,
    compressedDeleted = 4,
    dataError = 5,
    compressedError = 6,
    deletedError = 7,
    compressedDeletedError = 8,
};

// The bytes a sector holds unless told otherwise: different for every
// cylinder, head, sector and position, so a misplaced byte shows.
inline uint8_t patternByte(unsigned c, unsigned h, unsigned r, unsigned i) {
    // The (i >> 8) term keeps positions 256 apart from matching, since i * 3 alone repeats every
    // 256 bytes. Example: c=1, h=0, r=1 gives 38 at i=0 and 39 at i=256.
    return uint8_t(c * 7 + h * 101 + r * 31 + i * 3 + (i >> 8));
}

struct SectorSpec {
    uint8_t r = 1;
    uint8_t record = normal;
    // Negative means unset; for a compressed record left unset, sectorData fills with E5h.
    int fill = -1;               // compressed records and fill >= 0: every byte this value
    std::vector<uint8_t> bytes;  // when not empty: exactly these bytes
    // Any value of 0 or more makes imdBytes write a cylinder or head map for the whole track.
    int c = -1, h = -1;          // ID cylinder / head when they differ from the track's
};

struct TrackSpec {
    uint8_t mode = mfm250;
    uint8_t cylinder = 0, head = 0;
    // Sector size is 128 << sizeCode, so 2 gives 512 bytes.
    uint8_t sizeCode = 2;
    std::vector<SectorSpec> sectors;
};

struct ImageSpec {
    std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\n";
    std::string comment = "test diskette\r\n";
    std::vector<TrackSpec> tracks;
};

inline uint8_t idCylinder(const TrackSpec& t, const SectorSpec& s) { return s.c >= 0 ? uint8_t(s.c) : t.cylinder; }
inline uint8_t idHead(const TrackSpec& t, const SectorSpec& s) { return s.h >= 0 ? uint8_t(s.h) : t.head; }

// The data a sector of the description holds (empty when unavailable).
inline std::vector<uint8_t> sectorData(const TrackSpec& t, const SectorSpec& s) {
    size_t size = size_t(128) << t.sizeCode;
    if (s.record == unavailable) return {};
    // Explicit bytes are zero-padded or cut to the sector size by resize.
    if (!s.bytes.empty()) {
        std::vector<uint8_t> d(s.bytes);
        d.resize(size);
        return d;
    }
    // Unavailable (0) has already returned, so an even value here means a compressed kind.
    bool isCompressed = s.record % 2 == 0;
    if (isCompressed || s.fill >= 0) return std::vector<uint8_t>(size, uint8_t(s.fill >= 0 ? s.fill : 0xE5));
    std::vector<uint8_t> d(size);
    // The pattern is keyed on the ID cylinder and head, so a sector whose ID differs from its
    // track still gets its own bytes.
    for (size_t i = 0; i < size; ++i) d[i] = patternByte(idCylinder(t, s), idHead(t, s), s.r, unsigned(i));
    return d;
}

// A track of count sectors numbered first, first+1, ... in that order.
inline TrackSpec uniformTrack(uint8_t mode, uint8_t cylinder, uint8_t head, uint8_t sizeCode, unsigned count,
                              uint8_t first = 1) {
    TrackSpec t{mode, cylinder, head, sizeCode, {}};
    for (unsigned i = 0; i < count; ++i) {
        SectorSpec s;
        // The sector number is held in a byte, so first + i wraps past 255.
        s.r = uint8_t(first + i);
        t.sectors.push_back(s);
    }
    return t;
}

inline ImageSpec uniformImage(uint8_t mode, unsigned cylinders, unsigned heads, uint8_t sizeCode, unsigned sectors,
                              uint8_t first = 1) {
    ImageSpec spec;
    // Tracks go cylinder by cylinder, each cylinder's heads in turn.
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h)
            spec.tracks.push_back(uniformTrack(mode, uint8_t(c), uint8_t(h), sizeCode, sectors, first));
    return spec;
}

inline std::vector<uint8_t> imdBytes(const ImageSpec& spec) {
    std::vector<uint8_t> out(spec.header.begin(), spec.header.end());
    out.insert(out.end(), spec.comment.begin(), spec.comment.end());
    out.push_back(0x1A);
    for (const TrackSpec& t : spec.tracks) {
        // The cylinder and head maps are written only when at least one sector overrides its
        // track's value.
        bool cylMap = false, headMap = false;
        for (const SectorSpec& s : t.sectors) {
            cylMap |= s.c >= 0;
            headMap |= s.h >= 0;
        }
        out.push_back(t.mode);
        out.push_back(t.cylinder);
        // Bit 80h flags a cylinder map and bit 40h a head map after the sector numbers.
        out.push_back(uint8_t(t.head | (cylMap ? 0x80 : 0) | (headMap ? 0x40 : 0)));
        out.push_back(uint8_t(t.sectors.size()));
        out.push_back(t.sizeCode);
        for (const SectorSpec& s : t.sectors) out.push_back(s.r);
        // Order matters: sector numbers, then the cylinder map, then the head map, then the
        // records.
        if (cylMap)
            for (const SectorSpec& s : t.sectors) out.push_back(idCylinder(t, s));
        if (headMap)
            for (const SectorSpec& s : t.sectors) out.push_back(idHead(t, s));
        for (const SectorSpec& s : t.sectors) {
            out.push_back(s.record);
            if (s.record == unavailable) continue;
            std::vector<uint8_t> d = sectorData(t, s);
            // A compressed record stores one byte, the first of sectorData; that is the fill
            // unless explicit bytes were given.
            if (s.record % 2 == 0)
                out.push_back(d[0]);
            else
                out.insert(out.end(), d.begin(), d.end());
        }
    }
    return out;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses stop the line parsing as a function declaration; a file that cannot be
    // opened yields an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string writeImd(const std::string& path, const ImageSpec& spec) {
    // The path is returned so a caller can pass the written file straight on.
    writeFile(path, imdBytes(spec));
    return path;
}

}  // namespace imdfix
