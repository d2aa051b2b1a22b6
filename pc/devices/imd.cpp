#include "imd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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

// The image's bytes as the parser meets them: all in memory, or a window
// of the open file moved along as the parse goes, so that loading a file
// copies none of its sector data.
struct Reader {
    std::span<const uint8_t> window;  // the bytes from windowStart on that are at hand
    uint64_t windowStart = 0;
    uint64_t size = 0;                // of the whole image
    uint64_t pos = 0;
    const ImageFile* file = nullptr;  // nullptr: window is the whole image
    // A file's first bytes, the first window; later windows of the same
    // size take its memory, so that a scan touches no new pages.
    std::vector<uint8_t> buffer;
    bool has(uint64_t n) const { return size - pos >= n; }
    // n bytes from offset (all within the image), or nullptr when the file
    // cannot give them. Inline for the look at each sector record.
    const uint8_t* at(uint64_t offset, size_t n) {
        if (offset >= windowStart && offset + n <= windowStart + window.size())
            return window.data() + (offset - windowStart);
        return moveWindow(offset, n);
    }
    const uint8_t* moveWindow(uint64_t offset, size_t n);
};

const uint8_t* Reader::moveWindow(uint64_t offset, size_t n) {
    if (!file) return nullptr;
    const size_t length = size_t(std::min<uint64_t>(std::max(n, buffer.capacity()), size - offset));
    if (buffer.size() < length) buffer.resize(length);
    if (!file->read(offset, buffer.data(), length)) return nullptr;
    window = {buffer.data(), length};
    windowStart = offset;
    return buffer.data();
}

bool damaged(std::string* error, const std::string& path, uint64_t offset, const std::string& what) {
    if (error)
        *error = path + ": damaged ImageDisk image at byte offset " + std::to_string(offset) + ": " + what;
    return false;
}

bool unreadable(std::string* error, const std::string& path) {
    if (error) *error = path + ": cannot read: the file changed while it was read";
    return false;
}

// Parses the track at in.pos. From a file the track is only checked, and
// its sectors are built when it is first used (fillImdTrack): a program
// that lists a directory needs a track or two of the diskette.
// build: whether the sectors are made (from memory) or only checked (the
// scan of a file); a parameter of the template, since the scan runs the
// record loop for every sector of the image.
template <bool build>
bool parseTrack(Reader& in, const std::string& path, Track& track, std::string* error) {
    const uint64_t start = in.pos;
    if (!in.has(5)) return damaged(error, path, in.pos, "track header cut short");
    const uint8_t* h = in.at(in.pos, 5);
    if (!h) return unreadable(error, path);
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
    if constexpr (build) {
        const uint8_t* maps = in.at(in.pos, mapsLength);
        if (!maps) return unreadable(error, path);
        track.sectors.assign(count, Sector{});
        for (unsigned i = 0; i < count; ++i) {
            Sector& s = track.sectors[i];
            s.r = maps[i];
            s.c = track.cylinderMap ? maps[count + i] : track.cylinder;
            s.h = track.headMap ? maps[count * (1u + track.cylinderMap) + i] : track.head;
            s.n = track.sizeCode;
        }
    }
    in.pos += mapsLength;

    const size_t size = size_t(128) << track.sizeCode;
    for (unsigned i = 0; i < count; ++i) {
        if (!in.has(1)) return damaged(error, path, in.pos, "sector record cut short");
        const uint8_t* record = in.at(in.pos, 1);
        if (!record) return unreadable(error, path);
        const uint8_t kind = *record;
        if (kind > 8)
            return damaged(error, path, in.pos, "sector record kind " + std::to_string(kind) + " is not 0 to 8");
        ++in.pos;
        if (kind == 0) {
            if constexpr (build) {
                track.sectors[i].record = kind;
                track.sectors[i].unavailable = true;
            }
            continue;
        }
        const bool compressed = kind % 2 == 0;
        const size_t length = compressed ? 1 : size;
        if (!in.has(length)) return damaged(error, path, in.pos, "sector data cut short");
        if constexpr (build) {
            Sector& s = track.sectors[i];
            s.record = kind;
            s.deleted = kind == 3 || kind == 4 || kind == 7 || kind == 8;
            s.dataError = kind >= 5;
            s.size = uint16_t(size);
            const uint8_t* data = in.at(in.pos, length);
            if (!data) return unreadable(error, path);
            if (compressed)
                s.fill = *data;
            else
                storeSectorData(s, {data, size});
        }
        in.pos += length;
    }
    if constexpr (!build) {
        track.pending = true;
        track.fileAt = start;
        track.fileLength = in.pos - start;
    }
    return true;
}

bool parse(Reader& in, const std::string& path, Diskette& disk, std::string* error) {
    disk = Diskette{};
    disk.path = path;
    static const char magic[] = "IMD ";
    const uint8_t* head = in.has(4) ? in.at(0, 4) : nullptr;
    if (!head || std::memcmp(head, magic, 4) != 0) return damaged(error, path, 0, "no \"IMD\" header line");
    for (;; ++in.pos) {
        if (!in.has(1)) return damaged(error, path, in.pos, "the comment has no end mark 1Ah");
        const uint8_t* c = in.at(in.pos, 1);
        if (!c) return unreadable(error, path);
        if (*c == endOfComment) break;
        disk.headerText.push_back(*c);
    }
    ++in.pos;
    std::array<std::array<bool, 2>, maxCylinder + 1> seen{};  // by cylinder and head
    while (in.pos < in.size) {
        const uint64_t start = in.pos;
        Track track;
        if (!(in.file ? parseTrack<false>(in, path, track, error) : parseTrack<true>(in, path, track, error)))
            return false;
        if (seen[track.cylinder][track.head])
            return damaged(error, path, start,
                           "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) +
                               " occurs twice");
        seen[track.cylinder][track.head] = true;
        disk.tracks.push_back(std::move(track));
    }
    disk.tpi48 = cylinderCount(disk) <= 42;
    return true;
}

}  // namespace

bool parseImd(const std::vector<uint8_t>& bytes, const std::string& path, Diskette& disk, std::string* error) {
    Reader in;
    in.window = bytes;
    in.size = bytes.size();
    return parse(in, path, disk, error);
}

bool scanImd(std::shared_ptr<const ImageFile> file, std::vector<uint8_t> start, const std::string& path,
             Diskette& disk, std::string* error) {
    Reader in;
    in.file = file.get();
    in.size = file->size;
    in.buffer = std::move(start);
    in.window = in.buffer;
    if (!parse(in, path, disk, error)) return false;
    disk.file = std::move(file);
    return true;
}

bool fillImdTrack(const Diskette& disk, Track& track) {
    const std::span<const uint8_t> bytes = disk.file->readTrackBytes(track.fileAt, track.fileLength);
    if (bytes.empty()) return false;
    Reader in;
    in.window = bytes;
    in.size = bytes.size();
    Track read;
    read.sectors = std::move(track.sectors);  // sectors to fill again, if any
    // The file must still hold what the scan found.
    if (!parseTrack<true>(in, disk.path, read, nullptr) || in.pos != bytes.size() || read.mode != track.mode ||
        read.cylinder != track.cylinder || read.head != track.head || read.cylinderMap != track.cylinderMap ||
        read.headMap != track.headMap || read.sizeCode != track.sizeCode)
        return false;
    track.sectors = std::move(read.sectors);
    return true;
}

bool loadImd(const std::string& path, Diskette& disk, std::string* error) {
    ImageOptions options;
    options.kind = ImageKind::imd;
    return loadImage(path, options, disk, error);
}

std::vector<uint8_t> encodeImd(const Diskette& disk, std::string* error) {
    std::vector<uint8_t> out(disk.headerText);
    out.push_back(endOfComment);
    for (const Track& t : disk.tracks) {
        if (t.pending) {
            // Untouched: as the file holds it.
            const size_t at = out.size();
            out.resize(at + t.fileLength);
            if (!disk.file->read(t.fileAt, out.data() + at, t.fileLength)) {
                changedFileRefused(disk, error);
                return {};
            }
            continue;
        }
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
    const std::vector<uint8_t> bytes = encodeImd(disk, error);
    return !bytes.empty() && replaceFileWithBytes(path, bytes, error);
}

}  // namespace pc
