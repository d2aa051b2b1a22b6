// The one reader of standard input behind keys and lines.
#include "keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "machine.h"
#include "pc_hardware.h"

namespace pc {

namespace {

// How long a terminal gets to finish an escape sequence it has begun.
constexpr int sequenceWaitMs = 50;

struct Input {
    std::deque<uint8_t> bytes;  // read from standard input, not yet taken
    bool ended = false;
    std::deque<Key> buffer;     // the BIOS keyboard buffer (terminal keys only)
    EndOfInputAction action = nullptr;
};

Input& input() {
    static Input in;
    return in;
}

// Reads more of standard input. Without wait, only what a terminal has
// ready within timeoutMs. False when nothing came.
bool fill(bool wait, int timeoutMs) {
    Input& in = input();
    if (in.ended) return false;
    if (!wait) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
    }
    uint8_t chunk[4096];
    ssize_t n;
    do n = ::read(0, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        in.ended = true;
        return false;
    }
    in.bytes.insert(in.bytes.end(), chunk, chunk + n);
    return true;
}

bool isIgnored(const Key& k) { return k.ascii == 0 && k.scan == 0 && !k.ctrlBreak; }

// Decodes the next key from the bytes read so far, reading more as needed:
// a terminal's only while wait allows; scripted input always, since its
// keys are typed only as the program waits. False when no key is there.
bool decodeNext(bool wait, Key* key) {
    Input& in = input();
    bool terminal = inputIsTerminal();
    for (;;) {
        uint8_t head[16];
        size_t n = 0;
        for (; n < sizeof head && n < in.bytes.size(); ++n) head[n] = in.bytes[n];
        size_t used = decodeKey(head, n, in.ended, key);
        uint8_t interrupt = terminal ? interruptByte() : 0x03;
        if (n > 0 && interrupt != 0x03 && (head[0] == interrupt || head[0] == 0x03)) {
            // The terminal has an interrupt key of its own: that one is
            // Ctrl-Break, and Ctrl-C a plain key.
            *key = head[0] == 0x03 ? Key{0x03, 0x2E, false} : Key{0, 0, true};
            used = 1;
        }
        if (used == 0 && terminal && n > 0) {
            // A sequence begun at a terminal: its rest follows at once or never.
            if (fill(false, sequenceWaitMs)) continue;
            used = decodeKey(head, n, true, key);
        }
        if (used > 0) {
            in.bytes.erase(in.bytes.begin(), in.bytes.begin() + long(used));
            if (isIgnored(*key)) continue;
            // The keyboard interrupt sets the break flag as Ctrl-Break comes in.
            if (key->ctrlBreak) memory()[hw::bda::breakFlag] |= hw::bda::breakPressed;
            return true;
        }
        if (in.ended) return false;
        if (terminal && !wait) {
            if (!fill(false, 0)) return false;
            continue;
        }
        std::fflush(stdout);  // what the user is asked must be seen first
        fill(true, 0);
    }
}

// Moves a terminal's typed keys into the keyboard buffer.
void collectTerminalKeys() {
    if (!inputIsTerminal()) return;
    Key key;
    while (decodeNext(false, &key)) input().buffer.push_back(key);
}

}  // namespace

bool keyWaiting() {
    collectTerminalKeys();
    return !input().buffer.empty();
}

bool peekKey(Key* key) {
    if (!keyWaiting()) return false;
    *key = input().buffer.front();
    return true;
}

bool nextKey(Key* key) {
    Input& in = input();
    if (!in.buffer.empty()) {
        *key = in.buffer.front();
        in.buffer.pop_front();
        return true;
    }
    return decodeNext(true, key);
}

Key takeKey() {
    Key key;
    if (!nextKey(&key)) endOfInput();
    return key;
}

size_t readStandardInput(uint8_t* buffer, size_t count) {
    Input& in = input();
    size_t done = 0;
    while (done < count) {
        if (in.bytes.empty()) {
            if (done > 0 && buffer[done - 1] == '\n') break;
            std::fflush(stdout);
            if (!fill(true, 0)) break;
        }
        uint8_t c = in.bytes.front();
        in.bytes.pop_front();
        buffer[done++] = c;
        if (c == '\n') break;
    }
    return done;
}

bool readRawLine(std::string* line, bool* ended) {
    Input& in = input();
    line->clear();
    for (;;) {
        if (in.bytes.empty()) {
            std::fflush(stdout);
            if (!fill(true, 0)) {
                *ended = true;
                return !line->empty();
            }
        }
        uint8_t c = in.bytes.front();
        in.bytes.pop_front();
        if (c == '\n') break;
        *line += char(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    *ended = false;
    return true;
}

void setKeyboardEndAction(EndOfInputAction action) { input().action = action; }

void endOfInput() {
    if (EndOfInputAction action = input().action) action();
    // An action that returns must not bring the wait back: end here.
    static const char message[] = "Standard input ended while a key was awaited\n";
    errWrite(message, sizeof message - 1);
    pcExit(1);
}

}  // namespace pc
