#include "hfe.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pc {

namespace {

constexpr size_t headerBytes = 512;
constexpr size_t blockBytes = 512;  // each block: 256 bytes of side 0, then 256 of side 1
constexpr size_t sideBytesPerBlock = 256;

// Marks as the cells show them: MFM's A1h with a clock bit left out, and
// FM's marks whose clock bits are C7h.
constexpr uint16_t mfmSync = 0x4489;
constexpr uint16_t fmIdMark = 0xF57E, fmDataMark = 0xF56F, fmDeletedMark = 0xF56A;
constexpr uint8_t idMark = 0xFE, dataMark = 0xFB, deletedMark = 0xF8;
// How far (in bytes) behind its ID a data field may start and still belong
// to it; past that the ID has no data field.
constexpr size_t dataFieldReach = 64;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Cells of one side as 0/1 values, first cell first: bits of each byte
// least significant first.
std::vector<uint8_t> sideCells(const std::vector<uint8_t>& file, size_t offset, size_t trackLength, unsigned side) {
    std::vector<uint8_t> cells;
    const size_t sideLength = trackLength / 2;
    cells.reserve(sideLength * 8);
    for (size_t i = 0; i < sideLength; ++i) {
        const size_t at = offset + (i / sideBytesPerBlock) * blockBytes + side * sideBytesPerBlock + i % sideBytesPerBlock;
        if (at >= file.size()) break;
        for (unsigned b = 0; b < 8; ++b) cells.push_back((file[at] >> b) & 1);
    }
    return cells;
}

struct Decoder {
    const std::vector<uint8_t>& cells;
    bool mfm;
    size_t pos = 0;

    // The byte whose data cells start at p: data bits are every second cell.
    std::optional<uint8_t> byteAt(size_t p) const {
        if (p + 16 > cells.size()) return std::nullopt;
        uint8_t v = 0;
        for (unsigned k = 0; k < 8; ++k) v = uint8_t((v << 1) | cells[p + 2 * k + 1]);
        return v;
    }
    bool readBytes(size_t p, uint8_t* out, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            auto b = byteAt(p + 16 * i);
            if (!b) return false;
            out[i] = *b;
        }
        return true;
    }
    // Next address mark from pos on: its kind and the cell after it.
    std::optional<std::pair<uint8_t, size_t>> nextMark() {
        uint16_t window = 0;
        unsigned filled = 0;
        while (pos < cells.size()) {
            window = uint16_t((window << 1) | cells[pos]);
            const size_t end = pos++;
            if (++filled < 16) continue;
            if (mfm) {
                if (window != mfmSync) continue;
                // The mark byte follows the last of a run of three syncs.
                size_t last = end;
                unsigned syncs = 1;
                while (last + 16 < cells.size() && windowAt(last + 16) == mfmSync) {
                    last += 16;
                    ++syncs;
                }
                if (syncs < 3) continue;
                auto mark = byteAt(last + 1);
                if (!mark) return std::nullopt;
                pos = last + 17;
                return std::pair{*mark, pos};
            }
            const uint8_t kind = window == fmIdMark      ? idMark
                                 : window == fmDataMark    ? dataMark
                                 : window == fmDeletedMark ? deletedMark
                                                           : 0;
            if (kind) return std::pair{kind, pos};
        }
        return std::nullopt;
    }
    uint16_t windowAt(size_t end) const {
        uint16_t w = 0;
        for (size_t i = end - 15; i <= end; ++i) w = uint16_t((w << 1) | cells[i]);
        return w;
    }
};

// The sectors one side's cells hold, in the order they pass the head.
std::vector<Sector> decodeSide(const std::vector<uint8_t>& cells, bool mfm) {
    std::vector<Sector> sectors;
    Decoder d{cells, mfm};
    const std::array<uint8_t, 3> syncBytes{0xA1, 0xA1, 0xA1};
    auto markCrc = [&](uint8_t mark) {
        uint16_t crc = 0xFFFF;
        if (mfm) crc = fieldCrc(syncBytes.data(), syncBytes.size(), crc);
        return fieldCrc(&mark, 1, crc);
    };
    std::optional<Sector> pending;  // an ID waiting for its data field
    size_t pendingEnd = 0;
    while (auto mark = d.nextMark()) {
        auto [kind, at] = *mark;
        if (kind == idMark) {
            uint8_t field[6];
            if (!d.readBytes(at, field, 6)) break;
            d.pos = at + 16 * 6;
            if (fieldCrc(field, 4, markCrc(idMark)) != uint16_t((field[4] << 8) | field[5])) continue;
            pending = Sector{};
            pending->c = field[0], pending->h = field[1], pending->r = field[2], pending->n = field[3];
            pendingEnd = d.pos;
        } else if ((kind == dataMark || kind == deletedMark) && pending && at - pendingEnd <= dataFieldReach * 16 &&
                   pending->n <= 6) {
            const size_t size = size_t(128) << pending->n;
            std::vector<uint8_t> field(size + 2);
            if (!d.readBytes(at, field.data(), field.size())) break;
            d.pos = at + 16 * field.size();
            Sector s = *pending;
            pending.reset();
            s.deleted = kind == deletedMark;
            s.dataError = fieldCrc(field.data(), size, markCrc(kind)) != uint16_t((field[size] << 8) | field[size + 1]);
            storeSectorData(s, {field.data(), size});
            s.record = recordKind(s);
            sectors.push_back(std::move(s));
        }
    }
    return sectors;
}

// Every second cell, from phase 0 or 1: a side recorded with two samples
// per cell.
std::vector<uint8_t> halved(const std::vector<uint8_t>& cells, unsigned phase) {
    std::vector<uint8_t> out;
    out.reserve(cells.size() / 2);
    for (size_t i = phase; i < cells.size(); i += 2) out.push_back(cells[i]);
    return out;
}

bool damaged(std::string* error, const std::string& path, const std::string& what) {
    if (error) *error = path + ": damaged HFE image: " + what;
    return false;
}

}  // namespace

uint16_t fieldCrc(const uint8_t* bytes, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(bytes[i] << 8);
        for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool parseHfe(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error) {
    disk = Diskette{};
    disk.path = path;
    if (bytes.size() < headerBytes) return damaged(error, path, "header cut short");
    const uint8_t* h = bytes.data();
    if (h[8] != 0) return damaged(error, path, "format revision " + std::to_string(h[8]) + " is not 0 (HFE version 1)");
    const unsigned trackCount = h[9], sides = h[10], bitRate = le16(h + 12);
    const size_t table = size_t(le16(h + 18)) * blockBytes;
    if (trackCount == 0 || sides < 1 || sides > 2) return damaged(error, path, "no tracks or sides");
    if (bitRate == 0 || bitRate > 1000) return damaged(error, path, "bit rate " + std::to_string(bitRate) + " out of range");
    if (table + trackCount * 4 > bytes.size()) return damaged(error, path, "track table cut short");
    for (unsigned c = 0; c < trackCount; ++c) {
        const size_t offset = size_t(le16(&bytes[table + 4 * c])) * blockBytes;
        const size_t length = le16(&bytes[table + 4 * c + 2]);
        if (offset + length > bytes.size() + blockBytes) return damaged(error, path, "track " + std::to_string(c) + " lies past the end");
        for (unsigned side = 0; side < sides; ++side) {
            const std::vector<uint8_t> cells = sideCells(bytes, offset, length, side);
            // One sample per cell first, then two; MFM then FM.
            Track t;
            t.cylinder = uint8_t(c);
            t.head = uint8_t(side);
            for (unsigned samples : {1u, 2u}) {
                for (bool mfm : {true, false}) {
                    for (unsigned phase = 0; phase < samples && t.sectors.empty(); ++phase) {
                        t.sectors = decodeSide(samples == 1 ? cells : halved(cells, phase), mfm);
                        if (t.sectors.empty()) continue;
                        // The controller's rate: an MFM cell is half a data
                        // bit, an FM cell at the same rate a whole one.
                        const unsigned cellRate = 2 * bitRate / samples;
                        const unsigned controllerRate = mfm ? cellRate / 2 : cellRate;
                        t.mode = imdMode(mfm ? Recording::MFM : Recording::FM, controllerRate);
                    }
                }
            }
            if (t.sectors.empty()) continue;
            t.sizeCode = t.sectors.front().n;
            for (const Sector& s : t.sectors) {
                if (s.c != t.cylinder) t.cylinderMap = true;
                if (s.h != t.head) t.headMap = true;
            }
            disk.tracks.push_back(std::move(t));
        }
    }
    disk.tpi48 = trackCount <= 42;
    return true;
}

}  // namespace pc
