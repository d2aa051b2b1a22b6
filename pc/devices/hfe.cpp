#include "hfe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "image.h"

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

struct Header {
    unsigned trackCount = 0, sides = 0, bitRate = 0;
    size_t table = 0;  // byte offset of the track table
};

// Where a track's blocks start, and its length in bytes, both sides.
size_t trackOffset(const std::vector<uint8_t>& bytes, const Header& h, unsigned cylinder) {
    return size_t(le16(&bytes[h.table + 4 * cylinder])) * blockBytes;
}
size_t trackLength(const std::vector<uint8_t>& bytes, const Header& h, unsigned cylinder) {
    return le16(&bytes[h.table + 4 * cylinder + 2]);
}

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

bool readHeader(const std::vector<uint8_t>& bytes, const std::string& path, Header& header, std::string* error) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "HXCHFEV3", 8) == 0) {
        if (error) *error = path + ": HFE version 3 images are not read here (version 1 only)";
        return false;
    }
    if (bytes.size() < headerBytes) return damaged(error, path, "header cut short");
    const uint8_t* h = bytes.data();
    if (h[8] != 0) return damaged(error, path, "format revision " + std::to_string(h[8]) + " is not 0 (HFE version 1)");
    header.trackCount = h[9], header.sides = h[10], header.bitRate = le16(h + 12);
    header.table = size_t(le16(h + 18)) * blockBytes;
    if (header.trackCount == 0 || header.sides < 1 || header.sides > 2) return damaged(error, path, "no tracks or sides");
    if (header.bitRate == 0 || header.bitRate > 1000)
        return damaged(error, path, "bit rate " + std::to_string(header.bitRate) + " out of range");
    if (header.table + header.trackCount * 4 > bytes.size()) return damaged(error, path, "track table cut short");
    for (unsigned c = 0; c < header.trackCount; ++c)
        if (trackOffset(bytes, header, c) + trackLength(bytes, header, c) > bytes.size() + blockBytes)
            return damaged(error, path, "track " + std::to_string(c) + " lies past the end");
    return true;
}

// The sectors of one side of a track, and the mode its cells show.
Track decodeTrack(const std::vector<uint8_t>& bytes, const Header& h, unsigned cylinder, unsigned side) {
    const std::vector<uint8_t> cells =
        sideCells(bytes, trackOffset(bytes, h, cylinder), trackLength(bytes, h, cylinder), side);
    Track t;
    t.cylinder = uint8_t(cylinder);
    t.head = uint8_t(side);
    // One sample per cell first, then two; MFM then FM.
    for (unsigned samples : {1u, 2u}) {
        for (bool mfm : {true, false}) {
            for (unsigned phase = 0; phase < samples && t.sectors.empty(); ++phase) {
                t.sectors = decodeSide(samples == 1 ? cells : halved(cells, phase), mfm);
                if (t.sectors.empty()) continue;
                // The controller's rate: an MFM cell is half a data
                // bit, an FM cell at the same rate a whole one.
                const unsigned cellRate = 2 * h.bitRate / samples;
                const unsigned controllerRate = mfm ? cellRate / 2 : cellRate;
                t.mode = imdMode(mfm ? Recording::MFM : Recording::FM, controllerRate);
            }
        }
    }
    if (t.sectors.empty()) return t;
    t.sizeCode = t.sectors.front().n;
    for (const Sector& s : t.sectors) {
        if (s.c != t.cylinder) t.cylinderMap = true;
        if (s.h != t.head) t.headMap = true;
    }
    return t;
}

bool sameSectors(const Track& a, const Track& b) {
    if (a.sectors.size() != b.sectors.size() || (!a.sectors.empty() && a.mode != b.mode)) return false;
    for (size_t i = 0; i < a.sectors.size(); ++i) {
        const Sector &x = a.sectors[i], &y = b.sectors[i];
        if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.size != y.size || x.deleted != y.deleted ||
            x.dataError != y.dataError || x.unavailable != y.unavailable)
            return false;
        SectorScratch xs, ys;
        const auto xd = sectorData(x, xs), yd = sectorData(y, ys);
        if (!std::equal(xd.begin(), xd.end(), yd.begin(), yd.end())) return false;
    }
    return true;
}

unsigned controllerKbps(const Track& t) {
    static constexpr unsigned rates[3] = {500, 300, 250};
    return rates[t.mode % 3];
}

// The IBM layout's gaps and sync runs, in bytes. Gap 3 narrows, down to the
// width of gap 2, when a track's sectors need the room.
struct Gaps {
    unsigned gap4a, sync, gap2, gap3;
    uint8_t fill;
};
constexpr Gaps mfmGaps{80, 12, 22, 54, 0x4E}, fmGaps{40, 6, 11, 27, 0xFF};

// Bit cells as a controller writes them: MFM puts a clock cell between two
// zero data bits, FM the clock pattern given (FFh, C7h for marks).
struct Encoder {
    bool mfm;
    std::vector<uint8_t> cells;
    bool lastData = false;
    void byte(uint8_t value, uint8_t fmClock = 0xFF) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool data = (value >> bit) & 1;
            cells.push_back(mfm ? !lastData && !data : (fmClock >> bit) & 1);
            cells.push_back(data);
            lastData = data;
        }
    }
    void bytes(const uint8_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i) byte(values[i]);
    }
    void repeat(uint8_t value, size_t count) {
        for (size_t i = 0; i < count; ++i) byte(value);
    }
    // A field's mark after its sync run: MFM's three A1h syncs (a clock
    // cell left out) and the mark; FM's mark with clock C7h.
    void mark(const Gaps& g, uint8_t value) {
        repeat(0x00, g.sync);
        if (mfm)
            for (int i = 0; i < 3; ++i) {
                for (int bit = 15; bit >= 0; --bit) cells.push_back((mfmSync >> bit) & 1);
                lastData = true;
            }
        byte(value, 0xC7);
    }
    // The field's bytes and their CRC, spoilt for a sector that had a
    // data error, so that it keeps it.
    void field(uint8_t markByte, const uint8_t* data, size_t length, bool spoilt) {
        const std::array<uint8_t, 3> syncBytes{0xA1, 0xA1, 0xA1};
        uint16_t crc = mfm ? fieldCrc(syncBytes.data(), syncBytes.size()) : 0xFFFF;
        crc = fieldCrc(data, length, fieldCrc(&markByte, 1, crc));
        if (spoilt) crc = uint16_t(~crc);
        bytes(data, length);
        byte(uint8_t(crc >> 8));
        byte(uint8_t(crc));
    }
};

// One side's cells for the track's sectors, cellCount of them, or nothing
// when they do not fit.
std::optional<std::vector<uint8_t>> encodeSide(const Track& t, size_t cellCount) {
    const bool mfm = trackRecording(t) == Recording::MFM;
    const Gaps& g = mfm ? mfmGaps : fmGaps;
    const size_t markBytes = g.sync + (mfm ? 3 : 0) + 1;
    size_t fixed = g.gap4a;
    for (const Sector& s : t.sectors)
        if (!s.unavailable) fixed += markBytes + 4 + 2 + g.gap2 + markBytes + s.size + 2;
    const size_t capacity = cellCount / 16, count = std::max<size_t>(t.sectors.size(), 1);
    if (fixed > capacity) return std::nullopt;
    const size_t gap3 = std::min<size_t>(g.gap3, (capacity - fixed) / count);
    if (gap3 < g.gap2) return std::nullopt;
    Encoder e{mfm, {}, false};
    e.repeat(g.fill, g.gap4a);
    for (const Sector& s : t.sectors) {
        if (s.unavailable) continue;
        const uint8_t id[4] = {s.c, s.h, s.r, s.n};
        e.mark(g, idMark);
        e.field(idMark, id, 4, false);
        e.repeat(g.fill, g.gap2);
        const uint8_t kind = s.deleted ? deletedMark : dataMark;
        SectorScratch scratch;
        const auto data = sectorData(s, scratch);
        e.mark(g, kind);
        e.field(kind, data.data(), data.size(), s.dataError);
        e.repeat(g.fill, gap3);
    }
    while (e.cells.size() < cellCount) e.byte(g.fill);
    e.cells.resize(cellCount);
    return e.cells;
}

// Puts one side's cells into the track's blocks, each cell as samples
// samples (the first the cell, the others empty), first sample in bit 0.
void storeSideCells(std::vector<uint8_t>& file, size_t offset, unsigned side, const std::vector<uint8_t>& cells,
                    unsigned samples) {
    const size_t sampleCount = cells.size() * samples;
    for (size_t i = 0; i < sampleCount / 8; ++i) {
        const size_t at = offset + (i / sideBytesPerBlock) * blockBytes + side * sideBytesPerBlock + i % sideBytesPerBlock;
        if (at >= file.size()) file.resize(offset + (i / sideBytesPerBlock + 1) * blockBytes, 0);
        uint8_t value = 0;
        for (unsigned b = 0; b < 8; ++b) {
            const size_t sample = i * 8 + b;
            if (sample % samples == 0 && cells[sample / samples]) value = uint8_t(value | (1u << b));
        }
        file[at] = value;
    }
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
    Header h;
    if (!readHeader(bytes, path, h, error)) return false;
    for (unsigned c = 0; c < h.trackCount; ++c)
        for (unsigned side = 0; side < h.sides; ++side) {
            Track t = decodeTrack(bytes, h, c, side);
            if (!t.sectors.empty()) disk.tracks.push_back(std::move(t));
        }
    disk.tpi48 = h.trackCount <= 42;
    return true;
}

bool encodeHfe(const Diskette& disk, std::vector<uint8_t>& bytes, std::string* error) {
    bytes.resize(disk.file->size);
    if (!disk.file->read(0, bytes.data(), bytes.size())) return changedFileRefused(disk, error);
    Header h;
    if (!readHeader(bytes, disk.path, h, error)) return false;
    auto refuse = [&](const Track& t, const std::string& why) {
        if (error)
            *error = disk.path + ": cannot save the image: cylinder " + std::to_string(t.cylinder) + " side " +
                     std::to_string(t.head) + " " + why;
        return false;
    };
    for (const Track& t : disk.tracks) {
        if (t.cylinder >= h.trackCount || t.head >= h.sides) return refuse(t, "lies beyond the tracks of the file");
        // A side whose sectors are as the file has them keeps its cells.
        const Track before = decodeTrack(bytes, h, t.cylinder, t.head);
        if (sameSectors(before, t)) continue;
        const bool mfm = trackRecording(t) == Recording::MFM;
        const unsigned cellKbps = (mfm ? 2 : 1) * controllerKbps(t);
        const unsigned samples = 2 * h.bitRate / cellKbps;
        if ((samples != 1 && samples != 2) || samples * cellKbps != 2 * h.bitRate)
            return refuse(t, "is not recorded at the file's bit rate");
        const size_t offset = trackOffset(bytes, h, t.cylinder), sideLength = trackLength(bytes, h, t.cylinder) / 2;
        std::optional<std::vector<uint8_t>> cells = encodeSide(t, sideLength * 8 / samples);
        if (!cells) return refuse(t, "holds more than an HFE track of its length");
        storeSideCells(bytes, offset, t.head, *cells, samples);
    }
    return true;
}

}  // namespace pc
