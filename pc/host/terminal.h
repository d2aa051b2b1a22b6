// The host terminal: raw mode for the keyboard, restored on every exit path
// and signal; the screen mirrored with ANSI sequences; terminal key
// sequences turned into PC keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Puts a terminal on standard input into raw mode (no echo, no line
// editing, Ctrl-C as a key) and registers its restoration.
void terminalAttach();
// Gives the terminal back its saved modes; safe to call more than once and
// from a signal handler.
void terminalRestore();
bool inputIsTerminal();
// The byte of the terminal's interrupt key (Ctrl-C unless set otherwise):
// it is Ctrl-Break.
uint8_t interruptByte();

// Mirroring starts when a program first draws through the video BIOS and
// standard output (or else standard error) is a terminal. From then on the terminal shows the screen
// and stream text reaches the terminal only through it.
void startMirroring();
bool mirroring();
// Whether the program has drawn through the video BIOS (a screen program).
bool drawsScreen();
// Brings the terminal in line with the screen (changed cells and cursor).
void refreshTerminal();
// True when text written to host descriptor fd would reach the terminal
// while it mirrors the screen: such text is shown through the screen only.
bool mirrorOwns(int fd);
void ringBell();

// The Unicode glyph of a code page 437 character, UTF-8 encoded.
const char* cp437Glyph(uint8_t character);

// A key as the PC keyboard gives it.
struct Key {
    uint8_t ascii = 0;
    uint8_t scan = 0;
    bool ctrlBreak = false;
};

// Decodes the first key of bytes[0..length). Returns the number of bytes it
// took, or 0 when the bytes begin a longer sequence that needs more input
// (only while more may follow: final says no more will come).
size_t decodeKey(const uint8_t* bytes, size_t length, bool final, Key* key);

}  // namespace pc
