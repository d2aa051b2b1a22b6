// The program's view of the PC: what a DOS compiler's runtime would offer a
// small-model program. core/ and programs/ reach hardware, files, the
// environment and the terminal only through these calls.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Program start and end

// Builds the PC from the KVPC_* set-up variables, attaches the terminal and
// registers the exit clean-up. A bad set-up value ends the program here with
// one line naming the variable and status 1.
void pcStart(int argc, char** argv);

// Ends the program the normal way: streams flushed, changed diskette images
// saved, terminal restored, screen written to KVPC_SCREEN. std::exit() takes
// the same path.
[[noreturn]] void pcExit(int status);

// A fuzz target runs many inputs in one process: its handler takes the place
// of the program's end and must not return (it throws back to the target).
// Nothing of the exit clean-up runs then. nullptr restores the normal end.
using ExitHandler = void (*)(int status);
void setExitHandler(ExitHandler handler);

// ---------------------------------------------------------------------------
// Processor and hardware

struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    uint16_t flags = 0;  // bit 0: carry, bit 6: zero

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void setBh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void setBl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void setCh(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void setCl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void setDh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void setDl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return flags & 1; }
    void setCarry(bool c) { flags = uint16_t(c ? (flags | 1) : (flags & ~1)); }
    bool zero() const { return flags & 0x40; }
    void setZero(bool z) { flags = uint16_t(z ? (flags | 0x40) : (flags & ~0x40)); }
};

uint8_t portIn(uint16_t port);
void portOut(uint16_t port, uint8_t value);

// Physical memory, addressed as segment:offset.
uint8_t peekByte(uint16_t segment, uint16_t offset);
uint16_t peekWord(uint16_t segment, uint16_t offset);
void pokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void pokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// Host pointer to physical memory; valid for plain byte copies within the
// first megabyte.
uint8_t* farPointer(uint16_t segment, uint16_t offset);

// The interrupt flag (CLI / STI).
void interruptsOff();
void interruptsOn();

// An interrupt vector is a far pointer (segment << 16 | offset) as it stands
// in the vector table. Native handlers get a vector of their own.
using InterruptHandler = void (*)(Registers& regs);
uint32_t getVector(uint8_t number);
void setVector(uint8_t number, uint32_t vector);
uint32_t handlerVector(InterruptHandler handler);

// Software interrupt (INT n) through whatever the vector table holds now.
void callInterrupt(uint8_t number, Registers& regs);

// ---------------------------------------------------------------------------
// The program's data segment: 64 KB of physical memory at a base that is not
// a multiple of 64 KB, with a near heap. What DMA must reach lives here.

uint16_t dataSegment();
void* nearAlloc(uint16_t bytes);     // nullptr when the heap is exhausted
uint16_t nearOffset(const void* p);  // offset of p inside the data segment

// ---------------------------------------------------------------------------
// DOS. Functions return 0 or a DOS error code.

enum : int {
    dosOk = 0,
    dosInvalidFunction = 1,
    dosFileNotFound = 2,
    dosPathNotFound = 3,
    dosNoHandles = 4,
    dosAccessDenied = 5,
    dosInvalidHandle = 6,
    dosInsufficientMemory = 8,
    dosInvalidMemoryBlock = 9,
    dosInvalidAccess = 12,
    dosInvalidDrive = 15,
    dosNotSameDevice = 17,
    dosNoMoreFiles = 18,
};

enum : uint16_t {
    dosAttrReadOnly = 0x01,
    dosAttrHidden = 0x02,
    dosAttrSystem = 0x04,
    dosAttrVolume = 0x08,
    dosAttrDirectory = 0x10,
    dosAttrArchive = 0x20,
};

enum : uint8_t { dosOpenRead = 0, dosOpenWrite = 1, dosOpenReadWrite = 2 };
enum : uint8_t { dosSeekStart = 0, dosSeekCurrent = 1, dosSeekEnd = 2 };

int dosCreate(const char* name, uint16_t attributes, uint16_t* handle);
int dosOpen(const char* name, uint8_t mode, uint16_t* handle);
int dosClose(uint16_t handle);
int dosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
int dosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
int dosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* position);
int dosDelete(const char* name);
int dosRename(const char* from, const char* to);
// Canonical name (function 60h): "D:\FOLDER\NAME.EXT", upper-cased, one text
// for every name of one file (case, "." and "..", another drive on the same
// folder, host links). A device gives its own name.
int dosTrueName(const char* name, char* out, size_t size);
// Two names of one file, as their canonical names tell.
bool dosSameFile(const char* first, const char* second);
int dosGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time);
// IOCTL 4400h device information word; 4408h removable (fixed: AL nonzero);
// 4409h remote (attribute word, bit 12 remote). drive: 0 default, 1 A:, ...
int dosDeviceInfo(uint16_t handle, uint16_t* info);
int dosIoctlRemovable(uint8_t drive, uint8_t* fixed);
int dosIoctlRemote(uint8_t drive, uint16_t* attributes);

// The disk transfer area of find first/next, in DOS's 43-byte layout.
#pragma pack(push, 1)
struct DosFindData {
    uint8_t reserved[21];  // the search's own state
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[13];
};
#pragma pack(pop)
static_assert(sizeof(DosFindData) == 43);

void dosSetTransferArea(DosFindData* area);
DosFindData* dosGetTransferArea();
int dosFindFirst(const char* pattern, uint16_t attributes);  // into the transfer area
int dosFindNext();

uint8_t dosCurrentDrive();                // 0 = A:
uint8_t dosSelectDrive(uint8_t drive);    // returns the number of logical drives
void dosVersion(uint8_t* major, uint8_t* minor);

// Memory in paragraphs, outside the data segment. largest (may be null)
// receives the largest block still free, after a success as after error 8.
int dosAllocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
int dosFree(uint16_t segment);

// Console: keyboard status (0Bh) and input without echo (08h). An extended
// key comes as 0, then its scan code.
bool dosKeyWaiting();
uint8_t dosReadKey();

// What runs when standard input ends while a key is awaited. The default
// prints a line saying so and ends the program with status 1.
using EndOfInputAction = void (*)();
void setEndOfInputAction(EndOfInputAction action);

// One line of standard input without its line end; false at end of input.
bool readInputLine(char* buffer, size_t size);

// Absolute disk read (INT 25h) of count 512-byte sectors; drive 0 = A:.
// Returns 0 or the INT 25h error code (1 unknown unit, 2 not ready, 4 data
// error, 8 sector not found, 12 general failure).
int dosAbsoluteRead(uint8_t drive, uint16_t count, uint32_t sector, void* buffer);

// The environment as DOS shows it (PATH with ';' between elements).
const char* dosGetEnv(const char* name);

// The folder of the program's own file in DOS form ("C:\\KV"), as DOS hands
// a program its own name; nullptr when no DOS drive reaches it.
const char* dosProgramFolder();

// For a drive that did not answer: one line telling how this PC would put a
// diskette there (the set-up variable), or false when it holds one.
bool pcEmptyDriveHint(uint8_t adapter, uint8_t unit, char* text, size_t size);

// The two standard streams. Text also lands on the screen at the cursor.
int outPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int errPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void outWrite(const char* text, size_t length);
void errWrite(const char* text, size_t length);

// ---------------------------------------------------------------------------
// Diskette layouts. A raw sector dump records no sector IDs: the program
// that starts a drive session gives the PC the physical layout its format
// expects, and the dump's tracks are laid out so. Images of the other kinds
// carry their own IDs; for them the call only settles what their kind leaves
// unrecorded (recording mode, data rate).

struct PcDisketteLayout {
    uint8_t cylinders;           // physical cylinders
    uint8_t sides;               // 1 or 2
    uint8_t sectorsPerTrack;
    uint16_t sectorSize;         // 128 << N bytes
    const uint8_t* sectorIds[2]; // R of each sector on side 0 and side 1, any order
    uint8_t headIds[2];          // H recorded in the IDs of each side
    uint8_t mfm;                 // nonzero MFM, zero FM
    uint8_t highRate;            // nonzero 500 kbit/s, zero 250/300 kbit/s
};

// What setDisketteLayout returns.
enum : uint16_t {
    layoutTaken = 0,
    layoutNoDiskette = 1,     // the drive holds no diskette
    layoutSizeMismatch = 2,   // a raw dump whose size does not fit the layout
    layoutConflict = 3,       // a raw dump written under another layout already
};

// Filled when setDisketteLayout refuses a layout, for the caller's message.
struct PcLayoutRefusal {
    const char* image;       // the image file as given
    uint64_t imageBytes;     // its size
    uint64_t neededBytes;    // the size the layout needs, a tail not counted
    const char* kindsTried;  // "ImageDisk, HFE, ...": the kinds with a signature
};

// A text tail (an archive's description) may follow a raw dump's sectors.
constexpr uint64_t rawDumpTailLimit = 1024;

inline uint64_t disketteLayoutBytes(const PcDisketteLayout& layout) {
    return uint64_t(layout.cylinders) * layout.sides * layout.sectorsPerTrack * layout.sectorSize;
}

// Whether a raw dump of fileBytes can hold a layout of layoutBytes: equal,
// or longer by at most rawDumpTailLimit.
inline bool rawDumpFits(uint64_t layoutBytes, uint64_t fileBytes) {
    return layoutBytes != 0 && fileBytes >= layoutBytes && fileBytes - layoutBytes <= rawDumpTailLimit;
}

uint16_t setDisketteLayout(uint8_t adapter, uint8_t unit, const PcDisketteLayout& layout,
                           PcLayoutRefusal* refusal);

// The image in a drive, for the programs that identify formats.
struct PcDisketteImage {
    const char* kind;     // "ImageDisk", "raw sector dump", "TeleDisk", ...
    uint64_t imageBytes;  // size of the image file
    uint8_t rawDump;      // nonzero: its sectors wait for a layout
};
// false when the drive holds no diskette.
bool disketteImageInfo(uint8_t adapter, uint8_t unit, PcDisketteImage* info);

// ---------------------------------------------------------------------------
// Host commands. A command run on the host itself (not a DOS program) builds
// the PC for its job from these calls instead of the KVPC_* variables.

// Drive types by the codes of the installed drive table.
enum : uint8_t {
    pcDrive360K = 1,
    pcDrive1200K = 2,
    pcDrive720K = 3,
    pcDrive1440K = 4,
    pcDrive8Inch = 5,
};

struct PcHostDrive {
    char letter;         // 'A'..'Z'
    uint8_t adapter;     // 0 primary, 1 secondary
    uint8_t unit;        // 0..3
    uint8_t driveType;   // pcDrive360K ..
    const char* image;   // nullptr: the drive is empty
    bool readOnly;
    bool blank;          // an unformatted diskette, saved to image once written
};

// Builds an AT with these diskette drives, C: the host's root, and no
// terminal taken over (the command asks its own questions). Returns false
// with one line in error (naming the image) when an image cannot be used;
// the PC then has no drives.
bool pcStartHost(const PcHostDrive* drives, int count, char* error, size_t errorSize);

struct PcSectorId {
    uint8_t c, h, r, n;
};

// One track of an image as it was read, sectors in the order they pass the
// head.
struct PcImageTrack {
    uint8_t cylinder, head;  // physical position
    bool mfm;
    uint16_t kbps;           // 500, 300 or 250
    uint16_t sectorCount;
    const PcSectorId* ids;
    const uint16_t* sizes;   // data field lengths, 0 for a sector without data
};

struct PcImageSummary {
    const char* kind;  // "ImageDisk", ...
    bool writable;     // a save could write it back
    bool rawDump;        // no tracks until a format lays its sectors out
    uint64_t dumpBytes;  // a raw dump's size
};

// Reads an image file without putting it in a drive and shows each of its
// tracks, in image order. Returns false with one line in error.
using PcTrackVisitor = void (*)(const PcImageTrack& track, void* context);
bool pcReadImage(const char* path, PcImageSummary* summary, PcTrackVisitor visit, void* context,
                 char* error, size_t errorSize);
