// What the parser has collected of the definition it is reading, and the
// record operations that turn it into a DiskFormat.
#pragma once

#include "formats/formats.h"

constexpr int statementCount = tokenEnd;  // BEGIN .. END

struct DefinitionState {
    bool given[statementCount + 1];  // by token number
    char name[5];
    char description[80];
    uint8_t density, dataRate, complement, order, skew;
    uint8_t side1Head, side2Head, cylinders, sides, sectorsPerTrack;
    uint16_t sectorSize;
    uint8_t BSH, BLM, EXM, AL0, AL1;
    uint16_t DSM, DRM;
    bool offsetInTracks;   // the later of OFS and SOFS decides
    uint16_t offsetOperand;
    char* label;
    DiskFormat* record;    // made at SECTORS; holds params and both tables
};

extern DefinitionState definition;

// Keyword text by token number (1 .. 27).
extern const char* const keywordText[tokenEagle + 1];

// One allocation for the record, its DiskParams and room for two sector
// tables. nullptr when memory is exhausted.
DiskFormat* allocateDefinition(uint8_t sectorsPerTrack);

// Completion at END: defaults, the presence checks, the skew check, filling
// the record and linking it at the head of the format list. 0, or -1 after
// the message.
int completeDefinition();

uint8_t sectorTablesNonSequential(const DiskFormat& format);

// Frees every definition of the format list with its label.
void freeFormatList();
