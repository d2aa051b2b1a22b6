// Raw sector dumps: the sectors alone, track after track, so their layout
// comes from the format of the program that reads them.
#include <algorithm>

#include "image.h"
#include "pc.h"

namespace pc {

namespace {

size_t trackBytes(const RawLayout& layout) { return size_t(layout.sectorsPerTrack) * (size_t(128) << layout.sizeCode); }

// Where in the dump the track at cylinder c, side h lies, in tracks.
size_t trackIndex(RawOrder order, const RawLayout& layout, unsigned c, unsigned h) {
    switch (order) {
    case RawOrder::outAndBack: return h == 0 ? c : 2u * layout.cylinders - 1 - c;
    case RawOrder::outAndOut: return size_t(h) * layout.cylinders + c;
    default: return size_t(c) * layout.sides + h;
    }
}

uint8_t imdModeOf(Recording recording, RateClass rate) {
    return imdMode(recording, rate == RateClass::high ? 500 : 250);
}

// Images whose kind records no mode or rate take MFM and the rate the
// format asks.
void settleRecording(Diskette& disk, const RawLayout& layout) {
    if (disk.modeKnown && disk.rateKnown) return;
    Track model;
    model.mode = layout.mode;
    const RateClass asked = trackRateClass(model);
    for (Track& t : disk.tracks)
        t.mode = imdModeOf(disk.modeKnown ? trackRecording(t) : Recording::MFM,
                           disk.rateKnown ? trackRateClass(t) : asked);
}

void layOut(Diskette& disk, const RawLayout& layout) {
    disk.tracks.clear();
    const size_t size = size_t(128) << layout.sizeCode;
    for (unsigned c = 0; c < layout.cylinders; ++c)
        for (unsigned h = 0; h < layout.sides; ++h) {
            Track t;
            t.mode = layout.mode;
            t.cylinder = uint8_t(c);
            t.head = uint8_t(h);
            t.sizeCode = layout.sizeCode;
            t.headMap = layout.heads[h] != h;
            const uint8_t* data = disk.rawBytes.data() + trackIndex(disk.order, layout, c, h) * trackBytes(layout);
            for (uint8_t r : layout.ids[h]) {
                Sector s;
                s.c = uint8_t(c), s.h = layout.heads[h], s.r = r, s.n = layout.sizeCode;
                storeSectorData(s, {data, size});
                s.record = recordKind(s);
                t.sectors.push_back(std::move(s));
                data += size;
            }
            disk.tracks.push_back(std::move(t));
        }
    disk.tpi48 = layout.cylinders <= 42;
    disk.layout = layout;
    disk.layoutGiven = true;
    disk.writeProtected = !disk.saveAllowed;
}

}  // namespace

uint16_t applyLayout(Diskette& disk, const RawLayout& layout) {
    if (disk.kind != ImageKind::raw) {
        settleRecording(disk, layout);
        return layoutTaken;
    }
    if (disk.layoutGiven) {
        if (disk.layout == layout) return layoutTaken;
        // Sectors written under one layout cannot be read under another.
        if (disk.changed) return layoutConflict;
    }
    if (!rawDumpFits(uint64_t(trackBytes(layout)) * layout.cylinders * layout.sides, disk.rawBytes.size()))
        return layoutSizeMismatch;
    layOut(disk, layout);
    return layoutTaken;
}

bool encodeRaw(const Diskette& disk, std::vector<uint8_t>& bytes, std::string* error) {
    // What the tracks do not cover (a tail) stays as the file had it.
    bytes = disk.rawBytes;
    const RawLayout& layout = disk.layout;
    const size_t size = size_t(128) << layout.sizeCode;
    for (const Track& t : disk.tracks) {
        size_t at = trackIndex(disk.order, layout, t.cylinder, t.head) * trackBytes(layout);
        for (uint8_t r : layout.ids[t.head]) {
            auto s = std::find_if(t.sectors.begin(), t.sectors.end(), [&](const Sector& x) {
                return !x.unavailable && x.r == r && x.size == size;
            });
            if (t.cylinder >= layout.cylinders || t.head >= layout.sides || s == t.sectors.end()) {
                if (error)
                    *error = disk.path + ": cannot save the image: cylinder " + std::to_string(t.cylinder) +
                             " side " + std::to_string(t.head) + " no longer has the layout a raw dump keeps";
                return false;
            }
            SectorScratch scratch;
            const auto data = sectorData(*s, scratch);
            std::copy(data.begin(), data.end(), bytes.begin() + long(at));
            at += size;
        }
    }
    return true;
}

}  // namespace pc
