// What every korval command that reads a diskette sets up: the definitions,
// the image's shape, the PC with the drive that fits it, the format, and
// diskette errors answered without a question.
#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"

namespace korval {

namespace {

// The name findDefinitions looks for in the current folder and then in the folders placed relative
// to the executable.
constexpr char definitionsFileName[] = "KVFORMS.DEF";
// 16 << 20 bytes, that is 16 MiB; loadDefinitions refuses a larger file before it reads the whole
// file into memory.
constexpr uintmax_t largestDefinitionsFile = 16u << 20;

// The one session of the run, reached from other files through currentSession(); answerDiskError
// reads its image path, activity and ignoreErrors, and appends to its unreadSectors.
Session session;

// True only when stat succeeds and the path is a regular file, so a missing path and a folder both
// give false.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running executable, found through /proc/self/exe; empty when readlink fails.
// readlink adds no terminator, so its returned length builds the string, and everything after the
// last '/' is dropped: "/usr/bin/korval" gives "/usr/bin".
std::string ownFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    std::string path(buffer, size_t(length));
    return path.substr(0, path.rfind('/'));
}

// End of file alone is not a failure; only an open that fails or a bad stream gives false.
bool readWholeFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Called by pcReadImage once per track with the ImageTracks being filled as context; the first
// sectorCount IDs and sizes are kept in their order on the track.
void visitTrack(const PcImageTrack& track, void* context) {
    auto* image = static_cast<ImageTracks*>(context);
    TrackInfo info;
    info.cylinder = track.cylinder;
    info.head = track.head;
    info.mfm = track.mfm;
    info.kbps = track.kbps;
    for (uint16_t i = 0; i < track.sectorCount; ++i) {
        info.ids.push_back(track.ids[i]);
        info.sizes.push_back(track.sizes[i]);
    }
    image->tracks.push_back(std::move(info));
}

// Which sectors of a failed run were not transferred: from the one the
// controller stopped at, when its result names one of them, to the run's end.
uint8_t firstFailedSector(const SectorLocation& at, uint16_t count) {
    // resultBytes[5] is taken as the sector the controller stopped at. A run from R 3 with count 4
    // covers 3..6: a stop at 5 gives 5, so 5 and 6 are reported; a stop at 9 lies outside the run,
    // so the whole run from 3 is reported.
    const uint8_t stoppedAt = resultBytes[5];
    if (stoppedAt >= at.R && stoppedAt < at.R + count) return stoppedAt;
    return at.R;
}

// Installed by insertDrive. A write error, or any error when errors are not ignored, prints one
// line and exits with status 1 without returning; otherwise the sectors are recorded for
// closeDiskette and 0 is returned.
int answerDiskError(uint16_t status, int writing, const SectorLocation* at, uint16_t count) {
    std::string where;
    std::vector<std::string> sectors;
    // With a location, every sector from the first failed one to the run's end is listed, but the
    // message names only the first; without one, where stays empty.
    if (at) {
        const uint8_t first = firstFailedSector(*at, count);
        for (unsigned r = first; r < unsigned(at->R) + count; ++r)
            sectors.push_back("cylinder " + std::to_string(at->cylinder) + " side " + std::to_string(at->side) +
                              " sector " + std::to_string(r));
        where = sectors.front();
    }
    // openDiskette sets activity while the directory loads; when it is empty the error speaks of
    // the diskette as a whole.
    const std::string what = session.activity.empty() ? "the diskette" : session.activity;
    if (writing || !session.ignoreErrors) {
        // Flushing first keeps output already written ahead of the error line when both reach one
        // terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "korval: %s: %s %s%s%s: %s\n", session.imagePath.c_str(),
                     writing ? "writing" : "reading", what.c_str(), where.empty() ? "" : ", ", where.c_str(),
                     diskStatusText(status));
        endSession(currentDrive, 0);
        pcExit(statusFailed);
    }
    for (const std::string& s : sectors) session.unreadSectors.push_back(what + ": " + s);
    // An error without a location still leaves one entry, so closeDiskette reports a failure.
    if (sectors.empty()) session.unreadSectors.push_back(what + ": " + diskStatusText(status));
    return 0;
}

}  // namespace

Session& currentSession() { return session; }

// Flushes standard output first for the same ordering reason as the disk error report.
[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "korval: %s\n", message.c_str());
    pcExit(statusFailed);
}

// A path given by --defs or by KORVAL_DEFS that is not a regular file ends the run; the search
// does not fall back to the later places.
std::string findDefinitions(const std::string& given) {
    if (!given.empty()) {
        if (!isRegularFile(given)) fail(given + ": no such definitions file");
        return given;
    }
    // An empty KORVAL_DEFS counts as unset.
    if (const char* variable = std::getenv("KORVAL_DEFS"); variable && *variable) {
        if (!isRegularFile(variable)) fail(std::string(variable) + " (KORVAL_DEFS): no such definitions file");
        return variable;
    }
    // A relative name, so it is looked for in the working folder.
    if (isRegularFile(definitionsFileName)) return definitionsFileName;
    const std::string own = ownFolder();
    // Installed: PREFIX/bin/korval beside PREFIX/share/korval; built: the
    // build folder beside its suite folder.
    for (const char* relative : {"/../share/korval/", "/suite/"}) {
        // With own "/opt/kv/bin" the first candidate is "/opt/kv/bin/../share/korval/KVFORMS.DEF".
        const std::string candidate = own + relative + definitionsFileName;
        // An empty own folder would turn the candidates into paths from the root, so it is
        // skipped.
        if (!own.empty() && isRegularFile(candidate)) return candidate;
    }
    fail(std::string("cannot find ") + definitionsFileName + ": give --defs FILE or set KORVAL_DEFS");
}

// The text stays in session.definitionsText because the parser reads from it;
// readDefinitionsFromText must come before parseDefinitions.
void loadDefinitions(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(path + ": no such definitions file");
    // Checked from stat before the file is read, so an oversized file is never loaded.
    if (uintmax_t(st.st_size) > largestDefinitionsFile) fail(path + ": too large for a definitions file");
    std::string& text = session.definitionsText;
    if (!readWholeFile(path, &text)) fail(path + ": cannot read it");
    size_t start = 0;
    // An indexed file: its definitions follow the header and the index.
    if (text.size() >= 4 && uint8_t(text[0]) == (indexedFileMagic & 0xFF) && uint8_t(text[1]) == indexedFileMagic >> 8) {
        const size_t count = uint8_t(text[2]) | uint8_t(text[3]) << 8;
        start = 4 + count * sizeof(IndexRecord);
        // Keeps text.size() - start below from wrapping around.
        if (start > text.size()) fail(path + ": its index runs past the end of the file");
    }
    session.definitionsPath = path;
    readDefinitionsFromText(text.data() + start, uint32_t(text.size() - start));
    parseDefinitions();
}

// Only ASCII a-z are raised; the first format in formatList whose name equals the result exactly
// is returned, or nullptr when none does.
DiskFormat* findFormat(const std::string& name) {
    std::string wanted = name;
    for (char& c : wanted)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (DiskFormat* f = formatList; f; f = f->next)
        if (wanted == f->name) return f;
    return nullptr;
}

namespace {

// Cylinders and sides are one more than the highest numbers seen: tracks on cylinders 0..39 and
// heads 0..1 give 40 and 2. Any track at 500 kbit/s or more sets highRate, and largestTrackBytes
// is the largest per-track sum of sector sizes.
void measureShape(ImageTracks& image) {
    for (const TrackInfo& t : image.tracks) {
        image.shape.cylinders = std::max(image.shape.cylinders, t.cylinder + 1u);
        image.shape.sides = std::max(image.shape.sides, t.head + 1u);
        if (t.kbps >= 500) image.shape.highRate = true;
        unsigned bytes = 0;
        for (uint16_t size : t.sizes) bytes += size;
        image.shape.largestTrackBytes = std::max(image.shape.largestTrackBytes, bytes);
    }
}

}  // namespace

ImageTracks readImage(const std::string& path) {
    ImageTracks image;
    char error[512];
    PcImageSummary summary{};
    // On failure the reader's own message ends the run.
    if (!pcReadImage(path.c_str(), &summary, visitTrack, &image, error, sizeof error)) fail(error);
    image.kind = summary.kind;
    image.writable = summary.writable;
    image.rawDump = summary.rawDump;
    image.dumpBytes = summary.dumpBytes;
    measureShape(image);
    return image;
}

// Tracks are built cylinder by cylinder, each side in turn, at 500 or 250 kbit/s; each side's
// sector numbers are sorted ascending, so interleave in sectorIds does not change the order, and
// every sector has the format's one size.
ImageTracks formatTracks(const DiskFormat& format) {
    const PcDisketteLayout layout = physicalLayout(format);
    ImageTracks image;
    for (unsigned c = 0; c < layout.cylinders; ++c)
        for (unsigned h = 0; h < layout.sides; ++h) {
            TrackInfo t;
            t.cylinder = c;
            t.head = h;
            t.mfm = layout.mfm;
            t.kbps = layout.highRate ? 500 : 250;
            std::vector<uint8_t> numbers(layout.sectorIds[h], layout.sectorIds[h] + layout.sectorsPerTrack);
            std::sort(numbers.begin(), numbers.end());
            for (uint8_t r : numbers) {
                // The cylinder is cut to 8 bits; the head ID comes from the format's headIds for
                // that side.
                t.ids.push_back({uint8_t(c), layout.headIds[h], r, uint8_t(sizeCode(layout.sectorSize))});
                t.sizes.push_back(layout.sectorSize);
            }
            image.tracks.push_back(std::move(t));
        }
    measureShape(image);
    return image;
}

void startPc() {
    char error[512];
    if (!pcStartHost(nullptr, 0, error, sizeof error)) fail(error);
}

void insertImage(const std::string& path, const ImageTracks& image, bool readOnly) {
    insertDrive(path, driveTypeFor(image.shape), readOnly, false);
}

// The image path is stored before the PC starts because answerDiskError names it. Every drive
// table slot is marked empty, then slot 0 becomes A: with the same drive type as the host drive.
void insertDrive(const std::string& path, uint8_t driveType, bool readOnly, bool blank) {
    session.imagePath = path;
    session.driveType = driveType;
    const PcHostDrive drive{'A', 0, 0, session.driveType, path.c_str(), readOnly, blank};
    char error[512];
    if (!pcStartHost(&drive, 1, error, sizeof error)) fail(error);
    DriveTable table{};
    table.machineClass = 1;
    for (DriveEntry& e : table.drives) e = DriveEntry{emptySlot, emptySlot, emptySlot, DriveCode(emptySlot)};
    table.drives[0] = DriveEntry{'A', 0, 0, DriveCode(session.driveType)};
    setInstalledDriveTable(table);
    setDiskErrorPolicy(answerDiskError);
}

// Activity names the directory only while it loads, so a read error there says so, and a later
// error does not.
void openDiskette(DiskFormat* format, bool ignoreErrors) {
    startDriveSession(format, ignoreErrors);
    session.activity = "the directory";
    loadDirectory();
    session.activity.clear();
}

// The block buffer must fit the format's block size; double stepping is asked for only for a 48
// tpi format.
void startDriveSession(DiskFormat* format, bool ignoreErrors) {
    currentFormat = format;
    session.ignoreErrors = ignoreErrors;
    const uint16_t size = blockSizeOf(*format->params);
    blockBuffer = allocDmaBuffer(size);
    if (!blockBuffer) fail("out of memory for a block of " + std::to_string(size) + " bytes");
    currentDrive = 'A';
    if (!selectDrive(currentDrive)) fail("no drive A:");
    const uint8_t doubleStep = is48TpiFormat(*format) ? 1 : 0;
    startSession(currentDrive, 1, format->dataRate, doubleStep);
}

// Any recorded unread sector turns the result into statusFailed, whatever status was passed.
int closeDiskette(int status) {
    endSession(currentDrive, 0);
    if (!session.unreadSectors.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "korval: %s: %zu sector(s) could not be read:\n", session.imagePath.c_str(),
                     session.unreadSectors.size());
        for (const std::string& s : session.unreadSectors) std::fprintf(stderr, "  %s\n", s.c_str());
        return statusFailed;
    }
    return status;
}

}  // namespace korval
