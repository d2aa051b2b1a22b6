// Identifying a diskette: READ ID round every track, then each definition
// judged against what was found, as a program on a real PC would do it.
#include "identify/identify.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "pc.h"

namespace {

// Largest sector size the directory reader accepts, and the size of the shared DMA buffer: 128 <<
// 5 is 4096, the most that a single read here copies.
constexpr int maxSectorBytes = 4096;
// Highest directory status taken as a user area; any higher status, other than the label and stamp
// kinds, rejects the format.
constexpr int maxUser = 31;
// CP/M Plus keeps its disk label (20h) and date stamps (21h) in the
// directory beside the files.
constexpr uint8_t labelEntry = 0x20, stampEntry = 0x21;

// The drives that step at 96 tpi, half the pitch of a 48 tpi diskette.
bool fineDrive(DriveCode driveType) {
    return driveType == DriveCode::k1200 || driveType == DriveCode::k720 || driveType == DriveCode::k1440;
}

// Head positions to probe: 84 for the 96 tpi drives, 77 for an 8-inch drive, 42 for the rest.
int positionsOf(DriveCode driveType) {
    if (fineDrive(driveType)) return 84;
    return driveType == DriveCode::k8inch ? 77 : 42;
}

const char* modeName(uint8_t mfm) { return mfm ? "MFM" : "FM"; }
const char* rateName(uint8_t highRate) { return highRate ? "high rate" : "low rate"; }

const uint8_t* sideList(const DiskFormat& f, int side) { return side == 0 ? f.side1Sectors : f.side2Sectors; }
uint8_t sideHead(const DiskFormat& f, int side) { return side == 0 ? f.side1Head : f.side2Head; }

// The logical track, in CP/M's order of tracks, that a physical track holds.
int logicalTrack(const DiskFormat& f, int cylinder, int side) {
    // With 40 cylinders and two sides, cylinder 3 side 1 is logical track 7 when the sides
    // alternate, 76 (2*40-1-3) when side 1 runs back from the last cylinder, and 43 when side 1
    // follows all of side 0.
    if (f.order == orderSides) return cylinder * f.sides + side;
    if (side == 0) return cylinder;
    return f.order == orderCylinders ? 2 * f.cylinders - 1 - cylinder : f.cylinders + cylinder;
}

// All four ID bytes must match, so a sector found with another size or head number does not count.
bool hasId(const TrackProbe& t, SectorId id) {
    for (int i = 0; i < t.count; ++i)
        if (t.ids[i].C == id.C && t.ids[i].H == id.H && t.ids[i].R == id.R && t.ids[i].N == id.N) return true;
    return false;
}

// The text goes into a 120-byte buffer; snprintf cuts longer text short rather than overflowing
// it.
std::string printed(const char* format, auto... values) {
    char text[120];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Checks the tracks; on success counts the IDs the format leaves unused.
bool judgeTracks(const DiskFormat& f, const ProbedDiskette& layout, Judgement& j) {
    const uint8_t N = sizeCode(f.sectorSize);
    // Marks the positions and sides the format uses, so that IDs found anywhere else are counted
    // as extra at the end.
    std::array<std::array<bool, 2>, maxHeadPositions> own{};
    for (int c = 0; c < f.cylinders; ++c) {
        for (int s = 0; s < f.sides; ++s) {
            const int position = headPosition(layout, f, c);
            // A definition with more cylinders than the drive reaches is rejected before any track
            // past layout.positions is indexed.
            if (position >= layout.positions) {
                j.reason = printed("cylinder %d lies beyond the drive's reach", c);
                return false;
            }
            // This is set before the offset test, so tracks before block 0 count as the format's
            // own, and their extra IDs are never added.
            own[position][s] = true;
            // Tracks wholly before block 0 are the machine's own business.
            if ((logicalTrack(f, c, s) + 1) * f.sectorsPerTrack <= f.params->offset) continue;
            const TrackProbe& t = layout.tracks[position][s];
            if (!t.found) {
                j.reason = printed("cylinder %d side %d: no sector IDs at all", c, s);
                return false;
            }
            if (t.mfm != f.density || t.highRate != f.dataRate) {
                j.reason = printed("cylinder %d side %d reads as %s %s, not %s %s", c, s, modeName(t.mfm),
                                   rateName(t.highRate), modeName(f.density), rateName(f.dataRate));
                return false;
            }
            const uint8_t* list = sideList(f, s);
            for (int i = 0; i < f.sectorsPerTrack; ++i) {
                // C is the definition's cylinder, not the head position, so a double-stepped 48
                // tpi diskette matches IDs with C = c found under position 2c. Sector order does
                // not matter, because hasId searches the whole track.
                const SectorId id{uint8_t(c), sideHead(f, s), list[i], N};
                if (!hasId(t, id)) {
                    j.reason = printed("cylinder %d side %d has no sector C %d H %d R %d N %d", c, s, id.C, id.H,
                                       id.R, id.N);
                    return false;
                }
            }
            // A track holding 10 IDs for a 9-sector format adds 1.
            j.extraSectors += std::max(0, t.count - f.sectorsPerTrack);
        }
    }
    // Found tracks the format never reads, such as odd positions or a second side it does not use,
    // add all their IDs.
    for (int p = 0; p < layout.positions; ++p)
        for (int s = 0; s < 2; ++s)
            if (!own[p][s] && layout.tracks[p][s].found) j.extraSectors += layout.tracks[p][s].count;
    return true;
}

bool printableName(const CpmDirEntry& e) {
    // A blank first character rejects the name. The high bit of each byte is stripped first,
    // because CP/M keeps attribute flags there.
    if ((e.name[0] & 0x7F) == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = uint8_t((i < 8 ? e.name[i] : e.type[i - 8]) & 0x7F);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Reads the format's directory and checks every entry in use. currentFormat
// is the format judged.
bool judgeDirectory(const DiskFormat& f, const ProbedDiskette& layout, const SectorSource& source, Judgement& j) {
    const DiskParams& p = *f.params;
    const uint16_t bytesPerBlock = blockSize();
    const uint16_t sectors = sectorsPerBlock(f);
    if (sectors == 0 || f.sectorSize > maxSectorBytes) {
        j.reason = "its sectors do not make whole blocks";
        return false;
    }
    std::vector<uint8_t> block(bytesPerBlock);
    // One flag per block from 0 to DSM. A block claimed twice, whether by the directory or by two
    // entries, rejects the format.
    std::vector<uint8_t> owner(p.DSM + 1u, 0);
    // AL0 is the high byte, so bit 7 of AL0 is block 0: AL0 = C0h with AL1 = 00h reserves blocks 0
    // and 1.
    const unsigned directoryBits = unsigned(p.AL0) << 8 | p.AL1;
    for (unsigned b = 0; b < 16 && b <= p.DSM; ++b)
        if (directoryBits & (0x8000u >> b)) owner[b] = 1;
    int entry = 0;
    const int entries = p.DRM + 1;
    // The directory blocks are read in block order until DRM + 1 entries have been seen; with DRM
    // 63 and 1024-byte blocks, that is 32 entries from each of two blocks.
    for (unsigned b = 0; b < 16 && entry < entries; ++b) {
        if (!(directoryBits & (0x8000u >> b))) continue;
        for (uint16_t i = 0; i < sectors; ++i) {
            const SectorLocation at = locateSector(uint16_t(b), i);
            const SectorId id{uint8_t(at.cylinder), at.H, at.R, at.N};
            const int position = headPosition(layout, f, at.cylinder);
            // Each sector goes to its own place in the buffer, i * sectorSize. Any failing sector
            // rejects the format, and its status goes into the reason.
            const uint16_t status =
                source(position, at.side, id, f.density, f.dataRate, block.data() + i * f.sectorSize);
            if (status != diskOk) {
                j.reason = printed("directory sector C %d H %d R %d does not read (status %02Xh)", id.C, id.H, id.R,
                                   status);
                return false;
            }
        }
        // Formats that store their data complemented are inverted back before the entries are
        // read.
        if (f.complement)
            for (uint8_t& byte : block) byte = uint8_t(~byte);
        for (uint16_t offset = 0; offset + 32 <= bytesPerBlock && entry < entries; offset += 32, ++entry) {
            CpmDirEntry e;
            std::memcpy(&e, block.data() + offset, sizeof e);
            // Free slots and date stamp entries are not checked.
            if (e.status == freeSlot || e.status == stampEntry) continue;
            if (e.status == labelEntry) {
                if (!printableName(e)) {
                    j.reason = printed("directory entry %d: a label with an unprintable name", entry);
                    return false;
                }
                continue;
            }
            if (e.status > maxUser) {
                j.reason = printed("directory entry %d: status %02Xh is no user area", entry, e.status);
                return false;
            }
            if (!printableName(e)) {
                j.reason = printed("directory entry %d: the name is not printable", entry);
                return false;
            }
            // EX above 31, S2 above 63 or a record count above 128 cannot come from a plausible
            // extent.
            if (e.EX > 31 || e.S2 > 63 || e.RC > 0x80) {
                j.reason = printed("directory entry %d: extent fields out of range", entry);
                return false;
            }
            for (int slot = 0; slot < blockSlots(); ++slot) {
                const uint16_t n = entryBlock(&e, slot);
                if (n == 0) continue;
                if (n > p.DSM) {
                    j.reason = printed("directory entry %d: block %u beyond DSM %u", entry, n, p.DSM);
                    return false;
                }
                // owner already holds the directory's own blocks, so an entry naming a directory
                // block also fails here.
                if (owner[n]) {
                    j.reason = printed("directory entry %d: block %u is taken twice", entry, n);
                    return false;
                }
                owner[n] = 1;
            }
            // Only file entries are counted; labels and stamps are not.
            ++j.entriesExplained;
        }
    }
    return true;
}

}  // namespace

DisketteShape disketteShape(const ProbedDiskette& layout) {
    // Starts as unformatted and 96 tpi, with no cylinders, one side and one position per cylinder.
    DisketteShape shape{false, false, 0, 1, 1};
    bool odd = false;
    // Stays -1 when no ID is found, which gives 0 cylinders.
    int highest = -1;
    for (int p = 0; p < layout.positions; ++p)
        for (int s = 0; s < 2; ++s) {
            if (!layout.tracks[p][s].found) continue;
            shape.formatted = true;
            highest = std::max(highest, p);
            if (s == 1) shape.sides = 2;
            if (p % 2) odd = true;
        }
    if (!fineDrive(layout.driveType)) {
        // A 360K or 8-inch drive steps as wide as the tracks of their
        // diskettes.
        shape.tpi48 = true;
        shape.cylinders = highest + 1;
        return shape;
    }
    // The diskette is taken as 48 tpi only when every position with IDs is even and at least one
    // lies past position 0. IDs under positions 0, 2, ..., 78 give 40 cylinders (78 / 2 + 1). IDs
    // under position 0 alone give 96 tpi.
    shape.tpi48 = shape.formatted && !odd && highest > 0;
    shape.positionStep = shape.tpi48 ? 2 : 1;
    shape.cylinders = shape.tpi48 ? highest / 2 + 1 : highest + 1;
    return shape;
}

int headPosition(const ProbedDiskette& layout, const DiskFormat& format, int cylinder) {
    // Cylinder 20 of a 48 tpi format lies under position 40 in a 1.2M drive and under position 20
    // in a 360K drive.
    return fineDrive(layout.driveType) && is48TpiFormat(format) ? 2 * cylinder : cylinder;
}

Judgement judgeFormat(const DiskFormat& format, const ProbedDiskette& layout, const SectorSource& source) {
    Judgement j;
    // A track failure returns before currentFormat is touched, so no directory sector is read.
    if (!judgeTracks(format, layout, j)) return j;
    DiskFormat* const saved = currentFormat;
    // The addressing of the format judged; nothing else reads it meanwhile.
    currentFormat = const_cast<DiskFormat*>(&format);
    const bool plausible = judgeDirectory(format, layout, source, j);
    // currentFormat is restored before the failure return as well, so a rejected format leaves it
    // as it was.
    currentFormat = saved;
    if (!plausible) return j;
    j.fits = true;
    // For 3 extra sectors and 5 entries, the reason is "3 sectors on the diskette it does not use,
    // 5 directory entries in use".
    j.reason = j.extraSectors == 0 ? "every sector as it says"
                                   : printed("%d sectors on the diskette it does not use", j.extraSectors);
    j.reason += j.entriesExplained == 0 ? std::string(", empty directory")
                : j.entriesExplained == 1   ? std::string(", 1 directory entry in use")
                                            : printed(", %d directory entries in use", j.entriesExplained);
    return j;
}

namespace {

void bestFirst(std::vector<Candidate>& fitting) {
    std::stable_sort(fitting.begin(), fitting.end(), [](const Candidate& a, const Candidate& b) {
        // The extra sectors decide first; negating the entry count makes more entries sort
        // earlier, so (0,-5) comes before (0,-2), which comes before (2,-10). stable_sort keeps
        // the given order among equal pairs.
        return std::tuple(a.judgement.extraSectors, -a.judgement.entriesExplained) <
               std::tuple(b.judgement.extraSectors, -b.judgement.entriesExplained);
    });
}

}  // namespace

std::vector<Candidate> rankFormats(const std::vector<const DiskFormat*>& formats, const ProbedDiskette& layout,
                                   const SectorSource& source) {
    std::vector<Candidate> fitting;
    for (const DiskFormat* f : formats) {
        Judgement j = judgeFormat(*f, layout, source);
        if (j.fits) fitting.push_back({f, j});
    }
    bestFirst(fitting);
    return fitting;
}

std::vector<Candidate> rankRawDumpFormats(char letter, const std::vector<const DiskFormat*>& formats,
                                          uint64_t imageBytes) {
    std::vector<Candidate> fitting;
    // One probe buffer is reused for every format and every call; probeLayout clears it each time.
    static ProbedDiskette probed;
    DiskFormat* const saved = currentFormat;
    for (const DiskFormat* f : formats) {
        // Formats whose layout does not fit the image size are passed over without probing.
        if (!formatFitsRawDump(*f, imageBytes)) continue;
        // Each drive session started meanwhile lays the dump out so.
        currentFormat = const_cast<DiskFormat*>(f);
        probeLayout(letter, probed);
        // Each format gets a fresh source, so its cache holds only reads made under that format's
        // dump layout.
        Judgement j = judgeFormat(*f, probed, driveSectorSource(letter));
        if (j.fits) fitting.push_back({f, j});
    }
    currentFormat = saved;
    bestFirst(fitting);
    return fitting;
}

std::vector<const DiskFormat*> formatsInFileOrder() {
    std::vector<const DiskFormat*> formats;
    for (const DiskFormat* f = formatList; f; f = f->next) formats.push_back(f);
    std::reverse(formats.begin(), formats.end());
    return formats;
}

// ---- on the PC's drive

void probeLayout(char letter, ProbedDiskette& layout) {
    const DriveEntry* entry = findDrive(letter);
    // Clearing the layout first means an unknown letter leaves 0 positions and no track found,
    // which printLayout reports as not formatted.
    layout = ProbedDiskette{};
    layout.drive = letter;
    if (!entry) return;
    layout.driveType = entry->driveType;
    layout.positions = positionsOf(layout.driveType);
    // A 360K drive turns at no speed that reads high-rate tracks.
    const int rates = layout.driveType == DriveCode::k360 ? 1 : 2;
    uint8_t mfm = 1;
    // Low rate is probed first. A track found there is skipped at high rate, so its low-rate
    // reading stands.
    for (uint8_t highRate = 0; highRate < rates; ++highRate) {
        startSession(letter, 1, highRate, 0);
        for (int p = 0; p < layout.positions; ++p) {
            for (int s = 0; s < 2; ++s) {
                TrackProbe& t = layout.tracks[p][s];
                if (t.found) continue;
                // The mode that read last goes first.
                for (uint8_t mode : {mfm, uint8_t(!mfm)}) {
                    // Four bytes per ID, in C H R N order, copied straight into the SectorId
                    // array.
                    uint8_t ids[4 * maxTrackIds];
                    uint8_t count = 0;
                    const uint16_t status = readTrackIds(letter, uint8_t(p), uint8_t(s), mode, ids, maxTrackIds, &count);
                    // A drive that never answers holds no diskette: looking on
                    // would only wait out every track.
                    if (status == diskTimeout) {
                        layout.notReady = true;
                        return;
                    }
                    // On any other error, or when no IDs come back, the other mode is tried. A
                    // track that neither mode reads stays not found.
                    if (status != diskOk || count == 0) continue;
                    t.found = true;
                    t.highRate = highRate;
                    // Remembered so that the next track is tried in this mode first.
                    t.mfm = mfm = mode;
                    t.count = count;
                    std::memcpy(t.ids, ids, 4u * count);
                    break;
                }
            }
        }
    }
}

SectorSource driveSectorSource(char letter) {
    struct Read {
        uint16_t status;
        std::vector<uint8_t> data;
    };
    using Key = std::tuple<int, int, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>;
    struct State {
        std::map<Key, Read> reads;
        // -1 matches no rate, so the first read always starts a session.
        int sessionRate = -1;
        uint8_t* buffer = nullptr;
    };
    // Copies of the returned function hold this same pointer, so they share one cache.
    auto state = std::make_shared<State>();
    return [letter, state](int position, int side, SectorId id, uint8_t mfm, uint8_t highRate, uint8_t* data) {
        const Key key{position, side, id.C, id.H, id.R, id.N, mfm, highRate};
        auto found = state->reads.find(key);
        if (found == state->reads.end()) {
            // One buffer for every source: the data segment gives nothing back.
            static uint8_t* const dmaBuffer = allocDmaBuffer(maxSectorBytes);
            state->buffer = dmaBuffer;
            // When the allocation fails, every uncached read returns diskControllerFailure; the
            // static is not set again.
            if (!state->buffer) return uint16_t(diskControllerFailure);
            // A session is restarted only when the rate differs from the last one this source
            // started.
            if (state->sessionRate != highRate) {
                startSession(letter, 1, highRate, 0);
                state->sessionRate = highRate;
            }
            // The sector size comes from N, capped at 128 << 5 = 4096 so that it fits the buffer;
            // N = 2 gives 512.
            const uint16_t size = uint16_t(128u << std::min<uint8_t>(id.N, 5));
            Read read;
            read.status = readSectors(letter, uint8_t(position), uint8_t(side), id.C, id.H, id.R, id.N, 1, mfm,
                                      state->buffer);
            // The data is kept whatever the status, so a failing sector is answered again from the
            // cache instead of being reread.
            read.data.assign(state->buffer, state->buffer + size);
            found = state->reads.emplace(key, std::move(read)).first;
        }
        // The caller's buffer must hold the full 128 << N bytes, up to 4096.
        std::memcpy(data, found->second.data.data(), found->second.data.size());
        return found->second.status;
    };
}

namespace {

// One track in words, its C bytes as the cylinder it lies on, so that a run
// of tracks reads alike.
std::string describeTrack(const TrackProbe& t, int cylinder, DriveCode driveType) {
    // A track with no IDs gives an empty string, so runs of empty tracks compare equal.
    if (!t.found) return "";
    std::string text = modeName(t.mfm);
    // The low rate reads at 300 kbit/s in a 1.2M drive and at 250 kbit/s in the others.
    const unsigned kbps = t.highRate ? 500 : driveType == DriveCode::k1200 ? 300 : 250;
    text += printed(" %u kbit/s, %d sectors", kbps, t.count);
    bool oneSize = true, oneHead = true, cylinderIds = true;
    for (int i = 0; i < t.count; ++i) {
        oneSize = oneSize && t.ids[i].N == t.ids[0].N;
        oneHead = oneHead && t.ids[i].H == t.ids[0].H;
        cylinderIds = cylinderIds && t.ids[i].C == cylinder;
    }
    if (oneSize) text += printed(" of %u bytes", 128u << std::min<uint8_t>(t.ids[0].N, 6));
    if (oneHead) text += printed(", head %d", t.ids[0].H);
    if (!cylinderIds) {
        bool oneCylinder = true;
        for (int i = 0; i < t.count; ++i) oneCylinder = oneCylinder && t.ids[i].C == t.ids[0].C;
        text += oneCylinder ? printed(", cylinder %d in the IDs", t.ids[0].C) : std::string(", mixed cylinders");
    }
    // From the lowest number round, in the order they pass.
    int start = 0;
    // Finds the first ID with the lowest R; for the order 6,7,8,9,1,2,3,4,5 the start is index 4.
    for (int i = 1; i < t.count; ++i)
        if (t.ids[i].R < t.ids[start].R) start = i;
    bool ascending = true;
    // Checks that R rises by one from the start all round the track, wrapping past the end. The
    // order above passes and prints "sectors 1-9".
    for (int k = 1; k < t.count; ++k)
        ascending = ascending && t.ids[(start + k) % t.count].R == t.ids[start].R + k;
    if (ascending && t.count > 1) {
        text += printed(", sectors %d-%d", t.ids[start].R, t.ids[start].R + t.count - 1);
    } else {
        text += ", sectors ";
        for (int k = 0; k < t.count; ++k) {
            const SectorId& id = t.ids[(start + k) % t.count];
            text += printed(k ? ",%d" : "%d", id.R);
            if (!oneSize) text += printed("/%u", 128u << std::min<uint8_t>(id.N, 6));
            if (!oneHead) text += printed("h%d", id.H);
        }
    }
    return text;
}

}  // namespace

void printLayout(const ProbedDiskette& layout) {
    const DisketteShape shape = disketteShape(layout);
    // notReady is checked first, because a probe cut short by a timeout also shows no IDs.
    if (layout.notReady) {
        outPrintf("Drive %c: is not ready: there is no diskette in it\n", layout.drive);
        return;
    }
    if (!shape.formatted) {
        outPrintf("Diskette in drive %c: no sector IDs found: it is not formatted\n", layout.drive);
        return;
    }
    outPrintf("Diskette in drive %c: %d cylinders, %d side%s, %s tpi\n", layout.drive, shape.cylinders,
              shape.sides, shape.sides == 1 ? "" : "s", shape.tpi48 ? "48" : "96");
    for (int s = 0; s < shape.sides; ++s) {
        int first = 0;
        std::string run = describeTrack(layout.tracks[0][s], 0, layout.driveType);
        // The loop runs one past the last cylinder so that the final run is printed.
        for (int c = 1; c <= shape.cylinders; ++c) {
            // For a 48 tpi diskette in a 96 tpi drive, cylinder c is read from position 2c.
            const int p = c * shape.positionStep;
            const std::string here =
                c < shape.cylinders && p < layout.positions ? describeTrack(layout.tracks[p][s], c, layout.driveType)
                                                            : std::string("\x01");
            if (here == run) continue;
            const std::string cylinders =
                first == c - 1 ? printed("cylinder %d", first) : printed("cylinders %d-%d", first, c - 1);
            outPrintf("  %s side %d: %s\n", cylinders.c_str(), s, run.empty() ? "no sector IDs" : run.c_str());
            first = c;
            run = here;
        }
    }
}
