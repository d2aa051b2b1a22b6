// HFE test images, written from the public description of HFE version 1 and
// the FM and MFM recording rules, since no peer here writes HFE: a 512-byte
// header, a table of tracks at block 1, and each track's bit cells in 512-byte
// blocks of 256 bytes for side 0 then 256 for side 1, the first cell in bit 0.
// Header-only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hfefix {

// CRC-CCITT, preset FFFFh, one bit at a time as the controller does.
inline uint16_t crcBitwise(const std::vector<uint8_t>& bytes, uint16_t crc = 0xFFFF) {
    for (uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != ((crc >> 15) & 1);
            crc = uint16_t(crc << 1);
            if (in) crc ^= 0x1021;
        }
    return crc;
}

struct Sector {
    uint8_t c = 0, h = 0, r = 1, n = 2;
    std::vector<uint8_t> data;  // 128 << n bytes
    bool deleted = false;
    bool badIdCrc = false;
    bool badDataCrc = false;
    bool noDataField = false;
};

struct Disk {
    unsigned cylinders = 40, sides = 1;
    bool fm = false;
    unsigned controllerKbps = 250;  // 250, 300 or 500, as IMD counts FM too
    unsigned samplesPerCell = 1;    // 2: each cell recorded as two samples
    std::map<std::pair<unsigned, unsigned>, std::vector<Sector>> tracks;  // (cylinder, side)
};

class Cells {
public:
    explicit Cells(bool fm) : fm_(fm) {}
    void byte(uint8_t value, uint8_t fmClock = 0xFF) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = (value >> bit) & 1;
            // MFM writes a clock between two zeros; FM its clock pattern.
            push(fm_ ? (fmClock >> bit) & 1 : (!last_ && !data));
            push(data);
            last_ = data;
        }
    }
    void bytes(uint8_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) byte(value);
    }
    void mfmSync() {  // A1h with the clock between bits 4 and 5 missing
        for (int bit = 15; bit >= 0; --bit) push((0x4489 >> bit) & 1);
        last_ = true;
    }
    std::vector<uint8_t>& cells() { return cells_; }

private:
    void push(bool cell) { cells_.push_back(cell); }
    bool fm_;
    bool last_ = false;
    std::vector<uint8_t> cells_;
};

inline std::vector<uint8_t> withCrc(std::vector<uint8_t> field, const std::vector<uint8_t>& covered, bool spoil) {
    uint16_t crc = crcBitwise(covered);
    if (spoil) crc ^= 0x0101;
    field.push_back(uint8_t(crc >> 8));
    field.push_back(uint8_t(crc));
    return field;
}

// One side's cells: gaps, then per sector its ID field and data field.
inline std::vector<uint8_t> trackCells(const Disk& disk, const std::vector<Sector>& sectors) {
    Cells w(disk.fm);
    const uint8_t gapByte = disk.fm ? 0xFF : 0x4E;
    const std::vector<uint8_t> syncs = disk.fm ? std::vector<uint8_t>{} : std::vector<uint8_t>{0xA1, 0xA1, 0xA1};
    auto mark = [&](uint8_t value) {
        w.bytes(0x00, disk.fm ? 6 : 12);
        if (!disk.fm)
            for (int i = 0; i < 3; ++i) w.mfmSync();
        w.byte(value, 0xC7);
    };
    w.bytes(gapByte, disk.fm ? 40 : 80);
    for (const Sector& s : sectors) {
        std::vector<uint8_t> covered = syncs;
        covered.push_back(0xFE);
        std::vector<uint8_t> id{s.c, s.h, s.r, s.n};
        covered.insert(covered.end(), id.begin(), id.end());
        mark(0xFE);
        for (uint8_t b : withCrc(id, covered, s.badIdCrc)) w.byte(b);
        w.bytes(gapByte, disk.fm ? 11 : 22);
        if (!s.noDataField) {
            const uint8_t dataMark = s.deleted ? 0xF8 : 0xFB;
            covered = syncs;
            covered.push_back(dataMark);
            covered.insert(covered.end(), s.data.begin(), s.data.end());
            mark(dataMark);
            for (uint8_t b : withCrc(s.data, covered, s.badDataCrc)) w.byte(b);
        }
        w.bytes(gapByte, disk.fm ? 27 : 54);
    }
    // Up to a whole revolution at the drive's rate (300 rpm).
    const size_t revolution = size_t(disk.controllerKbps) * 1000 / 5 * (disk.fm ? 1 : 2);
    while (w.cells().size() < revolution) w.byte(gapByte);
    if (disk.samplesPerCell == 1) return w.cells();
    std::vector<uint8_t> samples;
    for (uint8_t cell : w.cells()) {
        samples.push_back(cell);
        samples.push_back(0);
    }
    return samples;
}

inline std::vector<uint8_t> packed(const std::vector<uint8_t>& cells) {
    std::vector<uint8_t> out((cells.size() + 7) / 8, 0);
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i]) out[i / 8] |= uint8_t(1u << (i % 8));
    return out;
}

inline std::vector<uint8_t> hfeBytes(const Disk& disk) {
    // The header's bit rate counts samples at half their rate.
    const unsigned cellKbps = disk.fm ? disk.controllerKbps : disk.controllerKbps * 2;
    const unsigned bitRate = cellKbps * disk.samplesPerCell / 2;
    std::vector<uint8_t> file(1024, 0xFF);
    const char signature[] = "HXCPICFE";
    std::copy(signature, signature + 8, file.begin());
    file[8] = 0;
    file[9] = uint8_t(disk.cylinders);
    file[10] = uint8_t(disk.sides);
    file[11] = disk.fm ? 2 : 0;
    file[12] = uint8_t(bitRate), file[13] = uint8_t(bitRate >> 8);
    file[14] = file[15] = 0;
    file[16] = 7;  // generic Shugart interface
    file[17] = 0;
    file[18] = 1, file[19] = 0;  // track table in block 1
    for (unsigned c = 0; c < disk.cylinders; ++c) {
        std::array<std::vector<uint8_t>, 2> side;
        size_t length = 0;
        for (unsigned h = 0; h < disk.sides; ++h) {
            auto found = disk.tracks.find({c, h});
            side[h] = packed(trackCells(disk, found == disk.tracks.end() ? std::vector<Sector>{} : found->second));
            length = std::max(length, side[h].size());
        }
        const size_t offsetBlocks = file.size() / 512;
        const size_t blocks = (length + 255) / 256;
        file.resize(file.size() + blocks * 512, 0);
        for (unsigned h = 0; h < disk.sides; ++h)
            for (size_t i = 0; i < side[h].size(); ++i)
                file[offsetBlocks * 512 + (i / 256) * 512 + h * 256 + i % 256] = side[h][i];
        file[512 + 4 * c] = uint8_t(offsetBlocks), file[513 + 4 * c] = uint8_t(offsetBlocks >> 8);
        const size_t trackLength = 2 * length;
        file[514 + 4 * c] = uint8_t(trackLength), file[515 + 4 * c] = uint8_t(trackLength >> 8);
    }
    return file;
}

}  // namespace hfefix
