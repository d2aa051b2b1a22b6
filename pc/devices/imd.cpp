#include "imd.h"

#include <cstring>

#include "image.h"

namespace pc {

namespace {

// Limits past which a track description is taken as damage rather than an
// unusual diskette.
constexpr unsigned maxCylinder = 127;
constexpr unsigned maxSizeCode = 6;
constexpr uint8_t endOfComment = 0x1A;
constexpr uint8_t flagCylinderMap = 0x80;
constexpr uint8_t flagHeadMap = 0x40;

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    bool has(size_t n) const { return bytes.size() - pos >= n; }
};

bool damaged(std::string* error, const std::string& path, size_t offset, const std::string& what) {
    if (error)
        *error = path + ": damaged ImageDisk image at byte offset " + std::to_string(offset) + ": " + what;
    return false;
}

bool parseTrack(Reader& in, const std::string& path, Track& track, std::string* error) {
    size_t start = in.pos;
    if (!in.has(5)) return damaged(error, path, in.pos, "track header cut short");
    const uint8_t* h = &in.bytes[in.pos];
    if (h[0] > 5) return damaged(error, path, start, "track mode " + std::to_string(h[0]) + " is not 0 to 5");
    if (h[1] > maxCylinder)
        return damaged(error, path, start + 1, "cylinder " + std::to_string(h[1]) + " out of range");
    if ((h[2] & 0x3E) != 0)
        return damaged(error, path, start + 2, "head byte " + std::to_string(h[2]) + " is not 0 or 1 with map flags");
    if (h[3] > imdMaxSectorsPerTrack)
        return damaged(error, path, start + 3, "sector count " + std::to_string(h[3]) + " out of range");
    if (h[4] > maxSizeCode)
        return damaged(error, path, start + 4, "sector size code " + std::to_string(h[4]) + " out of range");
    track.mode = h[0];
    track.cylinder = h[1];
    track.head = h[2] & 1;
    track.cylinderMap = h[2] & flagCylinderMap;
    track.headMap = h[2] & flagHeadMap;
    unsigned count = h[3];
    track.sizeCode = h[4];
    in.pos += 5;

    size_t mapsLength = count * (1u + track.cylinderMap + track.headMap);
    if (!in.has(mapsLength)) return damaged(error, path, in.pos, "sector maps cut short");
    track.sectors.assign(count, Sector{});
    for (unsigned i = 0; i < count; ++i) {
        Sector& s = track.sectors[i];
        s.r = in.bytes[in.pos + i];
        s.c = track.cylinderMap ? in.bytes[in.pos + count + i] : track.cylinder;
        s.h = track.headMap ? in.bytes[in.pos + count * (1u + track.cylinderMap) + i] : track.head;
        s.n = track.sizeCode;
    }
    in.pos += mapsLength;

    size_t size = size_t(128) << track.sizeCode;
    for (Sector& s : track.sectors) {
        if (!in.has(1)) return damaged(error, path, in.pos, "sector record cut short");
        uint8_t kind = in.bytes[in.pos];
        if (kind > 8)
            return damaged(error, path, in.pos, "sector record kind " + std::to_string(kind) + " is not 0 to 8");
        s.record = kind;
        ++in.pos;
        if (kind == 0) {
            s.unavailable = true;
            continue;
        }
        s.deleted = kind == 3 || kind == 4 || kind == 7 || kind == 8;
        s.dataError = kind >= 5;
        bool compressed = kind % 2 == 0;
        if (!in.has(compressed ? 1 : size)) return damaged(error, path, in.pos, "sector data cut short");
        if (compressed) {
            s.size = uint16_t(size);
            s.fill = in.bytes[in.pos];
        } else {
            storeSectorData(s, {in.bytes.data() + in.pos, size});
        }
        in.pos += compressed ? 1 : size;
    }
    return true;
}

}  // namespace

bool parseImd(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error) {
    disk = Diskette{};
    disk.path = path;
    static const char magic[] = "IMD ";
    if (bytes.size() < 4 || std::memcmp(bytes.data(), magic, 4) != 0)
        return damaged(error, path, 0, "no \"IMD\" header line");
    size_t end = 0;
    while (end < bytes.size() && bytes[end] != endOfComment) ++end;
    if (end == bytes.size()) return damaged(error, path, end, "the comment has no end mark 1Ah");
    disk.headerText.assign(bytes.begin(), bytes.begin() + end);

    Reader in{bytes, end + 1};
    while (in.pos < bytes.size()) {
        size_t start = in.pos;
        Track track;
        if (!parseTrack(in, path, track, error)) return false;
        if (findTrack(disk, track.cylinder, track.head))
            return damaged(error, path, start,
                           "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) +
                               " occurs twice");
        disk.tracks.push_back(std::move(track));
    }
    disk.tpi48 = cylinderCount(disk) <= 42;
    return true;
}

bool loadImd(const std::string& path, Diskette& disk, std::string* error) {
    ImageOptions options;
    options.kind = ImageKind::imd;
    return loadImage(path, options, disk, error);
}

std::vector<uint8_t> encodeImd(const Diskette& disk) {
    std::vector<uint8_t> out(disk.headerText);
    out.push_back(endOfComment);
    for (const Track& t : disk.tracks) {
        out.push_back(t.mode);
        out.push_back(t.cylinder);
        out.push_back(uint8_t(t.head | (t.cylinderMap ? flagCylinderMap : 0) | (t.headMap ? flagHeadMap : 0)));
        out.push_back(uint8_t(t.sectors.size()));
        out.push_back(t.sizeCode);
        for (const Sector& s : t.sectors) out.push_back(s.r);
        if (t.cylinderMap)
            for (const Sector& s : t.sectors) out.push_back(s.c);
        if (t.headMap)
            for (const Sector& s : t.sectors) out.push_back(s.h);
        for (const Sector& s : t.sectors) {
            out.push_back(s.record);
            if (s.record == 0) continue;
            if (s.record % 2 == 0)
                out.push_back(s.bytes.empty() ? s.fill : s.bytes[0]);
            else if (s.bytes.empty())
                out.insert(out.end(), s.size, s.fill);
            else
                out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
    }
    return out;
}

bool saveImd(const Diskette& disk, const std::string& path, std::string* error) {
    return replaceFileWithBytes(path, encodeImd(disk), error);
}

}  // namespace pc
