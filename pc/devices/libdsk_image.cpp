// libdsk copies any kind it reads into any kind it writes, mode, rate and
// sector flags included. The PC takes its images as ImageDisk, whose reader
// it has, so an image of another kind goes through a passing IMD file, and
// a save the other way.
#include "libdsk_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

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

struct Closer {
    void operator()(dsk_driver* d) const {
        DSK_PDRIVER p = d;
        dsk_close(&p);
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
    DSK_PDRIVER source = nullptr, destination = nullptr;
    dsk_err_t e = dsk_open(&source, from.c_str(), fromDriver, nullptr);
    if (e != DSK_ERR_OK) return dsk_strerror(e);
    Image sourceImage(source);
    e = dsk_creat(&destination, to.c_str(), toDriver, nullptr);
    if (e != DSK_ERR_OK) return dsk_strerror(e);
    e = dsk_copy(nullptr, source, destination);
    dsk_err_t closed = dsk_close(&destination);
    if (e == DSK_ERR_OK) e = closed;
    return e == DSK_ERR_OK ? "" : dsk_strerror(e);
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
    std::vector<uint8_t> bytes;
    ImageOptions asImd;
    asImd.kind = ImageKind::imd;
    std::string imdError;
    if (!loadImage(passing.path, asImd, disk, &imdError)) return fail(imdError);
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
    if (!replaceFileWithBytes(passing.path, encodeImd(disk), &imdError)) {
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
