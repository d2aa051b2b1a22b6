// Diskette access: the installed drive table, sector addressing, block I/O
// and drive sessions, the floppy-controller driver and the error dialogue.
#pragma once

#include <cstdint>

#include "diskette/drive_table.h"
#include "formats/formats.h"
#include "pc.h"
#include "pc_hardware.h"

// ---- the installed drive table

// The marker and the table bytes as one object of the program's initialised
// data; the installer patches it in the file.
extern volatile uint8_t installObject[installObjectSize];

// The table as this program carries it behind its install marker, read
// afresh from the object at each call.
const DriveTable& installedDriveTable();
bool programUnconfigured();
// Puts a table in place of the installed one, for a program that sets up the
// PC itself and so knows its drives.
void setInstalledDriveTable(const DriveTable& table);
// The entry for a drive letter (either case), or nullptr; touches nothing.
const DriveEntry* findDrive(char letter);
// findDrive, and for an entry makes its adapter the current one: polling
// calibrated, the secondary adapter gated onto IRQ 6 and DMA when the entry
// is on it.
const DriveEntry* selectDrive(char letter);
void releaseAdapter();

// ---- diskette status, in the PC BIOS's codes: the one type of the
// driver's, the block I/O's and the sessions' statuses

enum DiskStatus : uint16_t {
    diskOk = hw::bios::statusOk,
    diskNotConfigured = hw::bios::statusBadCommand,
    diskWriteProtected = hw::bios::statusWriteProtected,
    diskSectorNotFound = hw::bios::statusSectorNotFound,
    diskDmaBoundary = hw::bios::statusDmaBoundary,
    diskDataError = hw::bios::statusCrcError,
    diskControllerFailure = hw::bios::statusControllerFailure,
    diskSeekError = hw::bios::statusSeekFailed,
    diskTimeout = hw::bios::statusTimeout,
};

// ---- sector addressing

struct SectorLocation {
    uint16_t cylinder;   // as the format counts it; the C of the ID
    uint16_t side;       // physical head
    uint8_t H, R, N;     // ID bytes
    uint16_t runLength;  // sectors one command may transfer from here
};

SectorLocation locateSector(uint16_t block, uint16_t index);
// The size code N of the ID field: 128 << N = sectorSize.
uint8_t sizeCode(uint16_t sectorSize);
// (128 << BSH) / sectorSize: 0 for a block smaller than one sector.
uint16_t sectorsPerBlock(const DiskFormat& format);

// ---- the physical layout a format gives the PC

// A format of at most 42 cylinders is written at 48 tpi: a 96 tpi drive
// finds its cylinder c under head position 2c, and steps twice for it.
constexpr bool is48TpiFormat(const DiskFormat& format) { return format.cylinders <= 42; }

// The format's cylinders, sides, sector and head IDs, size, mode and rate,
// as the PC takes them for a raw sector dump.
PcDisketteLayout physicalLayout(const DiskFormat& format);
// Whether a raw dump of fileBytes could hold a diskette of this format: the
// candidates a program that identifies formats offers for a raw dump.
bool formatFitsRawDump(const DiskFormat& format, uint64_t fileBytes);
// Gives the PC the current format's layout for the drive; a raw dump that
// cannot hold it ends the program with one line and status 1.
void giveDisketteLayout(const DriveEntry& entry);

// ---- blocks of the current format: what the CP/M layer reads and writes

// Where blocks come from: whole allocation blocks of currentFormat, as
// recorded (readBlock and writeBlock undo and apply COMPLEMENT).
class BlockDevice {
public:
    virtual void read(uint16_t block, uint8_t* data) = 0;
    virtual void write(uint16_t block, const uint8_t* data) = 0;

protected:
    ~BlockDevice() = default;
};

// The diskette in currentDrive through the controller driver; a failed run
// of sectors is retried, skipped or ends the program as the user answers.
BlockDevice& driveBlocks();

extern BlockDevice* blockDevice;  // driveBlocks() unless a test puts in its own
extern DiskFormat* currentFormat;
extern char currentDrive;
extern uint8_t* blockBuffer;      // one block of currentFormat
extern uint16_t bufferedBlock;    // the block blockBuffer holds, 0xFFFF: none

// Block N into blockBuffer, unless it holds it already.
void readBlock(uint16_t block);
// blockBuffer out as block N; it then holds that block.
void writeBlock(uint16_t block);

// ---- drive sessions and the DOS services around them

DiskStatus startSession(char letter, uint16_t keepMotors, uint8_t dataRate, uint8_t doubleStep);
DiskStatus endSession(char letter, uint16_t keepMotors);
int crossesDmaBoundary(const void* buffer, uint32_t length);  // -1 true, 0 false
// size bytes of the data segment that do not cross a 64 KB physical
// boundary (rejected allocations stay taken), or nullptr.
uint8_t* allocDmaBuffer(uint16_t size);
char driveOfPath(const char* path);

uint16_t allocParagraphs(uint32_t bytes);  // segment, 0 when refused
int freeParagraphs(uint16_t segment);
uint32_t largestFreeBlock();
// Host pointer to byte position of the memory block at segment.
uint8_t* farAt(uint16_t segment, uint32_t position);
void copyToFar(uint16_t segment, const void* source, uint32_t position, uint16_t length);
void copyFromFar(uint16_t segment, void* destination, uint32_t position, uint16_t length);

// ---- the floppy-controller driver

// Driver state, one set per program.
extern uint16_t controllerBase;            // 3F0h or 370h
extern const DriveEntry* currentEntry;     // the selected entry
extern uint16_t pollUnit;                  // status-poll bound, 0 until measured
extern volatile uint8_t irqFlag;           // 0xFF once IRQ 6 has come
extern uint8_t dorPrimary, dorSecondary;   // digital output register shadows
extern uint8_t secondaryMotors;            // motor bits of the secondary adapter
extern uint8_t resultBytes[7];             // result phase of the last command
extern uint32_t savedIrqVector;            // INT 0Eh as found by hookIrq
extern uint8_t highRateFlag, doubleStepFlag;
extern uint8_t rateCode;                   // 0 500, 1 300, 2 250 kbit/s

[[nodiscard]] DiskStatus readSectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                     uint8_t N, uint8_t count, uint8_t mfm, uint8_t* buffer);
[[nodiscard]] DiskStatus writeSectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                      uint8_t N, uint8_t count, uint8_t mfm, const uint8_t* buffer);
[[nodiscard]] DiskStatus verifySectors(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H, uint8_t R,
                       uint8_t N, uint8_t count, uint8_t mfm);
[[nodiscard]] DiskStatus formatTrack(char letter, uint8_t cylinder, uint8_t side, uint8_t C, uint8_t H,
                     const uint8_t* sectorList, uint8_t N, uint8_t count, uint8_t mfm,
                     uint8_t* idBuffer, uint8_t filler);
// READ ID round one track: the IDs (C, H, R, N, 4 bytes each) in the order
// they pass the head, at most room of them, into ids; their number into
// count. Status 4 when no ID reads at this rate and mode; that answer is not
// retried.
[[nodiscard]] DiskStatus readTrackIds(char letter, uint8_t cylinder, uint8_t side, uint8_t mfm, uint8_t* ids, uint8_t room,
                      uint8_t* count);
DiskStatus resetController();
// The status a command's result bytes (ST0, ST1, ...) stand for.
DiskStatus resultStatus(const uint8_t* result);
// Raw length of one track in bytes for the selected drive, and the gap the
// FORMAT TRACK command is given for count sectors of 128 << N bytes.
uint16_t trackCapacity(uint8_t mfm);
uint8_t formatGapLength(uint16_t capacity, uint8_t N, uint8_t count);
void hookIrq();
void unhookIrq();
void calibratePolling();

// ---- formatting

// The format's sector numbers of one side (0 or 1) in the order they are
// laid on the track: ascending, SKEW positions apart. Returns the count.
uint8_t physicalSectorOrder(const DiskFormat& format, int side, uint8_t* order);
// The byte every data field is formatted with: CP/M reads E5h.
uint8_t formatFiller(const DiskFormat& format);
// Room formatTrack's ID table needs in the data segment (it must not cross
// a 64 KB boundary).
uint16_t formatIdBufferSize(const DiskFormat& format);
// Formats and reads back every track of currentFormat on currentDrive in a
// running drive session; a failed track goes through reportDiskError
// (Retry formats it again).
void formatDiskette(uint8_t* idBuffer);

// ---- the error dialogue

// 1 retry, 0 continue; Abort ends the program with status 128. at: the first
// sector of the run that failed, count sectors long, when known.
int reportDiskError(uint16_t status, int writing, const SectorLocation* at = nullptr, uint16_t count = 0);

// What a program that asks nobody does instead of the dialogue: 1 retry, 0
// continue; it ends the program itself to abort. nullptr: the dialogue.
using DiskErrorPolicy = int (*)(uint16_t status, int writing, const SectorLocation* at, uint16_t count);
void setDiskErrorPolicy(DiskErrorPolicy policy);

// The dialogue's word for a status ("Data error", ...).
const char* diskStatusText(uint16_t status);
// Errors the user answered with Ignore in this run: each leaves the result
// incomplete.
extern uint16_t ignoredDiskErrors;
