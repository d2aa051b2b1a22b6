// Raw sector dumps: the sectors alone, track after track, so their layout
// comes from the format of the program that reads them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// The tracks are placed now, their sectors on first use: a program that
// reads a directory touches a track or two of the dump.
void layOut(Diskette& disk, const RawLayout& layout) {
    disk.tracks.clear();
    disk.tracks.reserve(size_t(layout.cylinders) * layout.sides);
    for (unsigned c = 0; c < layout.cylinders; ++c)
        for (unsigned h = 0; h < layout.sides; ++h) {
            Track t;
            t.mode = layout.mode;
            t.cylinder = uint8_t(c);
            t.head = uint8_t(h);
            t.sizeCode = layout.sizeCode;
            t.headMap = layout.heads[h] != h;
            t.pending = true;
            disk.tracks.push_back(std::move(t));
        }
    disk.tpi48 = layout.cylinders <= 42;
    disk.layout = layout;
    disk.layoutGiven = true;
    disk.writeProtected = !disk.saveAllowed;
}

}  // namespace

ImageFile::~ImageFile() {
    if (fd >= 0) close(fd);
}

bool ImageFile::unchanged() const {
    struct stat st;
    return fstat(fd, &st) == 0 && uint64_t(st.st_size) == size && st.st_mtim.tv_sec == modifiedSeconds &&
           st.st_mtim.tv_nsec == modifiedNanoseconds;
}

bool ImageFile::read(uint64_t offset, uint8_t* out, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, out + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::span<const uint8_t> ImageFile::readTrackBytes(uint64_t offset, size_t length) const {
    static std::vector<uint8_t> buffer;
    if (buffer.size() < length) buffer.resize(length);
    if (!read(offset, buffer.data(), length)) return {};
    return {buffer.data(), length};
}

bool fillRawTrack(const Diskette& disk, Track& t) {
    const RawLayout& layout = disk.layout;
    const size_t size = size_t(128) << layout.sizeCode;
    const size_t length = trackBytes(layout);
    const std::span<const uint8_t> bytes =
        disk.file->readTrackBytes(trackIndex(disk.order, layout, t.cylinder, t.head) * length, length);
    if (bytes.empty()) return false;
    const uint8_t* data = bytes.data();
    const std::vector<uint8_t>& ids = layout.ids[t.head];
    // Copies of a blank sector keep the memory of sectors filled before.
    t.sectors.assign(ids.size(), Sector{});
    for (size_t i = 0; i < ids.size(); ++i) {
        Sector& s = t.sectors[i];
        s.c = t.cylinder, s.h = layout.heads[t.head], s.r = ids[i], s.n = layout.sizeCode;
        storeSectorData(s, {data, size});
        s.record = recordKind(s);
        data += size;
    }
    return true;
}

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
    // A new dump is blank: the layout only says what its save holds.
    if (!disk.file) {
        disk.layout = layout;
        disk.layoutGiven = true;
        return layoutTaken;
    }
    if (!rawDumpFits(uint64_t(trackBytes(layout)) * layout.cylinders * layout.sides, disk.file->size))
        return layoutSizeMismatch;
    layOut(disk, layout);
    return layoutTaken;
}

bool encodeRaw(const Diskette& disk, std::vector<uint8_t>& bytes, std::string* error) {
    const RawLayout& layout = disk.layout;
    auto fail = [&](const std::string& why) {
        if (error) *error = disk.path + ": cannot save the image: " + why;
        return false;
    };
    if (disk.file) {
        // What the tracks do not cover (a tail), and tracks nobody used,
        // stay as the file has them.
        bytes.resize(disk.file->size);
        if (!disk.file->read(0, bytes.data(), bytes.size())) return changedFileRefused(disk, error);
    } else {
        // A new dump holds the whole layout, so every track must be there.
        if (!disk.layoutGiven) return fail("no format gave the layout a raw dump keeps");
        bytes.assign(trackBytes(layout) * layout.cylinders * layout.sides, 0);
        std::vector<bool> formatted(size_t(layout.cylinders) * layout.sides);
        for (const Track& t : disk.tracks)
            if (t.cylinder < layout.cylinders && t.head < layout.sides) formatted[t.cylinder * layout.sides + t.head] = true;
        for (size_t i = 0; i < formatted.size(); ++i)
            if (!formatted[i])
                return fail("cylinder " + std::to_string(i / layout.sides) + " side " +
                            std::to_string(i % layout.sides) +
                            " is not formatted, and a raw dump holds every track of its layout");
    }
    const size_t size = size_t(128) << layout.sizeCode;
    for (const Track& t : disk.tracks) {
        // A track nobody touched is still the file's.
        if (t.pending) continue;
        size_t at = trackIndex(disk.order, layout, t.cylinder, t.head) * trackBytes(layout);
        for (uint8_t r : layout.ids[t.head]) {
            auto s = std::find_if(t.sectors.begin(), t.sectors.end(), [&](const Sector& x) {
                return !x.unavailable && x.r == r && x.size == size;
            });
            if (t.cylinder >= layout.cylinders || t.head >= layout.sides || s == t.sectors.end())
                return fail("cylinder " + std::to_string(t.cylinder) + " side " + std::to_string(t.head) +
                            " no longer has the layout a raw dump keeps");
            SectorScratch scratch;
            const auto data = sectorData(*s, scratch);
            std::copy(data.begin(), data.end(), bytes.begin() + long(at));
            at += size;
        }
    }
    return true;
}

}  // namespace pc
