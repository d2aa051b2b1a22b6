// korval: the suite's logic as one command of the host. The image is an
// argument; the PC gets the drive that fits it and the drive table to match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korval {

// Exit statuses.
constexpr int statusDone = 0, statusFailed = 1, statusUsage = 2;

// ---- the command line

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::string format;  // -f, --format
    std::string defs;    // --defs
    bool longListing = false, json = false, yes = false, force = false, ignoreErrors = false;
    bool help = false;
};

// Fills options from argv; false with one line in error on bad usage.
bool parseCommandLine(int argc, char** argv, Options* options, std::string* error);
// The help text of the whole command, or of one of its commands.
std::string helpText(const std::string& command);

// ---- file specifications: N:GLOB, *:GLOB, GLOB (user 0), D99:NAME.EXT

struct FileSelector {
    int user;          // 0..31, -1 every user area
    std::string glob;  // upper case; '*' and '?' over the whole NAME.EXT
};

bool parseSelector(const std::string& text, FileSelector* selector, std::string* error);
// Does a CP/M name as shown ("NAME.EXT", or "NAME" without a type) match?
bool globMatches(const std::string& glob, const std::string& name);
// A CP/M name as a host file name: nothing that reaches another folder.
std::string hostFileName(const std::string& cpmName);

// ---- the drive an image needs

struct ImageShape {
    unsigned cylinders = 0, sides = 0;
    bool highRate = false;          // some track is recorded at 500 kbit/s
    unsigned largestTrackBytes = 0; // data bytes of the fullest track
};

// A drive table code (pcDrive360K ..) for a diskette of this shape.
uint8_t driveTypeFor(const ImageShape& shape);
const char* driveTypeName(uint8_t code);

// ---- running a command

int runCommand(const Options& options);

}  // namespace korval
