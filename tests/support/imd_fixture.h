// Test diskettes: a small builder that writes ImageDisk files from a compact
// description, and a runner of the cpmtools + dsktrans pipeline that makes
// CP/M diskettes nobody here wrote. Header-only.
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
    return uint8_t(c * 7 + h * 101 + r * 31 + i * 3 + (i >> 8));
}

struct SectorSpec {
    uint8_t r = 1;
    uint8_t record = normal;
    int fill = -1;               // compressed records and fill >= 0: every byte this value
    std::vector<uint8_t> bytes;  // when not empty: exactly these bytes
    int c = -1, h = -1;          // ID cylinder / head when they differ from the track's
};

struct TrackSpec {
    uint8_t mode = mfm250;
    uint8_t cylinder = 0, head = 0;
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
    if (!s.bytes.empty()) {
        std::vector<uint8_t> d(s.bytes);
        d.resize(size);
        return d;
    }
    bool isCompressed = s.record % 2 == 0;
    if (isCompressed || s.fill >= 0) return std::vector<uint8_t>(size, uint8_t(s.fill >= 0 ? s.fill : 0xE5));
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) d[i] = patternByte(idCylinder(t, s), idHead(t, s), s.r, unsigned(i));
    return d;
}

// A track of count sectors numbered first, first+1, ... in that order.
inline TrackSpec uniformTrack(uint8_t mode, uint8_t cylinder, uint8_t head, uint8_t sizeCode, unsigned count,
                              uint8_t first = 1) {
    TrackSpec t{mode, cylinder, head, sizeCode, {}};
    for (unsigned i = 0; i < count; ++i) {
        SectorSpec s;
        s.r = uint8_t(first + i);
        t.sectors.push_back(s);
    }
    return t;
}

inline ImageSpec uniformImage(uint8_t mode, unsigned cylinders, unsigned heads, uint8_t sizeCode, unsigned sectors,
                              uint8_t first = 1) {
    ImageSpec spec;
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
        bool cylMap = false, headMap = false;
        for (const SectorSpec& s : t.sectors) {
            cylMap |= s.c >= 0;
            headMap |= s.h >= 0;
        }
        out.push_back(t.mode);
        out.push_back(t.cylinder);
        out.push_back(uint8_t(t.head | (cylMap ? 0x80 : 0) | (headMap ? 0x40 : 0)));
        out.push_back(uint8_t(t.sectors.size()));
        out.push_back(t.sizeCode);
        for (const SectorSpec& s : t.sectors) out.push_back(s.r);
        if (cylMap)
            for (const SectorSpec& s : t.sectors) out.push_back(idCylinder(t, s));
        if (headMap)
            for (const SectorSpec& s : t.sectors) out.push_back(idHead(t, s));
        for (const SectorSpec& s : t.sectors) {
            out.push_back(s.record);
            if (s.record == unavailable) continue;
            std::vector<uint8_t> d = sectorData(t, s);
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
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A scratch path of the test's temporary folder, unique to this process
// (tests run side by side) and removed, folder or file, when it exits.
inline std::string scratchPath(const std::string& tempDir, const std::string& name) {
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string& p : made) std::system(("rm -rf '" + p + "'").c_str());
        });
    std::string path = tempDir + "/kv_" + std::to_string(getpid()) + "_" + name;
    made.push_back(path);
    return path;
}

inline std::string writeImd(const std::string& path, const ImageSpec& spec) {
    writeFile(path, imdBytes(spec));
    return path;
}

// ---- CP/M diskettes made by the peers

struct CpmDisk {
    std::string diskdef;         // cpmtools diskdefs entry, "diskdef NAME ... end"
    std::string format;          // its NAME
    unsigned imageBytes = 0;     // size of the raw image
    std::string dsktransFormat;  // libdsk's name of the physical layout, e.g. "ibm360"
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // "0:NAME.EXT", contents
};

// A CP/M diskette in the PC's 360K layout (80 tracks of 9 x 512 bytes, one
// reserved track, 2 KB blocks, 64 entries), under the given diskdef name.
inline CpmDisk cpmDisk360(const std::string& format) {
    CpmDisk cpm;
    cpm.format = format;
    cpm.diskdef = "diskdef " + format +
                  "\n  seclen 512\n  tracks 80\n  sectrk 9\n  blocksize 2048\n"
                  "  maxdir 64\n  skew 0\n  boottrk 1\n  os 2.2\nend\n";
    cpm.imageBytes = 80 * 9 * 512;
    cpm.dsktransFormat = "ibm360";
    return cpm;
}

// Makes dir/disk.raw with mkfs.cpm and cpmcp, and dir/disk.imd from it with
// dsktrans. Returns the IMD's path, or an empty string with *log saying why.
inline std::string makeCpmImd(const std::string& dir, const CpmDisk& disk, std::string* log) {
    auto run = [&](const std::string& command) {
        std::string full = "cd '" + dir + "' && " + command + " >>tools.log 2>&1";
        if (std::system(full.c_str()) == 0) return true;
        if (log) {
            std::ifstream f(dir + "/tools.log");
            *log = command + " failed: " + std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        }
        return false;
    };
    writeFile(dir + "/diskdefs", std::vector<uint8_t>(disk.diskdef.begin(), disk.diskdef.end()));
    writeFile(dir + "/disk.raw", std::vector<uint8_t>(disk.imageBytes, 0xE5));
    if (!run("mkfs.cpm -f " + disk.format + " disk.raw")) return {};
    for (size_t i = 0; i < disk.files.size(); ++i) {
        std::string host = "file" + std::to_string(i);
        writeFile(dir + "/" + host, disk.files[i].second);
        if (!run("cpmcp -f " + disk.format + " disk.raw " + host + " " + disk.files[i].first)) return {};
    }
    if (!run("rm -f disk.imd && dsktrans -itype raw -otype imd -format " + disk.dsktransFormat +
             " disk.raw disk.imd </dev/null"))
        return {};
    return dir + "/disk.imd";
}

}  // namespace imdfix
