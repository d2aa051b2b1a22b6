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

void toScreen(const char* text, size_t length) {
    pc::streamToScreen(text, length);
    pc::refreshTerminal();
}

}  // namespace

void outWrite(const char* text, size_t length) {
    pc::advanceClock(pc::costServiceCall);
    pc::checkConsoleBreak();
    if (!pc::mirrorOwns(1)) std::fwrite(text, 1, length, stdout);
    toScreen(text, length);
}

void errWrite(const char* text, size_t length) {
    pc::advanceClock(pc::costServiceCall);
    pc::checkConsoleBreak();
    // Unbuffered, as DOS writes; what went to standard output comes first.
    std::fflush(stdout);
    if (!pc::mirrorOwns(2)) {
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
    }
    toScreen(text, length);
}

int outPrintf(const char* text, ...) {
    va_list args;
    va_start(args, text);
    std::string s = format(text, args);
    va_end(args);
    outWrite(s.data(), s.size());
    return int(s.size());
}

int errPrintf(const char* text, ...) {
    va_list args;
    va_start(args, text);
    std::string s = format(text, args);
    va_end(args);
    errWrite(s.data(), s.size());
    return int(s.size());
}
