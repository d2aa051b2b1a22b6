// Telling what is on a diskette: the layout of every track found with READ
// ID, and how well each definition fits it, judged from the layout and the
// directory it would read. Never writes, and never ends the program: a read
// error is evidence, not a question for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diskette/drive_table.h"
#include "formats/formats.h"

// Head positions a drive reaches: 42 for a 360K drive, 77 for an 8-inch
// one, 84 for the 96 tpi drives.
constexpr int maxHeadPositions = 84;
constexpr int maxTrackIds = 64;

struct SectorId {
    uint8_t C, H, R, N;
};

// One side under one head position, as READ ID found it.
struct TrackProbe {
    bool found = false;     // some ID read
    uint8_t highRate = 0;   // rate class it read at: 0 low, 1 high
    uint8_t mfm = 0;        // recording mode it read in
    uint8_t count = 0;      // IDs in the order they pass the head
    SectorId ids[maxTrackIds];
};

struct ProbedDiskette {
    char drive = 0;
    bool notReady = false;  // the drive did not answer: no diskette in it
    DriveCode driveType = DriveCode::none;  // the drive it was probed in
    int positions = 0;      // head positions probed
    TrackProbe tracks[maxHeadPositions][2];
};

// What the layout says of the diskette as a whole.
struct DisketteShape {
    bool formatted;   // any ID at all
    bool tpi48;       // wide tracks: in a 96 tpi drive only under even positions
    int cylinders;    // of the diskette, highest found + 1
    int sides;        // 1 or 2
    int positionStep; // head positions per diskette cylinder in this drive (1 or 2)
};

DisketteShape disketteShape(const ProbedDiskette& layout);

// Where a definition's cylinder lies in the layout: under twice its number
// when a tool double-steps it (48 tpi formats in 96 tpi drives).
int headPosition(const ProbedDiskette& layout, const DiskFormat& format, int cylinder);

// One sector read for the judge: the sector at a head position and side with
// the given ID, in the format's mode and rate. Returns a diskette status;
// data receives the sector on success.
using SectorSource = std::function<uint16_t(int position, int side, SectorId id, uint8_t mfm, uint8_t highRate,
                                            uint8_t* data)>;

struct Judgement {
    bool fits = false;
    int extraSectors = 0;     // IDs on the diskette the format does not use
    int entriesExplained = 0; // directory entries in use, all plausible
    std::string reason;       // short: why it fits or not
};

// Judges one definition: every track it reads (past OFS/SOFS) must hold the
// sector IDs it names at its rate and mode, and its directory must hold no
// implausible entry. Uses currentFormat while it reads and puts it back.
Judgement judgeFormat(const DiskFormat& format, const ProbedDiskette& layout, const SectorSource& source);

struct Candidate {
    const DiskFormat* format;
    Judgement judgement;
};

// The definitions that fit, best first: fewest extra sectors, then the most
// of the directory explained; ties keep the order of formats.
std::vector<Candidate> rankFormats(const std::vector<const DiskFormat*>& formats, const ProbedDiskette& layout,
                                   const SectorSource& source);

// For a raw sector dump, which records no sector IDs: the definitions whose
// layout fits the file's size, each probed on the layout it gives the PC at
// the start of a drive session and judged; best first as rankFormats.
std::vector<Candidate> rankRawDumpFormats(char letter, const std::vector<const DiskFormat*>& formats,
                                          uint64_t imageBytes);

// The definitions of formatList in file order (the list runs newest first).
std::vector<const DiskFormat*> formatsInFileOrder();

// ---- on the PC's drive

// Finds the IDs of every track of the diskette in drive letter with READ
// ID, at each data rate the drive offers and in FM and MFM. Starts and ends
// drive sessions of its own.
void probeLayout(char letter, ProbedDiskette& layout);

// Reads sectors through the driver, going round the error dialogue, and
// keeps what it read so that definitions sharing a layout read it once.
SectorSource driveSectorSource(char letter);

// Prints the layout compactly, runs of equal tracks on one line.
void printLayout(const ProbedDiskette& layout);
