// DOS file handles, devices, find first/next, file times, device
// information and the IOCTL queries, current drive and version.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos.h"
#include "hardware.h"
#include "keyboard.h"
#include "machine.h"

namespace pc {

namespace {

// Handles are indices 0 to 19 into the table below; any number at or above this count is refused
// as an invalid handle.
constexpr int handleCount = 20;  // FILES=20: the five standard handles and fifteen more

enum class HandleKind : uint8_t { closed, file, device };

// One slot of the handle table. A slot whose kind is closed is free, and resetting a slot to
// DosHandle{} is how it is freed. `drive` and `written` feed dosDeviceInfo. fd is set only for
// file handles.
struct DosHandle {
    HandleKind kind = HandleKind::closed;
    DosDevice device = DosDevice::none;
    // Only CON uses this: stream 2 goes to errWrite, and any other value goes to outWrite.
    int stream = 1;  // the host stream a CON write goes to
    int fd = -1;
    uint8_t mode = dosOpenRead;
    uint8_t drive = 0;
    bool written = false;
};

// One match of a find first, kept so that find next can copy it into a transfer area later.
struct FoundEntry {
    std::string name;
    uint8_t attribute = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};

// State shared by every service in this file. `searches` is only ever appended to, so a search
// number stored in a transfer area stays valid for the rest of the run.
struct DosFiles {
    bool ready = false;
    std::array<DosHandle, handleCount> handles;
    DosFindData defaultTransferArea{};
    DosFindData* transferArea = nullptr;
    std::vector<std::vector<FoundEntry>> searches;  // each find first's matches
};

// Built on first use. Handles 0 and 1 are CON writing to standard output, handle 2 is CON writing
// to standard error, 3 is NUL and 4 is PRN. All five are open for reading and writing.
DosFiles& files() {
    static DosFiles f;
    if (!f.ready) {
        f.ready = true;
        auto device = [](DosDevice d, int stream) {
            DosHandle h;
            h.kind = HandleKind::device;
            h.device = d;
            h.stream = stream;
            h.mode = dosOpenReadWrite;
            return h;
        };
        f.handles[0] = device(DosDevice::con, 1);
        f.handles[1] = device(DosDevice::con, 1);
        f.handles[2] = device(DosDevice::con, 2);
        f.handles[3] = device(DosDevice::nul, 1);  // AUX: nothing attached
        f.handles[4] = device(DosDevice::prn, 1);
        f.transferArea = &f.defaultTransferArea;
    }
    return f;
}

// Each service advances the machine clock by one service cost before doing its work.
void serviceCall() { advanceClock(costServiceCall); }

// Maps a host errno to a DOS error. The caller picks the code for ENOENT: an open passes
// file-not-found, while a create passes path-not-found, since there a missing entry can only be
// the folder.
int errorOf(int error, int missing) {
    switch (error) {
    case ENOENT: return missing;
    case ENOTDIR: return dosPathNotFound;
    case EMFILE:
    case ENFILE: return dosNoHandles;
    default: return dosAccessDenied;
    }
}

// Returns null both for a number past the table and for a closed slot, so callers give
// dosInvalidHandle in either case.
DosHandle* validHandle(uint16_t handle) {
    if (handle >= handleCount) return nullptr;
    DosHandle& h = files().handles[handle];
    return h.kind == HandleKind::closed ? nullptr : &h;
}

// Takes the lowest closed slot. For example, with 0 to 6 open and 5 then closed, the next open
// gets 5. On a full table *handle is left unchanged.
int newHandle(const DosHandle& h, uint16_t* handle) {
    auto& table = files().handles;
    for (int i = 0; i < handleCount; ++i) {
        if (table[i].kind == HandleKind::closed) {
            table[i] = h;
            *handle = uint16_t(i);
            return 0;
        }
    }
    return dosNoHandles;
}

// A device handle has no host descriptor. stream stays 1, so a CON opened by name writes to
// standard output.
int openDevice(DosDevice device, uint8_t mode, uint16_t* handle) {
    DosHandle h;
    h.kind = HandleKind::device;
    h.device = device;
    h.mode = mode;
    return newHandle(h, handle);
}

// DOS runs a file by its extension; the host needs the execute bits, or an
// installed program could not be started.
bool runnableName(const std::string& path) {
    // Anything shorter than four characters cannot hold a dot and a three-letter extension. The
    // comparison ignores case, so "game.exe" counts.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return ext == ".EXE" || ext == ".COM";
}

// A diskette image in a drive is written by its own save only: a DOS write
// would be lost at the save, or would replace a protected image. Says so
// once for each file.
bool refusedAsImage(const ResolvedName& r) {
    // Paths already reported, so that the message appears once per file while refusals go on.
    static std::vector<std::string> told;
    if (!r.exists || !isLoadedImage(r.hostPath)) return false;
    if (std::find(told.begin(), told.end(), r.hostPath) == told.end()) {
        told.push_back(r.hostPath);
        std::fprintf(stderr, "PC: %s is the image of a diskette in a drive; DOS may not change it\n",
                     r.hostPath.c_str());
    }
    return true;
}

int openHostFile(const ResolvedName& r, int flags, uint8_t mode, uint16_t* handle) {
    // Claim the handle first, so that a full table leaves no file behind.
    DosHandle h;
    h.kind = HandleKind::file;
    h.mode = mode;
    h.drive = uint8_t(r.drive);
    // The slot now reserved has fd -1 until the open succeeds; each failure path below returns it
    // to closed.
    if (int error = newHandle(h, handle)) return error;
    // DOS files are plain files: a FIFO or a device of the host must neither
    // block the open nor be read or written as one.
    int fd = ::open(r.hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, runnableName(r.hostPath) ? 0777 : 0666);
    struct stat st;
    // With a failed open, fstat is not reached, so errno below still holds the open's error.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        files().handles[*handle] = DosHandle{};
        return dosAccessDenied;
    }
    if (fd < 0) {
        files().handles[*handle] = DosHandle{};
        return errorOf(errno, (flags & O_CREAT) ? dosPathNotFound : dosFileNotFound);
    }
    // Clears O_NONBLOCK again, so later reads and writes wait as they would on a plain file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    files().handles[*handle].fd = fd;
    return 0;
}

// Host files show as archive and folders as directory. A missing owner write bit adds read-only,
// the same bit that dosDelete checks.
uint8_t hostAttribute(const struct stat& st) {
    uint8_t a = S_ISDIR(st.st_mode) ? uint8_t(dosAttrDirectory) : uint8_t(dosAttrArchive);
    if (!(st.st_mode & S_IWUSR)) a |= dosAttrReadOnly;
    return a;
}

void fillTransferArea(DosFindData* area, const FoundEntry& e) {
    area->attribute = e.attribute;
    area->time = e.time;
    area->date = e.date;
    area->size = e.size;
    std::memset(area->name, 0, sizeof area->name);
    // The memset above leaves at least the last byte zero, so a long name is cut but always
    // terminated.
    std::memcpy(area->name, e.name.data(), std::min(e.name.size(), sizeof area->name - 1));
}

// The search's own state in the reserved bytes: its number and the next
// match, so that a copy of the transfer area carries on where it stands.
void storeSearch(DosFindData* area, uint32_t search, uint32_t next) {
    // The 'K' mark tells dosFindNext that this area holds a search. Bytes 1 to 4 hold the search
    // number and bytes 5 to 8 the next index, in host byte order.
    area->reserved[0] = 'K';
    std::memcpy(area->reserved + 1, &search, 4);
    std::memcpy(area->reserved + 5, &next, 4);
}

}  // namespace

}  // namespace pc

using namespace pc;

// An existing file is truncated. A read-only attribute is applied with fchmod after the open, so
// the returned handle can still write.
int dosCreate(const char* name, uint16_t attributes, uint16_t* handle) {
    serviceCall();
    if (attributes & (dosAttrDirectory | dosAttrVolume)) return dosAccessDenied;
    ResolvedName r = resolveDosName(name);
    if (r.device != DosDevice::none) return openDevice(r.device, dosOpenReadWrite, handle);
    if (r.error) return r.error;
    if (r.directory || refusedAsImage(r)) return dosAccessDenied;
    if (int error = openHostFile(r, O_RDWR | O_CREAT | O_TRUNC, dosOpenReadWrite, handle))
        return error;
    if (attributes & dosAttrReadOnly) fchmod(files().handles[*handle].fd, 0444);
    return 0;
}

int dosOpen(const char* name, uint8_t mode, uint16_t* handle) {
    serviceCall();
    // Only the low three bits choose access; for example 0x42 becomes 2, read and write.
    mode &= 0x07;  // sharing bits have no meaning here
    if (mode > dosOpenReadWrite) return dosInvalidAccess;
    ResolvedName r = resolveDosName(name);
    if (r.device != DosDevice::none) return openDevice(r.device, mode, handle);
    if (r.error) return r.error;
    if (!r.exists) return dosFileNotFound;
    // Reading a diskette image that is in a drive is allowed; only write access is refused.
    if (r.directory || (mode != dosOpenRead && refusedAsImage(r))) return dosAccessDenied;
    // Indexed by the access mode, which the check above keeps at or below dosOpenReadWrite.
    static constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    return openHostFile(r, flags[mode], mode, handle);
}

int dosClose(uint16_t handle) {
    serviceCall();
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    // Only file handles own a host descriptor, so closing handle 1 frees the slot but leaves host
    // standard output open.
    if (h->kind == HandleKind::file) ::close(h->fd);
    *h = DosHandle{};
    return 0;
}

int dosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    serviceCall();
    *done = 0;
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->mode == dosOpenWrite) return dosAccessDenied;
    // CON reads from the console. NUL, PRN and any other device give 0 bytes, which a program sees
    // as end of file.
    if (h->kind == HandleKind::device) {
        if (h->device == DosDevice::con)
            *done = uint16_t(readConsole(static_cast<uint8_t*>(buffer), count));
        return 0;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    // Loops until count bytes are read or end of file, retrying on EINTR, so a short count means
    // end of file.
    while (total < count) {
        ssize_t n = ::read(h->fd, p + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dosAccessDenied;
        if (n == 0) break;
        total += size_t(n);
    }
    *done = uint16_t(total);
    return 0;
}

int dosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    serviceCall();
    *done = 0;
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->mode == dosOpenRead) return dosAccessDenied;
    const char* text = static_cast<const char*>(buffer);
    // NUL discards the bytes. Every device reports the whole count as written.
    if (h->kind == HandleKind::device) {
        if (h->device == DosDevice::con && h->stream == 2)
            errWrite(text, count);
        else if (h->device != DosDevice::nul)
            outWrite(text, count);
        *done = count;
        return 0;
    }
    // Marks the file as changed, which clears bit 0x40 in dosDeviceInfo from now on.
    h->written = true;
    if (count == 0) {
        // DOS sets the file's length to the current position.
        off_t at = lseek(h->fd, 0, SEEK_CUR);
        return at >= 0 && ftruncate(h->fd, at) == 0 ? 0 : 5;
    }
    size_t total = 0;
    while (total < count) {
        ssize_t n = ::write(h->fd, text + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        // No room (a full disk, or the file size limit): a short count, as
        // DOS shows a full disk.
        if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;
        if (n < 0) return dosAccessDenied;
        total += size_t(n);
    }
    *done = uint16_t(total);
    return 0;
}

int dosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* position) {
    serviceCall();
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    // Checked before whence is indexed, so origin is always 0, 1 or 2 there.
    if (origin > dosSeekEnd) return dosInvalidFunction;
    // Devices have no position; a seek on one always reports 0.
    if (h->kind == HandleKind::device) {
        if (position) *position = 0;
        return 0;
    }
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t at = lseek(h->fd, offset, whence[origin]);
    // A negative result or one past 32 bits cannot be shown to DOS, so it is refused.
    if (at < 0 || at > off_t(0xFFFFFFFF)) return dosInvalidFunction;
    if (position) *position = uint32_t(at);
    return 0;
}

int dosDelete(const char* name) {
    serviceCall();
    ResolvedName r = resolveDosName(name);
    if (r.device != DosDevice::none) return dosAccessDenied;
    if (r.error) return r.error;
    if (!r.exists) return dosFileNotFound;
    struct stat st;
    // A file without the owner write bit is read-only to DOS and cannot be deleted.
    if (r.directory || refusedAsImage(r) || stat(r.hostPath.c_str(), &st) != 0 || !(st.st_mode & S_IWUSR)) return dosAccessDenied;
    return ::unlink(r.hostPath.c_str()) == 0 ? 0 : errorOf(errno, dosFileNotFound);
}

int dosRename(const char* from, const char* to) {
    serviceCall();
    ResolvedName a = resolveDosName(from), b = resolveDosName(to);
    if (a.device != DosDevice::none || b.device != DosDevice::none) return dosAccessDenied;
    if (a.error) return a.error;
    if (!a.exists) return dosFileNotFound;
    if (b.error) return b.error;
    // A rename may not move a file between drives, even if both drives map to the same host disk.
    if (a.drive != b.drive) return dosNotSameDevice;
    if (refusedAsImage(a) || refusedAsImage(b)) return dosAccessDenied;
    // An existing target is accepted only when it is the source itself, that is, the same host
    // file under another spelling.
    if (b.exists && b.hostPath != a.hostPath) return dosAccessDenied;
    std::string target = b.hostPath;
    if (b.exists) {
        // The same DOS file under another case: take the case as given.
        std::string given(to);
        // Keeps the part after the last separator or colon; for example "C:\DIR\ReadMe.txt" gives
        // "ReadMe.txt" in the folder of the existing file.
        size_t cut = given.find_last_of("\\/:");
        target = target.substr(0, target.rfind('/') + 1) +
                 (cut == std::string::npos ? given : given.substr(cut + 1));
    }
    return ::rename(a.hostPath.c_str(), target.c_str()) == 0 ? 0 : errorOf(errno, dosFileNotFound);
}

namespace pc {
namespace {

// The host path with links and the folders' own links resolved; a name not
// yet on the host is resolved through its folder.
std::string realHostPath(const std::string& hostPath) {
    // realpath allocates the result with malloc, so it is copied and freed.
    if (char* real = realpath(hostPath.c_str(), nullptr)) {
        std::string result = real;
        std::free(real);
        return result;
    }
    // For a missing name, resolves the folder and appends the last part. For example
    // "/data/link/new.txt" becomes realpath("/data/link") + "/new.txt". A folder of "/" adds an
    // empty prefix so no "//" appears.
    size_t cut = hostPath.rfind('/');
    if (cut == std::string::npos) return hostPath;
    std::string folder = realHostPath(cut == 0 ? "/" : hostPath.substr(0, cut));
    return (folder == "/" ? "" : folder) + hostPath.substr(cut);
}

}  // namespace
}  // namespace pc

int dosTrueName(const char* name, char* out, size_t size) {
    serviceCall();
    ResolvedName r = resolveDosName(name);
    std::string text;
    if (r.device != DosDevice::none) {
        text = r.device == DosDevice::nul ? "NUL" : r.device == DosDevice::con ? "CON" : "PRN";
    } else {
        if (r.error) return r.error;
        // Named by the drive whose folder holds the file most closely, so
        // that drives sharing folders give one name.
        std::string real = realHostPath(r.hostPath);
        int drive = -1;
        std::string rest;
        size_t bestLength = 0;
        for (int d = 0; d < dosDriveCount; ++d) {
            if (!dosDriveExists(d) || !dosDrive(d).folder) continue;
            // Drive roots are resolved the same way as the file, so links on either side compare
            // alike.
            std::string root = realHostPath(dosDrive(d).hostRoot.empty() ? "/" : dosDrive(d).hostRoot);
            // An empty root matches every absolute path, so a drive at "/" holds every file.
            if (root == "/") root.clear();
            bool holds = real.compare(0, root.size(), root) == 0 &&
                         (real.size() == root.size() || real[root.size()] == '/');
            // The longest root wins. With C: at /data and D: at /data/games, /data/games/X.EXE
            // becomes D:\X.EXE.
            if (holds && (drive < 0 || root.size() > bestLength)) {
                drive = d;
                rest = real.substr(root.size());
                bestLength = root.size();
            }
        }
        // No drive folder holds the file: the drive it was resolved on is named with the whole
        // host path.
        if (drive < 0) {
            drive = r.drive;
            rest = real;
        }
        text = std::string(1, char('A' + drive)) + ":" + (rest.empty() ? "/" : rest);
        for (char& c : text) c = c == '/' ? '\\' : char(std::toupper(uint8_t(c)));
    }
    // size must leave room for the terminator as well as the text.
    if (text.size() >= size) return dosPathNotFound;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

bool dosSameFile(const char* first, const char* second) {
    char a[512], b[512];  // host folders run deeper than DOS paths
    return dosTrueName(first, a, sizeof a) == 0 && dosTrueName(second, b, sizeof b) == 0 &&
           std::strcmp(a, b) == 0;
}

int dosGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time) {
    serviceCall();
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    struct stat st;
    // Devices report the current time; files report their modification time.
    std::time_t t = std::time(nullptr);
    if (h->kind == HandleKind::file) {
        if (fstat(h->fd, &st) != 0) return dosAccessDenied;
        t = st.st_mtime;
    }
    dosDateTime(t, date, time);
    return 0;
}

int dosDeviceInfo(uint16_t handle, uint16_t* info) {
    serviceCall();
    DosHandle* h = validHandle(handle);
    if (!h) return dosInvalidHandle;
    if (h->kind == HandleKind::file) {
        *info = uint16_t(h->drive | (h->written ? 0 : 0x40));
        return 0;
    }
    switch (h->device) {
    case DosDevice::nul: *info = 0x8084; break;  // device, NUL
    case DosDevice::prn: *info = 0xA0C0; break;
    default: *info = 0x80D3; break;  // device, console input and output, binary
    }
    // Checks the host descriptor with the same number as the DOS handle, so a redirected standard
    // stream shows as a file on the current drive.
    if (handle <= 2) {
        // A standard handle that the host sends to a file is a file to DOS.
        struct stat st;
        if (fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) *info = dosCurrentDrive();
    }
    return 0;
}

namespace {

int driveOfIoctl(uint8_t drive) {
    // 0 means the current drive; otherwise 1 is A: and maps to drive 0.
    return drive == 0 ? dosCurrentDrive() : drive - 1;
}

}  // namespace

int dosIoctlRemovable(uint8_t drive, uint8_t* fixed) {
    serviceCall();
    int d = driveOfIoctl(drive);
    if (!dosDriveExists(d)) return dosInvalidDrive;
    *fixed = dosDrive(d).diskette ? 0 : 1;
    return 0;
}

int dosIoctlRemote(uint8_t drive, uint16_t* attributes) {
    serviceCall();
    int d = driveOfIoctl(drive);
    if (!dosDriveExists(d)) return dosInvalidDrive;
    // Host folders are local block devices here; no drive is remote.
    *attributes = dosDrive(d).diskette ? 0x0800 : 0x0000;
    return 0;
}

void dosSetTransferArea(DosFindData* area) {
    serviceCall();
    DosFiles& f = files();
    // Passing null goes back to the area built into the file state.
    f.transferArea = area ? area : &f.defaultTransferArea;
}

DosFindData* dosGetTransferArea() {
    serviceCall();
    return files().transferArea;
}

int dosFindFirst(const char* pattern, uint16_t attributes) {
    serviceCall();
    DosFiles& f = files();
    std::string text(pattern ? pattern : "");
    size_t cut = text.find_last_of("\\/");
    // Splits the folder from the name pattern. "C:*.TXT" gives folder "C:" and pattern "*.TXT",
    // and "\DOS\*.*" gives folder "\DOS\". A folder left empty or ending in ':' gets "." appended.
    size_t nameAt = cut != std::string::npos ? cut + 1
                    : (text.size() >= 2 && text[1] == ':') ? 2
                                                           : 0;
    std::string folder = text.substr(0, nameAt), namePattern = text.substr(nameAt);
    if (folder.empty() || folder.back() == ':') folder += ".";
    ResolvedName r = resolveDosName(folder.c_str());
    if (r.device != DosDevice::none || r.error || !r.exists || !r.directory) return dosPathNotFound;
    // Searches for the volume label alone find none: host folders have none.
    if (namePattern.empty() || attributes == dosAttrVolume) return dosNoMoreFiles;

    std::vector<FoundEntry> found;
    // At a drive's root, "." and ".." are left out.
    bool atRoot = r.hostPath == (dosDrive(r.drive).hostRoot.empty() ? "/" : dosDrive(r.drive).hostRoot);
    if (DIR* dir = opendir(r.hostPath.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string hostName = e->d_name, dosName;
            bool dots = hostName == "." || hostName == "..";
            if (dots) {
                if (atRoot) continue;
                dosName = hostName;
            } else if (!dosShortName(hostName, &dosName)) {
                continue;
            }
            struct stat st;
            if (stat((r.hostPath + "/" + hostName).c_str(), &st) != 0) continue;
            FoundEntry entry;
            entry.attribute = hostAttribute(st);
            // Folders are listed only when asked for; files are listed whatever other attribute
            // bits were asked for.
            if ((entry.attribute & dosAttrDirectory) && !(attributes & dosAttrDirectory)) continue;
            if (!dosNameMatches(namePattern, dosName)) continue;
            entry.name = dosName;
            dosDateTime(st.st_mtime, &entry.date, &entry.time);
            // Sizes beyond 32 bits are capped at 0xFFFFFFFF.
            entry.size = S_ISDIR(st.st_mode) ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
            found.push_back(entry);
        }
        closedir(dir);
    }
    // std::unique removes only adjacent equal names, so sorting must come first.
    std::sort(found.begin(), found.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    // Names that differ only in case on the host are one DOS name.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundEntry& a, const FoundEntry& b) { return a.name == b.name; }),
                found.end());
    if (found.empty()) return dosNoMoreFiles;
    // Starts at index 1, because match 0 is copied into the area now.
    f.searches.push_back(std::move(found));
    uint32_t search = uint32_t(f.searches.size() - 1);
    // Zeroed first, so nothing from an earlier search stays in the area.
    std::memset(f.transferArea, 0, sizeof *f.transferArea);
    fillTransferArea(f.transferArea, f.searches[search][0]);
    storeSearch(f.transferArea, search, 1);
    return 0;
}

int dosFindNext() {
    serviceCall();
    DosFiles& f = files();
    DosFindData* area = f.transferArea;
    uint32_t search, next;
    std::memcpy(&search, area->reserved + 1, 4);
    std::memcpy(&next, area->reserved + 5, 4);
    // Reads the state from the current transfer area, so a program that copied an area or switched
    // areas carries on from that copy. An unmarked area or an unknown search ends with
    // dosNoMoreFiles.
    if (area->reserved[0] != 'K' || search >= f.searches.size()) return dosNoMoreFiles;
    const auto& found = f.searches[search];
    if (next >= found.size()) return dosNoMoreFiles;
    fillTransferArea(area, found[next]);
    storeSearch(area, search, next + 1);
    return 0;
}

uint8_t dosCurrentDrive() {
    serviceCall();
    return uint8_t(currentDosDrive());
}

uint8_t dosSelectDrive(uint8_t drive) {
    serviceCall();
    setCurrentDosDrive(drive);
    // LASTDRIVE: the highest drive there is, and at least E:.
    int count = 5;
    for (int d = 0; d < dosDriveCount; ++d)
        if (dosDriveExists(d)) count = std::max(count, d + 1);
    // With only A: and C:, this returns 5; with a drive at H:, it returns 8.
    return uint8_t(count);
}

void dosVersion(uint8_t* major, uint8_t* minor) {
    serviceCall();
    *major = 3;
    *minor = 30;
}
