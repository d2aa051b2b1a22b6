#include "image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hfe.h"
#include "imd.h"
#include "libdsk_image.h"

namespace pc {

namespace {

// One row per kind: its name in messages, its option name, and whether it
// is saved back in its own kind (else why not).
struct KindInfo {
    ImageKind kind;
    const char* name;
    const char* option;
    const char* readOnlyBecause;  // nullptr: saved in its own kind
};

constexpr KindInfo kinds[] = {
    {ImageKind::imd, "ImageDisk", "imd", nullptr},
    {ImageKind::hfe, "HFE", "hfe", nullptr},
    {ImageKind::dsk, "DSK", "dsk", nullptr},
    {ImageKind::edsk, "EDSK", "edsk", nullptr},
    {ImageKind::teledisk, "TeleDisk", "td0", "TeleDisk images are read-only here"},
    {ImageKind::copyqm, "CopyQM", "cqm", "CopyQM images are read-only here"},
    {ImageKind::apridisk, "APRIDISK", "apridisk", "APRIDISK images are read-only here"},
    {ImageKind::jv3, "JV3", "jv3", "JV3 images are read-only here"},
    {ImageKind::ldbs, "LDBS", "ldbs", "LDBS images are read-only here"},
    {ImageKind::qrst, "QRST", "qrst", "QRST images are read-only here"},
    {ImageKind::raw, "raw sector dump", "raw", nullptr},
};

// Extensions of a new image's name beyond the kinds' option names (".imd",
// ".dsk", ".raw" ...): the usual names of raw dumps.
constexpr const char* rawDumpExtensions[] = {"img", "ima"};

const KindInfo& infoOf(ImageKind kind) {
    for (const KindInfo& k : kinds)
        if (k.kind == kind) return k;
    return kinds[0];
}

struct OrderName {
    const char* option;
    RawOrder order;
};
constexpr OrderName orderNames[] = {
    {"alt", RawOrder::alternate}, {"outback", RawOrder::outAndBack}, {"outout", RawOrder::outAndOut}};

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

bool startsWith(const uint8_t* start, size_t length, const char* signature, size_t signatureLength) {
    return length >= signatureLength && std::memcmp(start, signature, signatureLength) == 0;
}

// JV3 has no signature: a table of 2901 sector headers (track, sector,
// flags), free ones FFh FFh, then a write-protect byte and the sectors in
// table order. A file is taken for one when the table is plausible and
// the sectors it lists fill the file.
constexpr size_t jv3Entries = 2901;
constexpr size_t jv3HeaderBytes = jv3Entries * 3 + 1;

size_t jv3SectorSize(uint8_t flags) {
    static constexpr size_t sizes[4] = {256, 128, 1024, 512};
    return sizes[flags & 3];
}

bool looksLikeJv3(const uint8_t* start, size_t length, uint64_t fileBytes) {
    if (length < jv3HeaderBytes || fileBytes <= jv3HeaderBytes) return false;
    uint64_t data = 0;
    size_t used = 0;
    bool freeSeen = false;
    for (size_t i = 0; i < jv3Entries; ++i) {
        const uint8_t* e = start + 3 * i;
        if (e[0] == 0xFF) {
            freeSeen = true;
            continue;
        }
        // Used entries come first, on tracks a diskette has.
        if (freeSeen || e[0] > 95) return false;
        data += jv3SectorSize(e[2]);
        ++used;
    }
    if (used == 0 || start[0] != 0) return false;
    const uint8_t protect = start[jv3Entries * 3];
    if (protect != 0 && protect != 0xFF) return false;
    // A full table may be followed by a second one.
    return fileBytes == jv3HeaderBytes + data || (used == jv3Entries && fileBytes > jv3HeaderBytes + data);
}

// Opens what a user named as an image: a regular file of at most
// maxImageBytes. Opening never waits (a FIFO, a device), and only then is
// the file checked. Returns the descriptor, or -1 with one line in *error.
int openImageFile(const std::string& path, struct stat& st, std::string* error) {
    auto fail = [&](const std::string& what, int fd) {
        if (fd >= 0) close(fd);
        if (error) *error = path + ": " + what;
        return -1;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno), -1);
    if (fstat(fd, &st) != 0) return fail(std::string("cannot open: ") + std::strerror(errno), fd);
    if (S_ISDIR(st.st_mode)) return fail(std::string("cannot open: ") + std::strerror(EISDIR), fd);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file (a pipe, socket or device is no diskette image)", fd);
    if (uint64_t(st.st_size) > maxImageBytes)
        return fail(std::to_string(st.st_size) + " bytes, larger than any diskette image (at most " +
                        std::to_string(maxImageBytes >> 20) + " MB)",
                    fd);
    return fd;
}

// Reads up to bytes.size() bytes from offset; the vector ends where the
// file does.
bool readAt(int fd, uint64_t offset, std::vector<uint8_t>& bytes, const std::string& path, std::string* error) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + filled, bytes.size() - filled, off_t(offset + filled));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = path + ": cannot read: " + std::strerror(errno);
            return false;
        }
        filled += size_t(n);
    }
    bytes.resize(filled);
    return true;
}

// Enough of a file's start to recognise any kind, JV3's table included.
constexpr size_t headBytes = 16384;

// The name of the new file of a save under way, for the signal handler.
char unfinishedSave[PATH_MAX + 16];
volatile sig_atomic_t saveUnderWay = 0;

}  // namespace

const char* imageKindName(ImageKind kind) { return infoOf(kind).name; }
const char* imageKindOption(ImageKind kind) { return infoOf(kind).option; }

const char* kindsWithSignature() {
    static const std::string list = [] {
        std::string s;
        for (const KindInfo& k : kinds) {
            if (k.kind == ImageKind::raw) continue;
            if (!s.empty()) s += ", ";
            s += k.name;
        }
        return s;
    }();
    return list.c_str();
}

bool newImageKind(const std::string& path, const ImageOptions& options, ImageKind& kind, std::string* error) {
    kind = ImageKind::imd;
    if (options.kind) {
        kind = *options.kind;
    } else {
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        const std::string extension =
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(path.substr(dot + 1));
        for (const KindInfo& k : kinds)
            if (extension == k.option) kind = k.kind;
        for (const char* e : rawDumpExtensions)
            if (extension == e) kind = ImageKind::raw;
    }
    // The kinds whose save makes a whole file from the tracks alone.
    constexpr ImageKind madeNew[] = {ImageKind::imd, ImageKind::raw, ImageKind::dsk, ImageKind::edsk};
    if (std::find(std::begin(madeNew), std::end(madeNew), kind) == std::end(madeNew)) {
        if (error)
            *error = path + ": a new image of this name would be " + infoOf(kind).name +
                     ", and new images are ImageDisk, DSK, EDSK or raw dumps only";
        return false;
    }
    return true;
}

bool takeImageOptions(std::string& text, ImageOptions& options, std::string* error) {
    for (;;) {
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos) return true;
        const std::string option = lower(text.substr(comma + 1));
        if (option == "ro") {
            options.readOnly = true;
        } else if (option == "new") {
            options.blank = true;
        } else if (option.rfind("kind=", 0) == 0) {
            const std::string name = option.substr(5);
            const KindInfo* found = nullptr;
            std::string known;
            for (const KindInfo& k : kinds) {
                if (name == k.option || name == lower(k.name)) found = &k;
                known += std::string(known.empty() ? "" : ", ") + k.option;
            }
            if (!found) {
                if (error) *error = "unknown image kind '" + text.substr(comma + 6) + "' (" + known + ")";
                return false;
            }
            options.kind = found->kind;
        } else if (option.rfind("order=", 0) == 0) {
            const std::string name = option.substr(6);
            const OrderName* found = nullptr;
            for (const OrderName& o : orderNames)
                if (name == o.option) found = &o;
            if (!found) {
                if (error) *error = "unknown raw dump order '" + text.substr(comma + 7) + "' (alt, outback or outout)";
                return false;
            }
            options.order = found->order;
        } else {
            return true;  // part of the path
        }
        text.resize(comma);
    }
}

std::optional<ImageKind> recogniseImage(const uint8_t* start, size_t length, uint64_t fileBytes) {
    struct Signature {
        const char* bytes;
        size_t length;
        ImageKind kind;
    };
    static constexpr Signature signatures[] = {
        {"IMD ", 4, ImageKind::imd},
        {"HXCPICFE", 8, ImageKind::hfe},
        {"HXCHFEV3", 8, ImageKind::hfe},  // refused by name rather than taken for a raw dump
        {"MV - CPC", 8, ImageKind::dsk},
        {"EXTENDED CPC DSK", 16, ImageKind::edsk},
        {"TD", 2, ImageKind::teledisk},
        {"td", 2, ImageKind::teledisk},
        {"CQ\x14", 3, ImageKind::copyqm},
        {"ACT Apricot disk image\x1a\x04", 24, ImageKind::apridisk},
        {"LBS\x01", 4, ImageKind::ldbs},
        {"QRST", 4, ImageKind::qrst},
    };
    for (const Signature& s : signatures)
        if (startsWith(start, length, s.bytes, s.length)) {
            // TeleDisk's two letters alone are weak: its header's third
            // byte is the volume sequence number, 0 in practice.
            if (s.kind == ImageKind::teledisk && (length < 12 || start[2] != 0)) continue;
            return s.kind;
        }
    if (looksLikeJv3(start, length, fileBytes)) return ImageKind::jv3;
    return std::nullopt;
}

bool loadImage(const std::string& path, const ImageOptions& options, Diskette& disk, std::string* error) {
    struct stat st {};
    const int fd = openImageFile(path, st, error);
    if (fd < 0) return false;
    const uint64_t size = uint64_t(st.st_size);
    auto file = std::make_shared<const ImageFile>(fd, size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // The kind shows in the first bytes; only then is the rest read: a
    // raw dump's sectors and ImageDisk's data fields as their tracks are
    // first used.
    std::vector<uint8_t> bytes(std::min<uint64_t>(size, headBytes));
    if (!readAt(fd, 0, bytes, path, error)) return false;
    const ImageKind kind = options.kind ? *options.kind
                                        : recogniseImage(bytes.data(), bytes.size(), size).value_or(ImageKind::raw);
    // libdsk reads its kinds itself.
    if (kind == ImageKind::hfe && size > bytes.size()) {
        std::vector<uint8_t> rest(size - bytes.size());
        if (!readAt(fd, bytes.size(), rest, path, error)) return false;
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    bool loaded = false;
    switch (kind) {
    case ImageKind::imd: loaded = scanImd(std::move(file), std::move(bytes), path, disk, error); break;
    case ImageKind::hfe:
        loaded = parseHfe(bytes, path, disk, error);
        disk.file = std::move(file);  // read again at a save, for the sides nobody wrote
        break;
    case ImageKind::raw:
        disk = Diskette{};
        disk.path = path;
        disk.file = std::move(file);
        loaded = true;
        break;
    default: loaded = loadWithLibdsk(path, kind, disk, error); break;
    }
    if (!loaded) return false;
    disk.kind = kind;
    disk.order = options.order;
    if (const char* why = infoOf(kind).readOnlyBecause) disk.readOnlyReason = why;
    return true;
}

void fillPendingTrack(Diskette& disk, Track& t) {
    t.pending = false;
    const bool filled =
        disk.file->unchanged() && (disk.kind == ImageKind::raw ? fillRawTrack(disk, t) : fillImdTrack(disk, t));
    t.refillable = filled;
    if (!filled) {
        // Whatever the file holds now, it is not the diskette that was
        // loaded: its sectors are lost to the program, and nothing of it
        // is saved over the file.
        t.sectors.clear();
        disk.fileChanged = true;
    }
}

void takePendingTrack(Diskette& disk, Track& track) {
    // Enough for a directory track and the tracks a block or a multi-track
    // command spans.
    constexpr unsigned keptTracks = 4;
    for (;;) {
        Track* oldest = nullptr;
        unsigned kept = 0;
        for (Track& t : disk.tracks)
            if (t.refillable && !t.pending) {
                ++kept;
                if (!oldest || t.lastUse < oldest->lastUse) oldest = &t;
            }
        if (kept < keptTracks) break;
        // Its sectors, with the memory of their fields, are the new track's
        // to fill.
        if (track.sectors.empty()) std::swap(track.sectors, oldest->sectors);
        oldest->sectors.clear();
        oldest->pending = true;
        oldest->refillable = false;
    }
    fillPendingTrack(disk, track);
}

void fillPendingTracks(Diskette& disk) {
    for (Track& t : disk.tracks)
        if (t.pending) fillPendingTrack(disk, t);
}

bool changedFileRefused(const Diskette& disk, std::string* error) {
    if (error) *error = disk.path + ": cannot save the image: the file has changed since it was loaded";
    return false;
}

bool saveImage(const Diskette& disk, std::string* error) {
    // Someone else's change is never saved over, nor mixed with this one.
    if (disk.fileChanged || (disk.file && !disk.file->unchanged())) return changedFileRefused(disk, error);
    switch (disk.kind) {
    case ImageKind::imd: return saveImd(disk, disk.path, error);
    case ImageKind::raw:
    case ImageKind::hfe: {
        std::vector<uint8_t> bytes;
        const bool encoded =
            disk.kind == ImageKind::raw ? encodeRaw(disk, bytes, error) : encodeHfe(disk, bytes, error);
        return encoded && replaceFileWithBytes(disk.path, bytes, error);
    }
    case ImageKind::dsk:
    case ImageKind::edsk: return saveWithLibdsk(disk, error);
    default:
        if (error) *error = disk.path + ": cannot save the image: " + infoOf(disk.kind).readOnlyBecause;
        return false;
    }
}

void noteWriteRefused(Diskette& disk) {
    // Protected by the user or the file anyway: nothing to explain.
    if (disk.readOnlyReason.empty() || disk.readOnlyReasonShown || !disk.saveAllowed) return;
    disk.readOnlyReasonShown = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s, so the diskette is write-protected\n", disk.path.c_str(),
                 disk.readOnlyReason.c_str());
}

std::string savedImagePath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

std::string savedImageFolder(const std::string& path) {
    const std::string target = savedImagePath(path);
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

void removeUnfinishedSave() {
    if (saveUnderWay) unlink(unfinishedSave);
}

bool replaceFile(const std::string& path, const NewFileWriter& write, std::string* error) {
    const std::string target = savedImagePath(path);
    std::string temp = target + ".XXXXXX";
    if (temp.size() >= sizeof unfinishedSave) {
        if (error) *error = path + ": cannot save the image (new file): " + std::strerror(ENAMETOOLONG);
        return false;
    }
    auto finished = [&] {
        saveUnderWay = 0;
    };
    auto fail = [&](const std::string& what, int fd) {
        int err = errno;
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        finished();
        if (error) *error = path + ": cannot save the image (" + what + "): " + std::strerror(err);
        return false;
    };
    // Named for the signal handler before the file exists, so that no
    // moment leaves it unknown.
    std::memcpy(unfinishedSave, temp.c_str(), temp.size() + 1);
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    int fd = mkstemp(temp.data());
    if (fd >= 0) {
        std::memcpy(unfinishedSave, temp.c_str(), temp.size() + 1);
        saveUnderWay = 1;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        if (error) *error = path + ": cannot save the image (new file): " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // The image keeps its owner and group when someone else (root)
        // saves it; the mode follows, as a change of owner clears some bits.
        if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)!fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    } else {
        // A new image gets the permissions any new file would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::string why;
    if (!write(fd, temp, &why)) {
        if (!why.empty()) {
            close(fd);
            unlink(temp.c_str());
            finished();
            if (error) *error = path + ": cannot save the image (" + why + ")";
            return false;
        }
        return fail("write", fd);
    }
    if (fsync(fd) != 0) return fail("flush", fd);
    if (close(fd) != 0) return fail("close", -1);
    if (rename(temp.c_str(), target.c_str()) != 0) return fail("rename", -1);
    finished();
    // The rename itself reaches the disk with the folder.
    int dirFd = open(savedImageFolder(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool replaceFileWithBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    return replaceFile(
        path,
        [&](int fd, const std::string&, std::string*) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                done += size_t(n);
            }
            return true;
        },
        error);
}

}  // namespace pc
