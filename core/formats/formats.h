// Disk format definitions: the record of one format, the KVFORMS.DEF parser
// and the choice of a format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Bytes in one allocation block.
constexpr uint16_t blockSizeOf(const DiskParams& p) { return uint16_t(128u << p.BSH); }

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
// nullptr only for the release request, which frees the format list and the
// random index and sets the line counter back to 0.
DiskFormat* selectFormat(FormatRequest request, const char* typeText = nullptr);

// Parses every definition of KVFORMS.DEF, of an indexed file too (its text
// whole), into formatList, dropping what was there. Ends the program like
// selectFormat on a missing file or a parse error.
DiskFormat* loadAllFormats();

// ---------------------------------------------------------------------------
// The format list and the random index of an indexed KVFORMS.DEF.

// Parsed definitions, newest first.
extern DiskFormat* formatList;

constexpr uint16_t indexedFileMagic = 0x9EC9;  // the bytes C9 9E

#pragma pack(push, 1)
struct IndexRecord {
    char name[4];  // NUL-padded; a 4-character name has no terminator
    uint32_t offset;  // of the definition's first line, from the file start
    char description[72];  // NUL-padded
};
#pragma pack(pop)
static_assert(sizeof(IndexRecord) == 80);

extern IndexRecord* randomIndex;
extern uint16_t randomIndexCount;  // 0 for a plain file

// The name tried for one PATH element: the element, a '\' unless it ends in
// '\' or ':', then KVFORMS.DEF.
std::string definitionsPathCandidate(std::string_view element);

// Shows the known formats on the screen, lets the user page and point, and
// writes the name picked with Enter into answer (at least 5 bytes).
void chooseFormat(char* answer);

// ---------------------------------------------------------------------------
// The definitions parser.

enum Token : int {
    tokenEndOfInput = 0,
    tokenBegin, tokenSides, tokenDensity, tokenSectors, tokenCylinders,
    tokenSide1, tokenSide2, tokenSkew, tokenBSH, tokenBLM, tokenEXM, tokenDSM,
    tokenDRM, tokenAL0, tokenAL1, tokenOFS, tokenSOFS, tokenComplement,
    tokenOrder, tokenLabel, tokenEnd,
    tokenNote, tokenHigh, tokenLow, tokenFM, tokenMFM, tokenEagle,
    tokenNumber, tokenWord, tokenComma,
};

// The parser reads either the open definitions file, from its current
// position, or definitions text held in memory.
void readDefinitionsFromFile(uint16_t handle);
void readDefinitionsFromText(const char* text, uint32_t length);

// Lines read so far: 16-bit, not reset between parses.
extern uint16_t definitionsLine;
// After nextToken: the last word (upper-cased) and the last number.
extern char lastWord[80];
extern uint16_t lastNumber;

int nextToken();
// Parses up to and including one END: 1 completed (more may follow), 0 end of
// input or the one definition of an indexed lookup done, negative on error.
int parseDefinition();
// Parses every definition (plain file) or one (random index loaded). Prints
// the error and ends the program with status 1 on any fault. started, when
// given, learns of each completed definition (then the format list's head)
// the count of source bytes before its text: a parse of the same source
// from there reads that definition alone.
using DefinitionStart = void (*)(uint32_t start);
void parseDefinitions(DefinitionStart started = nullptr);
