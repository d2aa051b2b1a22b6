// The start-up frame that KVGET, KVLIST and KVDEL share: banner, refusal of
// an unconfigured copy, choice of format, usage text and the block buffer.
#pragma once

#include <cstdint>

// Prints the banner line and ends the program (status 1) when its drive
// table has not been configured.
void openTool(const char* banner, const char* programName);

// Chooses the format when there is at least one argument: a first argument
// that begins with "/" names it and is taken off the list; otherwise KVFORM,
// then the user. Returns how many arguments remain.
int chooseToolFormat(int count, char**& args);

// Ends the run with status, or with status 1 after a last line when a
// diskette error was ignored: the result is then incomplete.
[[noreturn]] void finishTool(int status);

// Prints the lines of a usage text (ended by an empty entry) and exits 0.
[[noreturn]] void showUsage(const char* const* lines);

// Allocates size bytes in the data segment that do not cross a 64 KB
// physical boundary, keeping rejected buffers allocated. Ends the program
// with the tool's message when memory runs out.
uint8_t* allocateDmaBuffer(uint16_t size, const char* failureMessage);

// Allocates blockBuffer for one block of the current format so that it does
// not cross a 64 KB physical boundary, keeping rejected buffers allocated.
// Ends the program with the tool's message when memory runs out.
void allocateBlockBuffer(const char* failureMessage);

// Starts the drive session for the current format: its data rate, and double
// stepping for the 48-tpi diskettes of 42 or fewer cylinders.
void startFormatSession(char letter);

// Throws away the keys typed ahead, then waits for one key press.
void waitForKeyPress();

// Asks for a diskette in a drive the tool shares with DOS and waits for a
// key, keys typed ahead thrown away.
void askForDiskette(const char* name, char letter);

// Asks a question on standard error and waits for Y or N (either case; other
// keys are passed over), keys typed ahead thrown away. The answer is echoed
// with the end of the line. True for Y.
bool askYesOrNo(const char* question);

// Makes letter the current drive when the installed table has it; a letter
// that is no diskette drive is reported and ends the program with status 1.
void useDisketteDrive(char letter);

// The drive of an argument that names a whole diskette, "D:", made the
// current drive. A malformed argument, or a letter that is no diskette
// drive, is reported and ends the program with status 1.
char selectWholeDiskette(const char* argument);
