// The in-memory diskette: tracks as the drive's head meets them, each with
// its recording mode, rate class and its sectors in the order they pass the
// head. Image formats load into this and save from it.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pc {

enum class Recording : uint8_t { FM, MFM };

// What the medium holds, not what the controller is set to: a low-rate track
// reads at 250 kbit/s in a 300 rpm drive and at 300 kbit/s in a 360 rpm
// 1.2M drive; a high-rate track at 500 kbit/s in either.
enum class RateClass : uint8_t { low, high };

// Most sectors of a kept diskette hold one byte repeated (an empty
// directory, unused blocks), and an image records them so. Such a sector
// keeps just that byte until a write gives it different ones: loading then
// costs no memory for them, and listing a directory touches only the
// directory. Read and write its data only through sectorData() and
// storeSectorData().
struct Sector {
    uint8_t c = 0, h = 0, r = 0, n = 0;  // the ID field
    uint16_t size = 0;                   // data field length, 128 << n; 0 when unavailable
    uint8_t fill = 0;                    // every byte of the field while bytes is empty
    std::vector<uint8_t> bytes;          // the field, once its bytes differ
    bool deleted = false;                // deleted data address mark
    bool dataError = false;              // data field fails its CRC
    bool unavailable = false;            // no ID on the track at all
    uint8_t record = 1;                  // IMD record kind it was loaded from (0..8)
};

struct Track {
    uint8_t mode = 5;  // IMD mode 0..5: 500/300/250 kbit/s, FM for 0-2, MFM for 3-5
    uint8_t cylinder = 0, head = 0;  // physical position on the diskette
    uint8_t sizeCode = 2;            // the track's size code as the image gives it
    bool cylinderMap = false;        // image carries a cylinder map (IDs may differ)
    bool headMap = false;            // image carries a head map
    std::vector<Sector> sectors;     // in the order they pass the head
    // Sectors not yet taken from the file (a raw dump's, an ImageDisk
    // track's): the track has none until findTrack fills it.
    bool pending = false;
    // Taken from the file and not written since: its sectors may be let go
    // and taken again when next used.
    bool refillable = false;
    uint32_t lastUse = 0;  // Diskette::trackUses when it was last found
    uint64_t fileAt = 0;  // ImageDisk: where the whole track (header, maps, records) lies in the file
    uint64_t fileLength = 0;
};

inline Recording trackRecording(const Track& t) { return t.mode >= 3 ? Recording::MFM : Recording::FM; }
inline RateClass trackRateClass(const Track& t) {
    return (t.mode % 3) == 0 ? RateClass::high : RateClass::low;
}
// IMD mode for a track written at the given controller rate.
inline uint8_t imdMode(Recording recording, unsigned kbps) {
    uint8_t rate = kbps >= 500 ? 0 : kbps >= 300 ? 1 : 2;
    return uint8_t(rate + (recording == Recording::MFM ? 3 : 0));
}
// The controller rate, in kbit/s, a track of that IMD mode was written at.
inline unsigned imdModeKbps(uint8_t mode) {
    static constexpr unsigned kbps[3] = {500, 300, 250};
    return kbps[mode % 3];
}

// The kinds of image file a drive takes.
enum class ImageKind : uint8_t { imd, hfe, dsk, edsk, teledisk, copyqm, apridisk, jv3, ldbs, qrst, raw };

// The order of the tracks in a raw dump: cylinder by cylinder alternating
// sides; side 0 outwards then side 1 back inwards; both sides outwards.
enum class RawOrder : uint8_t { alternate, outAndBack, outAndOut };

// An image file kept open and read a track at a time (raw dumps, ImageDisk).
struct ImageFile {
    int fd = -1;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;  // as opened
    ImageFile(int descriptor, uint64_t bytes, int64_t seconds, int64_t nanoseconds)
        : fd(descriptor), size(bytes), modifiedSeconds(seconds), modifiedNanoseconds(nanoseconds) {}
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();
    // length bytes from offset; false when the file no longer has them.
    bool read(uint64_t offset, uint8_t* out, size_t length) const;
    // The same into one buffer that every call reuses (a whole diskette is
    // read a track at a time); empty when the file no longer has them.
    std::span<const uint8_t> readTrackBytes(uint64_t offset, size_t length) const;
    // Nobody has written to the file since it was opened: what was found
    // in it then still holds.
    bool unchanged() const;
};

// A raw dump's physical layout, as the program's format gives it. The dump
// holds each track's sectors in ascending ID order.
struct RawLayout {
    uint8_t cylinders = 0, sides = 0, sectorsPerTrack = 0, sizeCode = 0;
    std::array<std::vector<uint8_t>, 2> ids;  // R per side, ascending
    std::array<uint8_t, 2> heads{};           // H per side
    uint8_t mode = 5;                         // IMD mode of every track
    bool operator==(const RawLayout&) const = default;
};

struct Diskette {
    std::string path;                 // image file it came from
    ImageKind kind = ImageKind::imd;
    std::vector<uint8_t> headerText;  // header line and comment, up to (without) the 1Ah
    std::vector<Track> tracks;        // in image order
    bool writeProtected = false;
    bool changed = false;             // something was written since loading
    bool tpi48 = false;               // 42 or fewer cylinders: 48 tpi track pitch
    bool saveAllowed = true;          // the file and its folder take a save, and no ",ro"
    std::string readOnlyReason;       // why the kind cannot be saved; empty: it can
    bool readOnlyReasonShown = false;
    bool modeKnown = true;            // the image records each track's FM or MFM
    bool rateKnown = true;            // the image records each track's data rate
    // Raw dumps and ImageDisk files: the open file, from which pending
    // tracks are read on first use. A raw dump's sectors are placed on
    // tracks once a layout is given.
    RawOrder order = RawOrder::alternate;
    std::shared_ptr<const ImageFile> file;
    bool fileChanged = false;  // a track could not be taken from the changed file; never saved
    bool layoutGiven = false;
    RawLayout layout;
    // A new diskette, blank when it went in: its track pitch is the one the
    // formatting drive gave it (settleTrackPitch).
    bool blankAtStart = false;
    uint32_t trackUses = 0;  // findTrack calls, to tell the least recently used track
    size_t lastFound = 0;    // index of the track findTrack found last
};

// A diskette that was blank when it went in and that a 96 tpi drive
// formatted on even head positions only (double stepping) holds the wide
// tracks of a 48 tpi diskette: track 2c of the drive is its cylinder c.
// Makes it so, before the diskette is saved.
inline void settleTrackPitch(Diskette& disk) {
    if (!disk.blankAtStart || disk.tpi48 || disk.tracks.empty()) return;
    for (const Track& t : disk.tracks)
        if (t.cylinder % 2) return;
    for (Track& t : disk.tracks) {
        t.cylinder = uint8_t(t.cylinder / 2);
        t.cylinderMap = std::any_of(t.sectors.begin(), t.sectors.end(),
                                    [&](const Sector& s) { return s.c != t.cylinder; });
    }
    disk.tpi48 = true;
}

// Largest data field an image holds (size code 6).
constexpr size_t maxSectorSize = 8192;
using SectorScratch = std::array<uint8_t, maxSectorSize>;

// The sector's data field: its own bytes, or for a uniform sector its fill
// byte spread over scratch, so that reading never expands the sector.
inline std::span<const uint8_t> sectorData(const Sector& s, SectorScratch& scratch) {
    if (!s.bytes.empty()) return s.bytes;
    std::fill_n(scratch.begin(), s.size, s.fill);
    return {scratch.data(), s.size};
}

// Every byte equals the next: one vectorised comparison of the field with
// itself shifted by a byte, where a directory sector of E5h would otherwise
// be looked at byte by byte.
inline bool allBytesEqual(std::span<const uint8_t> bytes) {
    return bytes.size() < 2 || std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

// Replaces the data field with data (s.size bytes). All bytes equal: the
// sector stays (or becomes) uniform.
inline void storeSectorData(Sector& s, std::span<const uint8_t> data) {
    const bool uniform = !data.empty() && allBytesEqual(data);
    if (uniform) {
        s.fill = data[0];
        s.bytes.clear();
        s.bytes.shrink_to_fit();
    } else {
        s.bytes.assign(data.begin(), data.end());
    }
    s.size = uint16_t(data.size());
}

// The IMD record kind a sector is saved as: 0 unavailable, 1 normal data,
// 3 deleted, 5 data error, 7 both; one more (2, 4, 6, 8) when all its bytes
// are equal and the record holds just one of them.
inline uint8_t recordKind(const Sector& s) {
    if (s.unavailable) return 0;
    uint8_t kind = uint8_t(1 + (s.deleted ? 2 : 0) + (s.dataError ? 4 : 0));
    bool uniform = s.size != 0 && allBytesEqual(s.bytes);
    return uint8_t(kind + (uniform ? 1 : 0));
}

// Takes a pending track's sectors from the file. A file changed since it
// was opened leaves the track without sectors and the diskette unsaved.
void fillPendingTrack(Diskette& disk, Track& track);
// The same, first letting go of the sectors of the least recently used
// tracks that the file can give again, so that reading a whole diskette
// keeps a few tracks in memory rather than all of them.
void takePendingTrack(Diskette& disk, Track& track);

// The track at a physical cylinder and head, or nullptr.
inline Track* findTrack(Diskette& disk, unsigned cylinder, unsigned head) {
    // The controller asks for the same track sector after sector.
    auto matches = [&](const Track& t) { return t.cylinder == cylinder && t.head == head; };
    if (disk.lastFound >= disk.tracks.size() || !matches(disk.tracks[disk.lastFound])) {
        auto it = std::find_if(disk.tracks.begin(), disk.tracks.end(), matches);
        if (it == disk.tracks.end()) return nullptr;
        disk.lastFound = size_t(it - disk.tracks.begin());
    }
    Track& t = disk.tracks[disk.lastFound];
    if (t.pending) takePendingTrack(disk, t);
    t.lastUse = ++disk.trackUses;
    return &t;
}

// Highest physical cylinder + 1.
inline unsigned cylinderCount(const Diskette& disk) {
    unsigned count = 0;
    for (const Track& t : disk.tracks)
        if (t.cylinder + 1u > count) count = t.cylinder + 1u;
    return count;
}

}  // namespace pc
