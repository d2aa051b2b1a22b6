// The two standard streams: host output, and the screen at the cursor.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "keyboard.h"
#include "machine.h"
#include "screen.h"
#include "terminal.h"

namespace {

std::string format(const char* text, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, text, again);
    va_end(again);
    if (length <= 0) return {};
    std::string out(size_t(length) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), text, args);
    out.resize(size_t(length));
    return out;
}

// hostText to standard output (fd 1) or error (fd 2) unless the terminal
// shows that stream as the screen; the program's own text to the screen.
// Standard error is unbuffered, as DOS writes it; what went to standard
// output comes first.
void writeStream(int fd, const char* hostText, size_t hostLength, const char* text, size_t length) {
    pc::advanceClock(pc::costServiceCall);
    pc::checkConsoleBreak();
    if (fd == 2) std::fflush(stdout);
    if (!pc::mirrorOwns(fd)) {
        std::fwrite(hostText, 1, hostLength, fd == 1 ? stdout : stderr);
        if (fd == 2) std::fflush(stderr);
    }
    pc::streamToScreen(text, length);
    pc::refreshTerminal();
}

}  // namespace

void outWrite(const char* text, size_t length) { writeStream(1, text, length, text, length); }

void errWrite(const char* text, size_t length) { writeStream(2, text, length, text, length); }

namespace {

// Code page 437 glyphs among the line controls: what a screen program means
// by them, even where they land on a plain stream.
bool isGlyph(uint8_t c) {
    return c >= 0x7F || (c >= 0x01 && c <= 0x06) || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A screen program's text on a stream the terminal does not show as a
// screen (a file, a pipe) goes out as UTF-8, as its screen would show it.
// The screen keeps the program's own bytes.
void writeText(int fd, const std::string& s) {
    if (!pc::drawsScreen() || pc::mirrorOwns(fd)) {
        writeStream(fd, s.data(), s.size(), s.data(), s.size());
        return;
    }
    std::string host;
    for (char c : s) host += isGlyph(uint8_t(c)) ? pc::cp437Glyph(uint8_t(c)) : std::string(1, c);
    writeStream(fd, host.data(), host.size(), s.data(), s.size());
}

}  // namespace

int outPrintf(const char* text, ...) {
    va_list args;
    va_start(args, text);
    std::string s = format(text, args);
    va_end(args);
    writeText(1, s);
    return int(s.size());
}

int errPrintf(const char* text, ...) {
    va_list args;
    va_start(args, text);
    std::string s = format(text, args);
    va_end(args);
    writeText(2, s);
    return int(s.size());
}
