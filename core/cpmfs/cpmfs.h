// The CP/M file system: file specifications and name matching, the
// directory and its allocation map, reading a file's data, erasing files
// and allocating space. Works on the tool state of diskette.h.
#pragma once

#include <array>
#include <cstdint>

// ---- file specifications and name matching

// A parsed "D99:NAME.EXT" argument.
struct FileSpec {
    char drive;        // 'A'..'Z'
    int16_t user;      // 0..31, -1 for every user area
    char pattern[13];  // the name text, at most 12 characters, may be empty
};

// 8 name and 3 type bytes in directory-entry layout, '?' matching anything.
using MatchPattern = std::array<uint8_t, 11>;

// Steps of parseFileSpec, apart so that KVGET can look the drive letter up
// before it reads the user number. Each reports its own failure on the
// error stream and returns nonzero.
// namedMessage: the missing-colon message quotes the argument.
int parseDriveLetter(const char* text, bool namedMessage, char* drive);
int parseUserAndPattern(const char* text, int16_t defaultUser, FileSpec* spec);
int parseFileSpec(const char* text, int16_t defaultUser, FileSpec* spec);

MatchPattern buildMatchPattern(const char* name);
// Whether a name text says exactly which entries it means: at most 8 name
// and 3 type characters and one '.', so that nothing of it is dropped.
bool nameFitsEntry(const char* name);
// pattern: a MatchPattern or the 11 name and type bytes of another entry.
// user -1: any area; extent -1: any extent.
struct CpmDirEntry;
bool entryMatches(const CpmDirEntry* entry, const uint8_t* pattern, int user, int extent);
// Writes at most 12 characters and a NUL to out.
void formatEntryName(const uint8_t* nameAndType, char* out);
void makeDosName(char* text);

// ---- the directory and the allocation map

struct CpmDirEntry {
    uint8_t status;   // user area 0..31, 0xE5 free, else not a file entry
    uint8_t name[8];
    uint8_t type[3];
    uint8_t EX;
    uint8_t S1;
    uint8_t S2;
    uint8_t RC;
    uint8_t blocks[16];  // 16 one-byte or 8 two-byte block numbers
};
static_assert(sizeof(CpmDirEntry) == 32);

constexpr uint8_t freeSlot = 0xE5;

enum : uint8_t { mapFree = 0, mapReserved = 0xFF, mapAllocated = 0xFE };

extern uint8_t* allocationMap;  // one byte per block 0..DSM
extern uint16_t freeBlocks;

// Geometry of the current format that every module of the file system uses.
uint16_t blockSize();
uint16_t recordsPerBlock();
uint16_t blocksPerEntry();
int blockSlots();  // 16 or 8
uint16_t entryBlock(const CpmDirEntry* entry, int slot);
void setEntryBlock(CpmDirEntry* entry, int slot, uint16_t block);
int extentNumber(const CpmDirEntry* entry);

// The next entry that matches (pattern, user, extent), or with no pattern
// the next free slot; nullptr when the directory is exhausted. The entry
// lies in blockBuffer and is valid only while it holds that block.
CpmDirEntry* findEntry(bool restart, const uint8_t* pattern, int user, int extent);
// Position of the entry findEntry returned last (-1 after a restart).
int scanPosition();
uint16_t loadDirectory();
uint16_t freeKilobytes();

// ---- reading a file's data

// What the reader tells its consumer. Each returns 0 to go on, nonzero to
// stop reading (the reader then returns that value).
struct FileReader {
    int (*startOfFile)(const CpmDirEntry* firstEntry);
    int (*data)(uint16_t bytes);  // the first bytes of blockBuffer
    // partRecords finish the entry's last block, missingBlocks whole blocks
    // follow up to a full entry.
    int (*hole)(uint16_t partRecords, uint16_t missingBlocks);
    int (*endOfFile)();
};

// Reads every file that matches pattern and user, in directory order.
// Returns 0 after the last file, -1 when no file matched at all, or the
// first nonzero value a consumer returned.
int readFiles(const MatchPattern& pattern, int user, const FileReader& reader);

// ---- listing files

struct ListedFile {
    uint8_t user;             // 0..31
    uint8_t nameAndType[11];  // as stored in its first entry, attribute bits included
    uint32_t records;         // length in 128-byte records, from its last extent
};

// Attribute bits of the type bytes.
constexpr uint8_t readOnlyBit = 0x80;  // on type byte 0
constexpr uint8_t systemBit = 0x80;    // on type byte 1
constexpr uint8_t archiveBit = 0x80;   // on type byte 2

// Every file that matches (pattern, user) and has a first extent, in one
// scan of the directory, sorted by user, name and type as stored. table
// holds DRM + 1 files. Returns how many it filled.
int listFiles(const MatchPattern& pattern, int user, ListedFile* table);

// ---- erasing files and allocating space

// Erases every entry that matches (pattern, user), its blocks freed in the
// map, and tells report (may be null) of each entry before it goes. Returns
// the number of entries erased.
using EraseReport = void (*)(const CpmDirEntry& entry);
int eraseFiles(const MatchPattern& pattern, int user, EraseReport report);
// Marks the blocks an entry names free in the allocation map: an erased
// entry's, or those of an entry a failed write never stored.
void freeEntryBlocks(const CpmDirEntry& entry);
// KVDEL's erasing by name: "Deleted NAME" for each file when report is set.
// 1 when something was erased.
int deleteFiles(const char* name, int user, int report);
uint16_t allocateBlock();
void initEntry(const char* name, int extent, int user, CpmDirEntry* entry);
// 0, or 1 after its message when the directory has no free slot.
[[nodiscard]] int storeNewEntry(const CpmDirEntry* entry);
// The new block, or 0 when no block or no directory slot is left; a full
// entry that could not be stored stays in memory as it was.
uint16_t addBlockToEntry(CpmDirEntry* entry);
// Every block slot of the entry that a file may use is taken.
bool entryFull(const CpmDirEntry* entry);

// ---- writing a file

// Where a new file's bytes come from: read fills buffer with up to length
// bytes and returns how many, 0 at the end, -1 when it cannot read.
struct FileSource {
    int32_t (*read)(void* context, uint8_t* buffer, uint16_t length);
    void* context;
};

enum class WriteStatus { written, diskFull, directoryFull, readFailed, noTemporaryName, noMemory };

// Writes the source as the file name (a CP/M name, see makeCpmName) of a
// user area, under a temporary name until it is complete. A file of that
// name there is erased only then; a failure erases what was written and
// leaves the old one.
[[nodiscard]] WriteStatus putFile(const char* name, int user, const FileSource& source);
bool fileExists(const char* name, int user);
// Upper-cases text into name (13 bytes) when CP/M can hold it: 1 to 8
// characters, an optional '.' and up to 3 more, none of them blank, a
// control character, a wildcard or a delimiter of the CP/M command line.
bool makeCpmName(const char* text, char* name);
// The same for the name of a host or DOS file, where ".CPM", KVGET's name
// for a ".COM" file, is ".COM" again.
bool cpmNameOfDosFile(const char* dosName, char* name);
