// The 80x25 text screen: cells, cursor, scrolling and teletype output.
#include "screen.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "terminal.h"

namespace pc {

namespace {

// Cells are indexed [row][column], and every cell starts as a space in attribute 7 from Cell's own
// defaults. row and column are the cursor, kept on the screen by setCursor's clamp and by
// teletype's wrap.
struct Screen {
    std::array<std::array<Cell, screenColumns>, screenRows> cells{};
    int row = 0, column = 0;
};

Screen& screen() {
    static Screen s;
    return s;
}

// Pins value into low..high: clampTo(30, 0, 24) gives 24 and clampTo(-3, 0, 24) gives 0.
int clampTo(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Columns left through right inclusive; callers pass bounds already clamped by window.
void blankRow(int row, int left, int right, uint8_t attribute) {
    for (int c = left; c <= right; ++c) screen().cells[row][c] = Cell{' ', attribute};
}

// The rows of the window and how far to move them; false for no window.
bool window(int& top, int& left, int& bottom, int& right) {
    // Each edge is clamped on its own, so an inverted window such as top 10, bottom 5 stays
    // inverted and the scroll does nothing.
    top = clampTo(top, 0, screenRows - 1);
    bottom = clampTo(bottom, 0, screenRows - 1);
    left = clampTo(left, 0, screenColumns - 1);
    right = clampTo(right, 0, screenColumns - 1);
    return top <= bottom && left <= right;
}

// Moves the cursor down one row, or on the bottom row scrolls the whole screen up one line
// instead; the column is never changed here.
void lineFeed() {
    Screen& s = screen();
    if (s.row < screenRows - 1) {
        ++s.row;
        return;
    }
    // The new bottom line takes the attribute under the cursor, as the BIOS does.
    scrollUp(0, 0, screenRows - 1, screenColumns - 1, 1, s.cells[s.row][s.column].attribute);
}

}  // namespace

void screenReset() {
    Screen& s = screen();
    for (auto& row : s.cells) row.fill(Cell{});
    s.row = s.column = 0;
}

// Coordinates off the screen read the nearest edge cell: (30, 90) reads row 24, column 79.
Cell screenCell(int row, int column) {
    return screen().cells[clampTo(row, 0, screenRows - 1)][clampTo(column, 0, screenColumns - 1)];
}

int cursorRow() { return screen().row; }
int cursorColumn() { return screen().column; }

void setCursor(int row, int column) {
    screen().row = clampTo(row, 0, screenRows - 1);
    screen().column = clampTo(column, 0, screenColumns - 1);
}

void scrollUp(int top, int left, int bottom, int right, int lines, uint8_t attribute) {
    if (!window(top, left, bottom, right)) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    auto& cells = screen().cells;
    for (int r = top; r + lines <= bottom; ++r)
        std::copy(cells[r + lines].begin() + left, cells[r + lines].begin() + right + 1,
                  cells[r].begin() + left);
    for (int r = bottom - lines + 1; r <= bottom; ++r) blankRow(r, left, right, attribute);
}

void scrollDown(int top, int left, int bottom, int right, int lines, uint8_t attribute) {
    if (!window(top, left, bottom, right)) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    auto& cells = screen().cells;
    // Copied bottom to top, the mirror of scrollUp, so no source row is overwritten before it is
    // read.
    for (int r = bottom; r - lines >= top; --r)
        std::copy(cells[r - lines].begin() + left, cells[r - lines].begin() + right + 1,
                  cells[r].begin() + left);
    for (int r = top; r < top + lines; ++r) blankRow(r, left, right, attribute);
}

void writeCells(uint8_t character, uint8_t attribute, uint16_t count, bool keepAttribute) {
    // Consecutive cells of video memory: the run goes on into the next row
    // and stops at the end of the screen.
    Screen& s = screen();
    // The cursor as a linear cell index: at row 24, column 78 with count 5, at is 1998 and end is
    // capped at 2000, so only two cells are written.
    int at = s.row * screenColumns + s.column;
    int end = std::min(at + int(count), screenRows * screenColumns);
    for (; at < end; ++at) {
        Cell& cell = s.cells[at / screenColumns][at % screenColumns];
        cell.character = character;
        if (!keepAttribute) cell.attribute = attribute;
    }
}

void teletype(uint8_t character) {
    Screen& s = screen();
    switch (character) {
    case '\r': s.column = 0; return;
    case '\n': lineFeed(); return;
    case '\a': ringBell(); return;
    case '\b':
        if (s.column > 0) --s.column;
        return;
    default: break;
    }
    // Only the character changes; the cell keeps its attribute.
    s.cells[s.row][s.column].character = character;
    // Writing at column 79 makes the column 80, which wraps to column 0 of the next line,
    // scrolling if that was the bottom row.
    if (++s.column == screenColumns) {
        s.column = 0;
        lineFeed();
    }
}

void streamToScreen(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c == '\n') {
            teletype('\r');
            teletype('\n');
        } else if (c == '\t') {
            // Writes at least one space: from column 5 it writes 3 and stops at 8, from column 8
            // it writes 8 and stops at 16, and from column 79 the wrap to 0 ends it.
            do teletype(' ');
            while (screen().column % 8 != 0);
        } else {
            teletype(c);
        }
    }
}

// Always 25 lines; NUL and space cells become one space each, and kept cuts each line after its
// last other cell, so a blank row is just a line end.
std::string screenText() {
    std::string out;
    for (const auto& row : screen().cells) {
        std::string line;
        size_t kept = 0;  // length up to the last non-blank cell
        for (const Cell& cell : row) {
            uint8_t c = cell.character;
            line += (c == 0 || c == ' ') ? " " : cp437Glyph(c);
            if (c != 0 && c != ' ') kept = line.size();
        }
        line.resize(kept);
        out += line;
        out += '\n';
    }
    return out;
}

bool writeScreenFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string text = screenText();
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs even after a short write, and either failure gives false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace pc
