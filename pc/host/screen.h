// The 80x25 text screen of the video BIOS: a character and an attribute per
// cell and the cursor. It is always kept in memory; the terminal mirrors it
// when one is attached (terminal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

constexpr int screenColumns = 80;
constexpr int screenRows = 25;
constexpr uint8_t normalAttribute = 0x07;

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = normalAttribute;
};

// Blank screen in attribute 7, cursor at row 0, column 0.
void screenReset();

Cell screenCell(int row, int column);
int cursorRow();
int cursorColumn();
void setCursor(int row, int column);  // clamped to the screen

// Scrolls the window rows top..bottom, columns left..right up (or down) by
// lines, filling the freed rows with blanks in attribute; lines 0 (or more
// than the window holds) blanks the whole window.
void scrollUp(int top, int left, int bottom, int right, int lines, uint8_t attribute);
void scrollDown(int top, int left, int bottom, int right, int lines, uint8_t attribute);

// Writes count copies of the character at the cursor and on, the cursor
// staying where it is; keepAttribute leaves each cell's attribute alone.
void writeCells(uint8_t character, uint8_t attribute, uint16_t count, bool keepAttribute);

// Teletype output: CR, LF, BEL and BS act, anything else is written at the
// cursor, which moves on, wrapping at column 80 and scrolling at the bottom.
void teletype(uint8_t character);

// Text of a standard stream as the console shows it: '\n' is CR LF, a tab
// moves to the next multiple of 8.
void streamToScreen(const char* text, size_t length);

// The screen as 25 UTF-8 lines (code page 437 glyphs as Unicode), trailing
// blanks dropped.
std::string screenText();
bool writeScreenFile(const std::string& path);

}  // namespace pc
