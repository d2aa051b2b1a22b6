// The set-up that korval's commands share: definitions, the image, the PC
// built to fit it, the chosen format, and the diskette errors met.
#pragma once

#include <string>
#include <vector>

#include "korval.h"
#include "pc.h"

struct DiskFormat;

namespace korval {

struct TrackInfo {
    unsigned cylinder = 0, head = 0;
    bool mfm = true;
    unsigned kbps = 0;
    std::vector<PcSectorId> ids;
    std::vector<uint16_t> sizes;
};

struct ImageTracks {
    std::string kind;
    bool writable = false;
    bool rawDump = false;     // no tracks: a format lays its sectors out
    uint64_t dumpBytes = 0;   // a raw dump's size
    std::vector<TrackInfo> tracks;
    ImageShape shape;
};

struct Session {
    std::string imagePath;
    std::string definitionsPath;
    std::string definitionsText;  // the parser reads from it
    uint8_t driveType = 0;
    bool ignoreErrors = false;
    std::string activity;  // what is being read: "the directory", a file's name
    std::vector<std::string> unreadSectors;
};

Session& currentSession();

// One line "korval: message" on standard error, then status 1.
[[noreturn]] void fail(const std::string& message);

// --defs, KORVAL_DEFS, the current folder, then the installed data folder.
std::string findDefinitions(const std::string& given);
void loadDefinitions(const std::string& path);
DiskFormat* findFormat(const std::string& name);

ImageTracks readImage(const std::string& path);
// The tracks of a raw dump laid out by a format (sector IDs ascending, as
// the dump holds them); their shape is that of the format's diskettes.
ImageTracks formatTracks(const DiskFormat& format);
// The PC without drives, for commands that need no diskette.
void startPc();
// The PC with the image in drive A: of the type its shape asks for, the
// drive table to match, and diskette errors answered without a question.
void insertImage(const std::string& path, const ImageTracks& image, bool readOnly);
// The same with a drive type given, and for a new image a blank diskette.
void insertDrive(const std::string& path, uint8_t driveType, bool readOnly, bool blank);
// Starts the drive session for the format and loads the directory.
void openDiskette(DiskFormat* format, bool ignoreErrors);
// The drive session alone: block buffer, drive, data rate and stepping.
void startDriveSession(DiskFormat* format, bool ignoreErrors);
// Ends the drive session and lists what could not be read; the status to end with.
int closeDiskette(int status);

}  // namespace korval
