// libdsk copies any kind it reads into any kind it writes, mode, rate and
// sector flags included. The PC takes its images as ImageDisk, whose reader
// it has, so an image of another kind goes through a passing IMD file, and
// a save the other way.
#include "libdsk_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include <libdsk.h>

#include "image.h"
#include "imd.h"

namespace pc {

namespace {

const char* driverOf(ImageKind kind) {
    switch (kind) {
    case ImageKind::dsk: return "dsk";
    case ImageKind::edsk: return "edsk";
    case ImageKind::teledisk: return "tele";
    case ImageKind::copyqm: return "copyqm";
    case ImageKind::apridisk: return "apridisk";
    case ImageKind::jv3: return "jv3";
    case ImageKind::ldbs: return "ldbs";
    case ImageKind::qrst: return "qrst";
    default: return "imd";
    }
}

// The library is loaded on first need: a program that reads ImageDisk
// files, raw dumps or HFE starts without it.
struct Libdsk {
    decltype(&dsk_open) open = nullptr;
    decltype(&dsk_creat) creat = nullptr;
    decltype(&dsk_copy) copy = nullptr;
    decltype(&dsk_close) close = nullptr;
    decltype(&dsk_strerror) strerror = nullptr;
    std::string missing;  // why it could not be loaded; empty when it was
};

const Libdsk& libdsk() {
    static const Libdsk loaded = [] {
        Libdsk l;
        // The library's version 4 interface, as the header describes it.
        void* handle = dlopen("libdsk.so.4", RTLD_NOW | RTLD_LOCAL);
        auto take = [&](auto& function, const char* name) {
            if (handle) function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function && l.missing.empty()) {
                const char* why = dlerror();
                l.missing = std::string("libdsk is not usable: ") + (why ? why : name);
            }
        };
        take(l.open, "dsk_open");
        take(l.creat, "dsk_creat");
        take(l.copy, "dsk_copy");
        take(l.close, "dsk_close");
        take(l.strerror, "dsk_strerror");
        return l;
    }();
    return loaded;
}

struct Closer {
    void operator()(dsk_driver* d) const {
        DSK_PDRIVER p = d;
        libdsk().close(&p);
    }
};
using Image = std::unique_ptr<dsk_driver, Closer>;

// A file of the host's temporary folder, removed with this object.
struct PassingFile {
    std::string path;
    PassingFile() {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder && *folder ? folder : "/tmp") + "/korval-image-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0)
            path.clear();
        else
            close(fd);
    }
    ~PassingFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

// Copies the image at from (of driver fromDriver) into a new image at to.
std::string copyImage(const std::string& from, const char* fromDriver, const std::string& to, const char* toDriver) {
    const Libdsk& dsk = libdsk();
    if (!dsk.missing.empty()) return dsk.missing;
    DSK_PDRIVER source = nullptr, destination = nullptr;
    dsk_err_t e = dsk.open(&source, from.c_str(), fromDriver, nullptr);
    if (e != DSK_ERR_OK) return dsk.strerror(e);
    Image sourceImage(source);
    e = dsk.creat(&destination, to.c_str(), toDriver, nullptr);
    if (e != DSK_ERR_OK) return dsk.strerror(e);
    e = dsk.copy(nullptr, source, destination);
    dsk_err_t closed = dsk.close(&destination);
    if (e == DSK_ERR_OK) e = closed;
    return e == DSK_ERR_OK ? "" : dsk.strerror(e);
}

// DSK records no mode or rate; libdsk keeps them in two bytes of each track
// header (offsets 12h and 13h), zero when whoever wrote the file did not.
bool dskRecordsRecording(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    uint8_t bytes[2] = {0, 0};
    const bool read = pread(fd, bytes, 2, 0x112) == 2;
    close(fd);
    return read && bytes[0] != 0 && bytes[1] != 0;
}

}  // namespace

bool loadWithLibdsk(const std::string& path, ImageKind kind, Diskette& disk, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": damaged " + imageKindName(kind) + " image (" + why + ")";
        return false;
    };
    PassingFile passing;
    if (passing.path.empty()) return fail("no temporary file");
    const std::string why = copyImage(path, driverOf(kind), passing.path, "imd");
    if (!why.empty()) return fail(why);
    ImageOptions asImd;
    asImd.kind = ImageKind::imd;
    std::string imdError;
    if (!loadImage(passing.path, asImd, disk, &imdError)) return fail(imdError);
    // All of it now: the passing file goes with this call.
    fillPendingTracks(disk);
    if (disk.fileChanged) return fail("its copy changed while it was read");
    disk.file.reset();
    disk.path = path;
    switch (kind) {
    case ImageKind::dsk:
    case ImageKind::edsk: disk.modeKnown = disk.rateKnown = dskRecordsRecording(path); break;
    case ImageKind::copyqm: disk.modeKnown = false; break;  // its density byte gives the rate
    case ImageKind::jv3: disk.rateKnown = false; break;     // its flags give FM or MFM
    case ImageKind::apridisk:
    case ImageKind::qrst: disk.modeKnown = disk.rateKnown = false; break;
    default: break;
    }
    return true;
}

bool saveWithLibdsk(const Diskette& disk, std::string* error) {
    PassingFile passing;
    if (passing.path.empty()) {
        if (error) *error = disk.path + ": cannot save the image (no temporary file)";
        return false;
    }
    std::string imdError;
    const std::vector<uint8_t> bytes = encodeImd(disk, &imdError);
    if (bytes.empty() || !replaceFileWithBytes(passing.path, bytes, &imdError)) {
        if (error) *error = imdError;
        return false;
    }
    return replaceFile(
        disk.path,
        [&](int, const std::string& newPath, std::string* why) {
            *why = copyImage(passing.path, "imd", newPath, driverOf(disk.kind));
            return why->empty();
        },
        error);
}

}  // namespace pc
