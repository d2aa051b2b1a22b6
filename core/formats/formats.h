// Disk format definitions: the record of one format, the KVFORMS.DEF parser
// and the choice of a format.
#pragma once

#include <cstdint>

// A format's CP/M disk parameters.
struct DiskParams {
    uint8_t BSH;      // a block holds 128 << BSH bytes
    uint8_t BLM;      // records per block - 1
    uint8_t EXM;      // extent mask
    uint16_t DSM;     // highest block number
    uint16_t DRM;     // highest directory entry number
    uint8_t AL0;      // directory blocks, bit 7 = block 0
    uint8_t AL1;      // bit 0 = block 15
    uint16_t offset;  // physical sectors before block 0
};

enum : uint8_t { densityFM = 0, densityMFM = 1 };
enum : uint8_t { rateLow = 0, rateHigh = 1 };
enum : uint8_t { orderCylinders = 0, orderSides = 1, orderEagle = 2 };

// One CP/M diskette format, built complete by the parser and never changed.
struct DiskFormat {
    char name[5];
    char description[80];
    uint8_t density;
    uint8_t dataRate;
    uint8_t complement;
    uint8_t order;
    uint8_t nonSequential;
    uint8_t skew;
    uint8_t side1Head;
    uint8_t side2Head;
    uint16_t sectorSize;
    uint8_t cylinders;
    uint8_t sides;
    uint8_t sectorsPerTrack;
    uint8_t* side1Sectors;
    uint8_t* side2Sectors;
    char* label;
    DiskParams* params;
    DiskFormat* next;
};

// What selectFormat is asked for.
enum class FormatRequest { typeText, byDefault, ask, release };

// Chooses a format (type text "/NAME", KVFORM, the user's answer or the
// chooser). Ends the program on a missing file or a parse error. Returns
// nullptr only for the release request.
DiskFormat* selectFormat(FormatRequest request, const char* typeText = nullptr);
