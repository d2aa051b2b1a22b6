// Test diskettes made by the peers: cpmtools (mkfs.cpm, cpmcp) writes the
// files into a raw image in CP/M's logical track order, dsktrans (libdsk)
// or, for layouts it cannot express, the fixture builder of imd_fixture.h
// lays the tracks out physically. The same layout is written as a KVFORMS.DEF
// definition, and copies of the built programs are configured for the
// matching drives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diskette/drive_table.h"
#include "imd_fixture.h"
#include "child_process.h"
#include "scratch_folder.h"

namespace kvtest {

enum class TrackOrder { sides, cylinders, eagle };

struct PeerFormat {
    std::string name;  // 1 to 4 characters: KVFORMS.DEF and diskdefs alike
    std::string description;
    int cylinders, sides, sectors, sectorSize;
    int firstSector1, firstSector2;  // R of physical position 0 on each side
    int head1, head2;                // H recorded in the IDs of each side
    bool fm, highRate, complement;
    TrackOrder order;
    std::vector<int> skew;  // physical position of logical sector i; empty: none
    int blockSize, dirEntries, bootTracks;
    std::string driveType;  // KVPC_DRIVES type of the drive it goes in
    int driveTypeCode;      // the same as a drive table code
    bool viaDsktrans;       // else the ImageDisk writer below
    int reservedSectors = 0;  // reserved space that ends inside a track (SOFS); 0: bootTracks

    int tracks() const { return cylinders * sides; }
    int reserved() const { return reservedSectors ? reservedSectors : bootTracks * sectors; }
    int dsm() const { return (tracks() * sectors - reserved()) * sectorSize / blockSize - 1; }
    int bsh() const {
        int s = 0;
        while ((128 << s) < blockSize) s++;
        return s;
    }
    int exm() const { return dsm() > 255 ? blockSize / 2048 - 1 : blockSize / 1024 - 1; }
    int dirBlocks() const { return (dirEntries * 32 + blockSize - 1) / blockSize; }
    int position(int logical) const { return skew.empty() ? logical : skew[logical]; }
    // Cylinder and head of logical track t.
    std::pair<int, int> physical(int t) const {
        switch (order) {
        case TrackOrder::sides: return {t / sides, t % sides};
        case TrackOrder::cylinders: return t < cylinders ? std::pair{t, 0} : std::pair{2 * cylinders - 1 - t, 1};
        default: return t < cylinders ? std::pair{t, 0} : std::pair{t - cylinders, 1};
        }
    }
};

// The IBM 3740 skew of 6 as physical positions of logical sectors.
inline const std::vector<int> ibm3740Skew = {0,  6,  12, 18, 24, 4,  10, 16, 22, 2,  8,  14, 20,
                                             1,  7,  13, 19, 25, 5,  11, 17, 23, 3,  9,  15, 21};

inline std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string diskdefsText(const PeerFormat& f) {
    std::ostringstream s;
    // cpmtools reserves whole tracks only: reserved space that ends inside a
    // track is told as tracks of one sector, in an unskewed layout.
    const bool oneSectorTracks = f.reservedSectors != 0;
    s << "diskdef " << f.name << "\n  seclen " << f.sectorSize << "\n  tracks "
      << (oneSectorTracks ? f.tracks() * f.sectors : f.tracks()) << "\n  sectrk " << (oneSectorTracks ? 1 : f.sectors)
      << "\n  blocksize " << f.blockSize << "\n  maxdir " << f.dirEntries;
    if (f.skew.empty() || oneSectorTracks) {
        s << "\n  skew 0";
    } else {
        s << "\n  skewtab ";
        for (size_t i = 0; i < f.skew.size(); i++) s << (i ? "," : "") << f.skew[i];
    }
    // cpmtools' CP/M 2.2 mode loses its footing on a directory that starts
    // on track 0 (cpmls aborts in malloc); its CP/M 3 mode reads such a 2.2
    // file system well.
    const int boot = oneSectorTracks ? f.reservedSectors : f.bootTracks;
    s << "\n  boottrk " << boot << "\n  os " << (boot == 0 ? "3" : "2.2") << "\nend\n";
    return s.str();
}

inline std::string kvformsText(const PeerFormat& f) {
    std::ostringstream s;
    auto sideList = [&](int head, int first) {
        s << head << " ";
        for (int i = 0; i < f.sectors; i++) s << (i ? "," : "") << first + f.position(i);
        s << "\n";
    };
    int bits = (0xFFFF0000u >> f.dirBlocks()) & 0xFFFF;
    s << "BEGIN " << f.name << " " << f.description << "\n"
      << "SIDES " << f.sides << "\nDENSITY " << (f.fm ? "FM" : "MFM") << ", " << (f.highRate ? "HIGH" : "LOW")
      << "\nSECTORS " << f.sectors << "," << f.sectorSize << "\nCYLINDERS " << f.cylinders << "\nSIDE1 ";
    sideList(f.head1, f.firstSector1);
    if (f.sides == 2) {
        s << "SIDE2 ";
        sideList(f.head2, f.firstSector2);
    }
    if (f.sectors == 1) s << "SKEW 0\n";
    s << "BSH " << f.bsh() << "\nBLM " << (1 << f.bsh()) - 1 << "\nEXM " << f.exm() << "\nDSM " << f.dsm()
      << "\nDRM " << f.dirEntries - 1 << "\nAL0 " << (bits >> 8) << "\nAL1 " << (bits & 0xFF)
      << (f.reservedSectors ? "\nSOFS " : "\nOFS ") << (f.reservedSectors ? f.reservedSectors : f.bootTracks)
      << "\nORDER "
      << (f.order == TrackOrder::sides ? "SIDES" : f.order == TrackOrder::cylinders ? "CYLINDERS" : "EAGLE")
      << "\n";
    if (f.complement) s << "COMPLEMENT\n";
    s << "END\n";
    return s.str();
}

// Runs a peer tool in a folder; fails the test when it fails.
inline ProgramRun runPeer(const std::string& folder, const std::string& tool,
                          const std::vector<std::string>& args) {
    ProgramOptions options;
    options.workingFolder = folder;
    options.env["HOME"] = folder;  // libdsk reads its formats from $HOME/.libdskrc
    return runProgram("/usr/bin/" + tool, args, options);
}

struct CpmFile {
    int user;
    std::string name;  // host name, lower case as cpmtools shows it
    std::string data;
};

// Deterministic contents that differ from block to block.
inline std::string patternBytes(size_t length, unsigned seed) {
    std::string s(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// Makes the raw image at path with the files, by mkfs.cpm and cpmcp with
// the cpmtools format of that name, formatted to its full size. Returns
// false with the failing tool's messages in *error.
inline bool makeCpmtoolsImage(const std::string& folder, const std::string& cpmtoolsFormat,
                              const std::string& raw, size_t diskBytes, const std::vector<CpmFile>& files,
                              std::string* error) {
    ProgramRun run = runPeer(folder, "mkfs.cpm", {"-f", cpmtoolsFormat, raw});
    if (run.status != 0) {
        *error = "mkfs.cpm: " + run.err;
        return false;
    }
    // mkfs.cpm writes no further than the directory; the rest of the
    // diskette is formatted too.
    std::string image = readFileBytes(raw);
    image.resize(diskBytes, '\xE5');
    writeFileBytes(raw, image);
    std::filesystem::create_directories(folder + "/in");
    for (const CpmFile& file : files) {
        std::string host = folder + "/in/" + file.name;
        writeFileBytes(host, file.data);
        run = runPeer(folder, "cpmcp",
                      {"-f", cpmtoolsFormat, raw, host, std::to_string(file.user) + ":" + file.name});
        if (run.status != 0) {
            *error = "cpmcp: " + run.err;
            return false;
        }
    }
    return true;
}

// Copies a small file into the last free blocks of the raw image: cpmcp
// takes the lowest free blocks, so a filler takes all but the last 4K first
// and is erased after. The diskette's far tracks are then in use too.
inline bool copyToDiskEnd(const std::string& folder, const std::string& cpmtoolsFormat, const std::string& raw,
                          const CpmFile& file, std::string* error) {
    ProgramRun run = runPeer(folder, "cpmls", {"-f", cpmtoolsFormat, "-D", raw});
    std::smatch m;
    if (!std::regex_search(run.out, m, std::regex(R"(([0-9]+)K Free)"))) {
        *error = "cpmls -D shows no free space: " + run.out + run.err;
        return false;
    }
    std::string filler = folder + "/in/filler";
    std::filesystem::create_directories(folder + "/in");
    writeFileBytes(filler, std::string(std::max(0, std::stoi(m[1]) - 4) * size_t(1024), 'F'));
    std::string host = folder + "/in/" + file.name;
    writeFileBytes(host, file.data);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cpmcp", "-f", cpmtoolsFormat, raw, filler, "0:filler"},
          {"cpmcp", "-f", cpmtoolsFormat, raw, host, std::to_string(file.user) + ":" + file.name},
          {"cpmrm", "-f", cpmtoolsFormat, raw, "0:filler"}}) {
        run = runPeer(folder, args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        if (run.status != 0) {
            *error = args[0] + ": " + run.err;
            return false;
        }
    }
    return true;
}

// Makes folder/NAME.raw with the files, the format written as a diskdefs
// file of the folder. Returns the raw image's path, or "" with the failing
// tool's messages in *error.
inline std::string makeRawImage(const std::string& folder, const PeerFormat& f,
                                const std::vector<CpmFile>& files, std::string* error) {
    writeFileBytes(folder + "/diskdefs", diskdefsText(f));
    std::string raw = folder + "/" + f.name + ".raw";
    size_t diskBytes = size_t(f.tracks()) * f.sectors * f.sectorSize;
    return makeCpmtoolsImage(folder, f.name, raw, diskBytes, files, error) ? raw : "";
}

// ---- the PC's 360K layout through dsktrans' own format of it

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
    auto run = [&](const std::string& tool, const std::vector<std::string>& args) {
        ProgramRun ran = runPeer(dir, tool, args);
        if (ran.status != 0 && log) *log = tool + " failed: " + ran.out + ran.err;
        return ran.status == 0;
    };
    imdfix::writeFile(dir + "/diskdefs", std::vector<uint8_t>(disk.diskdef.begin(), disk.diskdef.end()));
    imdfix::writeFile(dir + "/disk.raw", std::vector<uint8_t>(disk.imageBytes, 0xE5));
    if (!run("mkfs.cpm", {"-f", disk.format, "disk.raw"})) return {};
    for (size_t i = 0; i < disk.files.size(); ++i) {
        std::string host = "file" + std::to_string(i);
        imdfix::writeFile(dir + "/" + host, disk.files[i].second);
        if (!run("cpmcp", {"-f", disk.format, "disk.raw", host, disk.files[i].first})) return {};
    }
    std::filesystem::remove(dir + "/disk.imd");
    if (!run("dsktrans", {"-itype", "raw", "-otype", "imd", "-format", disk.dsktransFormat, "disk.raw", "disk.imd"}))
        return {};
    return dir + "/disk.imd";
}

// ---- ImageDisk, as far as the tests need it

struct ImdSector {
    int R;
    std::string data;
    int type = 1;  // 0 unavailable, 1 normal, 3 deleted, 5 data error, 7 both
};
struct ImdTrack {
    int mode, cylinder, head, sizeCode;
    int recordedHead;  // H of the IDs
    std::vector<ImdSector> sectors;
};

// Written through the fixture builder of the hardware tests.
inline std::string imdBytes(const std::vector<ImdTrack>& tracks) {
    imdfix::ImageSpec spec;
    for (const ImdTrack& t : tracks) {
        imdfix::TrackSpec track;
        track.mode = uint8_t(t.mode);
        track.cylinder = uint8_t(t.cylinder);
        track.head = uint8_t(t.head);
        track.sizeCode = uint8_t(t.sizeCode);
        for (const ImdSector& s : t.sectors) {
            imdfix::SectorSpec sector;
            sector.r = uint8_t(s.R);
            sector.record = uint8_t(s.type);
            sector.bytes.assign(s.data.begin(), s.data.end());
            if (t.recordedHead != t.head) sector.h = t.recordedHead;
            track.sectors.push_back(sector);
        }
        spec.tracks.push_back(track);
    }
    std::vector<uint8_t> bytes = imdfix::imdBytes(spec);
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<ImdTrack> parseImd(const std::string& d) {
    std::vector<ImdTrack> tracks;
    size_t i = d.find('\x1a') + 1;
    while (i + 5 <= d.size()) {
        ImdTrack t;
        t.mode = uint8_t(d[i]);
        t.cylinder = uint8_t(d[i + 1]);
        int headByte = uint8_t(d[i + 2]);
        int count = uint8_t(d[i + 3]);
        t.sizeCode = uint8_t(d[i + 4]);
        t.head = headByte & 1;
        t.recordedHead = t.head;
        i += 5;
        std::vector<int> numbers;
        for (int k = 0; k < count; k++) numbers.push_back(uint8_t(d[i + k]));
        i += count;
        if (headByte & 0x80) i += count;
        if (headByte & 0x40) {
            t.recordedHead = uint8_t(d[i]);
            i += count;
        }
        size_t size = 128u << t.sizeCode;
        for (int k = 0; k < count; k++) {
            int type = uint8_t(d[i++]);
            ImdSector s{numbers[k], "", type};
            if (type == 0) {
                s.data.assign(size, '\0');
            } else if (type % 2 == 0) {
                s.data.assign(size, d[i++]);
                s.type = type - 1;
            } else {
                s.data = d.substr(i, size);
                i += size;
            }
            t.sectors.push_back(s);
        }
        tracks.push_back(t);
    }
    return tracks;
}

inline int imdMode(const PeerFormat& f) { return f.fm ? (f.highRate ? 0 : 2) : (f.highRate ? 3 : 5); }

inline int sizeCode(int sectorSize) {
    int code = 0;
    while ((128 << code) < sectorSize) code++;
    return code;
}

inline std::string complemented(std::string bytes) {
    for (char& c : bytes) c = char(~c);
    return bytes;
}

// The raw image's tracks in physical order: cylinder by cylinder, head 0
// then head 1, positions in sector-number order.
inline std::string physicalOrder(const PeerFormat& f, const std::string& raw) {
    size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    std::string out(raw.size(), '\0');
    for (int t = 0; t < f.tracks(); t++) {
        auto [cylinder, head] = f.physical(t);
        out.replace(size_t(cylinder * f.sides + head) * trackBytes, trackBytes, raw.substr(t * trackBytes, trackBytes));
    }
    return f.complement ? complemented(out) : out;
}

// The other way round: a raw dump of the physical tracks in cpmtools'
// logical order, as cpmtools reads it.
inline std::string logicalOrder(const PeerFormat& f, std::string physical) {
    if (f.complement) physical = complemented(physical);
    size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    std::string raw(physical.size(), '\0');
    for (int t = 0; t < f.tracks(); t++) {
        auto [cylinder, head] = f.physical(t);
        raw.replace(t * trackBytes, trackBytes, physical.substr(size_t(cylinder * f.sides + head) * trackBytes, trackBytes));
    }
    return raw;
}

inline std::string libdskrcText(const PeerFormat& f) {
    std::ostringstream s;
    s << "[" << f.name << "]\nsides = alt\ncylinders = " << f.cylinders << "\nheads = " << f.sides
      << "\nsectors = " << f.sectors << "\nsecbase = " << f.firstSector1 << "\nsecsize = " << f.sectorSize
      << "\ndatarate = " << (f.highRate ? "HD" : "DD") << "\nfm = " << (f.fm ? "Y" : "N") << "\n";
    return s.str();
}

// Turns the raw image into folder/NAME.IMD with the physical layout.
inline std::string rawToImd(const std::string& folder, const PeerFormat& f, const std::string& rawPath,
                            std::string* error) {
    std::string imd = folder + "/" + f.name + ".IMD";
    std::string physical = physicalOrder(f, readFileBytes(rawPath));
    if (f.viaDsktrans) {
        writeFileBytes(folder + "/physical.raw", physical);
        writeFileBytes(folder + "/.libdskrc", libdskrcText(f));
        ProgramRun run = runPeer(folder, "dsktrans",
                                 {"-itype", "raw", "-format", f.name, "-otype", "imd", "physical.raw", imd});
        if (run.status != 0) *error = "dsktrans: " + run.err;
        return imd;
    }
    std::vector<ImdTrack> tracks;
    size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    for (int c = 0; c < f.cylinders; c++) {
        for (int h = 0; h < f.sides; h++) {
            ImdTrack t{imdMode(f), c, h, sizeCode(f.sectorSize), h == 0 ? f.head1 : f.head2, {}};
            size_t base = size_t(c * f.sides + h) * trackBytes;
            for (int p = 0; p < f.sectors; p++)
                t.sectors.push_back({(h == 0 ? f.firstSector1 : f.firstSector2) + p,
                                     physical.substr(base + size_t(p) * f.sectorSize, f.sectorSize)});
            tracks.push_back(t);
        }
    }
    writeFileBytes(imd, imdBytes(tracks));
    return imd;
}

// The raw image in cpmtools' logical order, read back from an ImageDisk
// file, so that the peers can judge what the programs wrote.
inline std::string imdToRaw(const PeerFormat& f, const std::string& imdPath) {
    size_t trackBytes = size_t(f.sectors) * f.sectorSize;
    std::string physical(trackBytes * f.tracks(), '\0');
    for (const ImdTrack& t : parseImd(readFileBytes(imdPath))) {
        int first = t.head == 0 ? f.firstSector1 : f.firstSector2;
        for (const ImdSector& s : t.sectors)
            physical.replace(size_t(t.cylinder * f.sides + t.head) * trackBytes + size_t(s.R - first) * f.sectorSize,
                             f.sectorSize, s.data);
    }
    return logicalOrder(f, physical);
}

// cpmtools' logical raw image of an image the programs wrote, by its
// content: ImageDisk, a DSK or EDSK (which dsktrans reads under the format's
// geometry), or a raw dump of the physical tracks, which must then be the
// whole diskette. "" with the reason in *error.
inline std::string logicalImageOf(const std::string& folder, const PeerFormat& f, const std::string& image,
                                  std::string* error) {
    std::string bytes = readFileBytes(image);
    if (bytes.rfind("IMD ", 0) == 0) return imdToRaw(f, image);
    if (bytes.rfind("MV - CPC", 0) == 0 || bytes.rfind("EXTENDED CPC DSK", 0) == 0) {
        writeFileBytes(folder + "/.libdskrc", libdskrcText(f));
        const std::string converted = folder + "/from-dsk.raw";
        ProgramRun run = runPeer(folder, "dsktrans", {"-format", f.name, "-otype", "raw", image, converted});
        if (run.status != 0) {
            *error = "dsktrans: " + run.err;
            return "";
        }
        bytes = readFileBytes(converted);
    }
    if (bytes.size() != size_t(f.tracks()) * f.sectors * f.sectorSize) {
        *error = image + ": " + std::to_string(bytes.size()) + " bytes, not the whole diskette";
        return "";
    }
    return logicalOrder(f, bytes);
}

// ---- the built programs, configured

inline size_t findInstallMarker(const std::string& program, int* count) {
    const std::string marker = installMarkerText();
    size_t found = std::string::npos;
    *count = 0;
    for (size_t at = program.find(marker); at != std::string::npos; at = program.find(marker, at + 1)) {
        found = at;
        (*count)++;
    }
    return found;
}

// Copies a program of the suite into folder, its drive table set to drive
// A: and B: of the given type on the primary adapter.
inline std::string configuredProgram(const std::string& folder, const std::string& name, int driveTypeCode) {
    std::string program = readFileBytes(suitePath(name));
    int count = 0;
    size_t at = findInstallMarker(program, &count);
    if (count != 1) return "";
    DriveTable table;
    std::memset(&table, emptySlot, sizeof table);
    table.machineClass = 1;  // AT
    table.drives[0] = {'A', 0, 0, DriveCode(driveTypeCode)};
    table.drives[1] = {'B', 1, 0, DriveCode(driveTypeCode)};
    program.replace(at + installMarkerLength, sizeof table, reinterpret_cast<const char*>(&table), sizeof table);
    std::string path = folder + "/" + name + ".EXE";
    writeFileBytes(path, program);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// cpmls's plain listing as "user:NAME.EXT" lines, sorted.
inline std::vector<std::string> cpmlsFiles(const std::string& folder, const std::string& cpmtoolsFormat,
                                           const std::string& raw) {
    ProgramRun run = runPeer(folder, "cpmls", {"-f", cpmtoolsFormat, raw});
    std::vector<std::string> files;
    std::istringstream lines(run.out);
    std::string line, user = "0";
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line.back() == ':') {
            user = line.substr(0, line.size() - 1);
            continue;
        }
        std::string name = line;
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        files.push_back(user + ":" + name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::string> cpmlsFiles(const std::string& folder, const PeerFormat& f, const std::string& raw) {
    return cpmlsFiles(folder, f.name, raw);
}

// What cpmcp copies out of a raw image into folder/peerN: name -> bytes, for
// user area N. cpmtools cuts the last record at the byte count it keeps in
// S1; CP/M 2.2 files are whole records, as KVGET delivers them, and cpmtools
// fills the rest of the last record with zeros.
inline std::map<std::string, std::string> cpmcpCopies(const std::string& folder, const std::string& cpmtoolsFormat,
                                                      const std::string& raw, int user, std::string* error) {
    std::string out = folder + "/peer" + std::to_string(user);
    std::filesystem::create_directories(out);
    ProgramRun copy = runPeer(folder, "cpmcp", {"-f", cpmtoolsFormat, raw, std::to_string(user) + ":*", out});
    if (copy.status != 0) *error = "cpmcp: " + copy.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        std::string data = readFileBytes(entry.path().string());
        data.resize((data.size() + 127) / 128 * 128, '\0');
        files[entry.path().filename().string()] = data;
    }
    return files;
}

inline std::string upperCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}

inline std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

// The CP/M name of a cpmtools host name, as DOS gets it from KVGET.
inline std::string dosName(const std::string& host) {
    std::string name = upperCase(host);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".COM") name.replace(name.size() - 4, 4, ".CPM");
    return name;
}

// Directory-entry byte order of "user:NAME.EXT", as KVLIST sorts.
inline std::string sortKey(const std::string& file) {
    size_t colon = file.find(':');
    std::string name = file.substr(colon + 1), type;
    size_t dot = name.find('.');
    if (dot != std::string::npos) {
        type = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    name.resize(8, ' ');
    type.resize(3, ' ');
    return std::string(1, char(std::stoi(file.substr(0, colon)))) + name + type;
}

// KVLIST's names of drive B: for cpmls's "user:NAME.EXT" lines: in
// directory order, four to a line.
inline std::string kvlistNames(std::vector<std::string> files) {
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
    std::string listing;
    for (size_t i = 0; i < files.size(); i++) {
        if (i > 0 && i % 4 == 0) listing += "\n";
        std::string text = "B" + files[i];
        text.resize(19, ' ');
        listing += text;
    }
    return listing + "\n";
}

// The free space cpmls -D reports, in kilobytes; -1 when it shows none.
inline int cpmlsFreeKilobytes(const std::string& folder, const std::string& cpmtoolsFormat, const std::string& raw) {
    ProgramRun run = runPeer(folder, "cpmls", {"-f", cpmtoolsFormat, "-D", raw});
    std::smatch m;
    if (!std::regex_search(run.out, m, std::regex(R"(([0-9]+)K Free)"))) return -1;
    return std::stoi(m[1]);
}

}  // namespace kvtest
