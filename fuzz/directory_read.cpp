// The CP/M file system over a fuzzed diskette: the directory scan, the
// allocation map and the reading of every file (and, when the input asks,
// erasing them), through the diskette driver and the controller model.
// The input's first byte picks one of a few formats, its second the user
// area and whether to erase; the rest is the diskette from block 0 on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "fuzz_support.h"
#include "hardware.h"
#include "toolframe/tool_frame.h"

namespace {

// 1.44 MB: 80 cylinders, 2 sides, 18 sectors of 512 bytes, sides in turn.
constexpr int cylinders = 80, sides = 2, sectorsPerTrack = 18, sectorSize = 512;

// Block sizes of 1 KB to 16 KB, one-byte and two-byte block numbers.
const char formatsText[] =
    "BEGIN F1 1K blocks\r\nSIDES 2 DENSITY MFM,HIGH SECTORS 18,512 CYLINDERS 80 ORDER SIDES\r\n"
    "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "BSH 3 BLM 7 EXM 0 DSM 255 DRM 63 AL0 0C0H AL1 0 OFS 0\r\nEND\r\n"
    "BEGIN F2 2K blocks, 16-bit\r\nSIDES 2 DENSITY MFM,HIGH SECTORS 18,512 CYLINDERS 80 ORDER SIDES\r\n"
    "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "BSH 4 BLM 15 EXM 0 DSM 710 DRM 127 AL0 0C0H AL1 0 OFS 2\r\nEND\r\n"
    "BEGIN F3 2K blocks\r\nSIDES 2 DENSITY MFM,HIGH SECTORS 18,512 CYLINDERS 80 ORDER SIDES\r\n"
    "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "BSH 4 BLM 15 EXM 1 DSM 200 DRM 63 AL0 080H AL1 0 OFS 0\r\nEND\r\n"
    "BEGIN F4 4K blocks, 16-bit\r\nSIDES 2 DENSITY MFM,HIGH SECTORS 18,512 CYLINDERS 80 ORDER SIDES\r\n"
    "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "BSH 5 BLM 31 EXM 1 DSM 300 DRM 255 AL0 0C0H AL1 0 OFS 0\r\nEND\r\n"
    "BEGIN F5 16K blocks\r\nSIDES 2 DENSITY MFM,HIGH SECTORS 18,512 CYLINDERS 80 ORDER SIDES\r\n"
    "SIDE1 0 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "SIDE2 1 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\r\n"
    "BSH 7 BLM 127 EXM 7 DSM 80 DRM 511 AL0 080H AL1 0 OFS 0\r\nEND\r\n";

std::vector<DiskFormat*> formats;  // in file order

// An ImageDisk image whose logical sectors from the format's offset on hold
// the payload; the rest is E5h, stored compressed.
std::vector<uint8_t> imageOf(const DiskFormat& format, const uint8_t* payload, size_t length) {
    const std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\nfuzz\x1A";
    std::vector<uint8_t> image(header.begin(), header.end());
    for (int cylinder = 0; cylinder < cylinders; ++cylinder)
        for (int head = 0; head < sides; ++head) {
            const uint8_t trackHeader[] = {3, uint8_t(cylinder), uint8_t(head), sectorsPerTrack, 2};
            image.insert(image.end(), std::begin(trackHeader), std::end(trackHeader));
            for (int r = 1; r <= sectorsPerTrack; ++r) image.push_back(uint8_t(r));
            for (int r = 1; r <= sectorsPerTrack; ++r) {
                const long logical = long((cylinder * sides + head) * sectorsPerTrack + r - 1);
                const long start = (logical - format.params->offset) * sectorSize;
                if (start < 0 || size_t(start) >= length) {
                    image.push_back(2);
                    image.push_back(0xE5);
                    continue;
                }
                image.push_back(1);
                for (long i = start; i < start + sectorSize; ++i)
                    image.push_back(size_t(i) < length ? payload[i] : 0xE5);
            }
        }
    return image;
}

int startOfFile(const CpmDirEntry*) { return 0; }
int fileData(uint16_t bytes) {
    if (bytes > blockSize()) std::abort();  // more than blockBuffer holds
    return 0;
}
int fileHole(uint16_t partRecords, uint16_t) {
    if (partRecords > recordsPerBlock()) std::abort();
    return 0;
}
int endOfFile() { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvfuzz::startPc("A:p0:1.44M");
    // An AT, drive A: 1.44M on the primary unit 0.
    DriveTable table;
    std::memset(&table, emptySlot, sizeof table);
    table.machineClass = 1;
    table.drives[0] = {'A', 0, 0, DriveCode::k1440};
    setInstalledDriveTable(table);
    readDefinitionsFromText(formatsText, uint32_t(sizeof formatsText - 1));
    parseDefinitions();
    for (DiskFormat* f = formatList; f; f = f->next) formats.insert(formats.begin(), f);
    currentFormat = formats.back();  // the largest block
    allocateBlockBuffer("no memory for the block buffer\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256 * 1024) return 0;
    const std::string path = std::string(kvfuzz::workFolder()) + "/DISK.IMD";
    currentFormat = formats[data[0] % formats.size()];
    const int user = (data[1] & 0x20) ? -1 : data[1] & 0x1F;
    const bool erase = data[1] & 0x40;
    const std::vector<uint8_t> image = imageOf(*currentFormat, data + 2, size - 2);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    pc::ejectDiskette(0, 0);
    std::string error;
    if (!pc::insertDiskette(0, 0, path, false, &error)) std::abort();

    // The program-wide state as a tool starts.
    currentDrive = 'A';
    bufferedBlock = 0xFFFF;
    ignoredDiskErrors = 0;
    std::free(allocationMap);
    allocationMap = nullptr;
    try {
        startFormatSession('A');
        loadDirectory();
        const FileReader reader{startOfFile, fileData, fileHole, endOfFile};
        (void)readFiles(buildMatchPattern("*.*"), user, reader);
        if (erase) (void)deleteFiles("*.*", user, 0);
        endSession('A', 0);
    } catch (const kvfuzz::ProgramEnded&) {
        // Out of memory, or a diskette error with no one to answer it.
    }
    pc::ejectDiskette(0, 0);
    return 0;
}
