// Keys and lines from standard input, shared by the BIOS keyboard and the
// DOS console. A terminal's keys are read as they arrive and wait in the
// keyboard buffer; standard input that is not a terminal is typed one key at
// a time, only when the program waits for one, so it is never waiting.
#pragma once

#include <string>

#include "pc.h"
#include "terminal.h"

namespace pc {

// A key is in the keyboard buffer (never for scripted input).
bool keyWaiting();
// The key at the head of the buffer, left there; false when none waits.
bool peekKey(Key* key);
// Takes the next key, waiting for it; false at end of input.
bool nextKey(Key* key);
// Takes the next key, waiting for it. At end of input the end-of-input
// action runs; this never returns then.
Key takeKey();
// Bytes of a line-oriented read of standard input (DOS handle 0): at most
// count bytes, through the first line end; 0 at end of input.
size_t readStandardInput(uint8_t* buffer, size_t count);

// DOS's look for Ctrl-C at console output: when the next key typed at the
// terminal is Ctrl-C or Ctrl-Break, the program ends as at console input.
void checkConsoleBreak();
// DOS's console device read: a terminal's edited lines (with CR LF), or
// standard input as it comes.
size_t readConsole(uint8_t* buffer, size_t count);
// One line of raw standard input, without its line end (CR LF or LF);
// false at end of input with nothing read. ended tells whether input ended.
bool readRawLine(std::string* line, bool* ended);

void setKeyboardEndAction(EndOfInputAction action);
// Ends the program for end of input, through the program's action.
[[noreturn]] void endOfInput();

}  // namespace pc
