// The host terminal: raw keyboard mode and its restoration, the screen
// mirrored with ANSI sequences, and terminal key sequences as PC keys.
#include "terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "image.h"
#include "machine.h"
#include "screen.h"

namespace pc {

namespace {

constexpr const char* glyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

struct Terminal {
    bool checked = false;
    bool inputTerminal = false;
    bool outputTerminal = false;
    bool errorTerminal = false;
    bool mirroring = false;
    bool drawing = false;  // the program has drawn through the video BIOS
    bool shownValid = false;
    std::array<Cell, screenColumns * screenRows> shown{};
    int shownRow = 0, shownColumn = 0;  // the terminal's cursor
    int shownAttribute = -1;
};

// Kept apart from Terminal: the signal handler reads them.
struct termios savedModes;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t mirrorActive = 0;
volatile sig_atomic_t mirrorFd = 1;  // the terminal the screen is mirrored to

Terminal& terminal() {
    static Terminal t;
    if (!t.checked) {
        t.checked = true;
        t.inputTerminal = isatty(0);
        t.outputTerminal = isatty(1);
        t.errorTerminal = isatty(2);
    }
    return t;
}

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

void restoreModes() {
    if (rawActive) {
        tcsetattr(0, TCSANOW, &savedModes);
        rawActive = 0;
    }
}

void onSignal(int number) {
    removeUnfinishedSave();
    restoreModes();
    if (mirrorActive) {
        static const char reset[] = "\x1b[0m\r\n";
        writeAll(mirrorFd, reset, sizeof reset - 1);
        mirrorActive = 0;
    }
    std::signal(number, SIG_DFL);
    raise(number);
}

void exitStep() { terminalRestore(); }

// The ANSI colour of each PC colour number (PC: blue is 1, red 4).
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string attributeSequence(uint8_t attribute) {
    int foreground = attribute & 0x07, background = (attribute >> 4) & 0x07;
    std::string s = "\x1b[0;";
    s += std::to_string((attribute & 0x08 ? 90 : 30) + ansiColour[foreground]);
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive)
    // about ";" + std::string once this is inlined.
    s += ';';
    s += std::to_string(40 + ansiColour[background]);
    if (attribute & 0x80) s += ";5";
    s += "m";
    return s;
}

std::string moveSequence(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

const char* cp437Glyph(uint8_t character) { return glyphs[character]; }

bool inputIsTerminal() { return terminal().inputTerminal; }

uint8_t interruptByte() {
    if (rawActive && savedModes.c_cc[VINTR] != _POSIX_VDISABLE) return savedModes.c_cc[VINTR];
    return 0x03;
}

void terminalAttach() {
    // The streams are looked at afresh as the program starts: a process
    // forked from one that ran a program would otherwise keep its view.
    terminal() = Terminal{};
    Terminal& t = terminal();
    addExitStep(exitStep);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT})
        std::signal(number, onSignal);
    if (!t.inputTerminal || rawActive) return;
    if (tcgetattr(0, &savedModes) != 0) return;
    struct termios raw = savedModes;
    // Keys one at a time, unechoed; Ctrl-C arrives as a key (Ctrl-Break).
    // Output processing stays on, so plain text keeps its line ends.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0) rawActive = 1;
}

void terminalRestore() {
    Terminal& t = terminal();
    if (t.mirroring) {
        // Leave the terminal's cursor where the screen's is, on a fresh line.
        std::fflush(stdout);
        std::string s = "\x1b[0m" + moveSequence(cursorRow(), cursorColumn());
        if (cursorColumn() != 0) s += "\r\n";
        writeAll(mirrorFd, s.data(), s.size());
        t.mirroring = false;
        mirrorActive = 0;
    }
    restoreModes();
}

void startMirroring() {
    Terminal& t = terminal();
    t.drawing = true;
    // Standard output if it is a terminal, else standard error if that is.
    if (t.mirroring || !(t.outputTerminal || t.errorTerminal)) return;
    mirrorFd = t.outputTerminal ? 1 : 2;
    std::fflush(stdout);
    t.mirroring = true;
    mirrorActive = 1;
    t.shownValid = false;
    static const char clear[] = "\x1b[0m\x1b[H\x1b[2J";
    writeAll(mirrorFd, clear, sizeof clear - 1);
}

bool mirroring() { return terminal().mirroring; }

bool drawsScreen() { return terminal().drawing; }

bool mirrorOwns(int fd) {
    Terminal& t = terminal();
    return t.mirroring && ((fd == 1 && t.outputTerminal) || (fd == 2 && t.errorTerminal));
}

void refreshTerminal() {
    Terminal& t = terminal();
    if (!t.mirroring) return;
    std::string out;
    // Where the terminal's cursor stands and its colours, when known.
    int atRow = t.shownValid ? t.shownRow : -1, atColumn = t.shownValid ? t.shownColumn : -1;
    int attribute = t.shownValid ? t.shownAttribute : -1;
    for (int row = 0; row < screenRows; ++row) {
        // Each row's changed span is written whole: cheaper than moving the
        // cursor around the cells that stayed.
        int first = -1, last = -1;
        for (int column = 0; column < screenColumns; ++column) {
            Cell cell = screenCell(row, column);
            const Cell& shown = t.shown[row * screenColumns + column];
            if (t.shownValid && shown.character == cell.character && shown.attribute == cell.attribute)
                continue;
            if (first < 0) first = column;
            last = column;
        }
        if (first < 0) continue;
        if (row != atRow || first != atColumn) out += moveSequence(row, first);
        for (int column = first; column <= last; ++column) {
            Cell cell = screenCell(row, column);
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                out += attributeSequence(cell.attribute);
            }
            out += cp437Glyph(cell.character);
            t.shown[row * screenColumns + column] = cell;
        }
        atRow = row;
        // Past the last column the terminal's cursor position is unsure.
        atColumn = last + 1 < screenColumns ? last + 1 : -1;
    }
    if (atRow != cursorRow() || atColumn != cursorColumn())
        out += moveSequence(cursorRow(), cursorColumn());
    t.shownValid = true;
    t.shownRow = cursorRow();
    t.shownColumn = cursorColumn();
    t.shownAttribute = attribute;
    if (out.empty()) return;
    std::fflush(stdout);
    writeAll(mirrorFd, out.data(), out.size());
}

void ringBell() {
    if (terminal().mirroring) writeAll(mirrorFd, "\a", 1);
}

// ---- keys

namespace {

// The scan code of an ASCII key on the US keyboard.
uint8_t scanOfAscii(uint8_t c) {
    struct Row {
        uint8_t first;
        std::string_view plain, shifted;
    };
    static constexpr Row rows[] = {
        {0x02, "1234567890-=", "!@#$%^&*()_+"},
        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    };
    if (c == ' ') return 0x39;
    for (const Row& row : rows) {
        size_t i = row.plain.find(char(c));
        if (i == std::string_view::npos) i = row.shifted.find(char(c));
        if (i != std::string_view::npos) return uint8_t(row.first + i);
    }
    return 0;
}

Key ascii(uint8_t c) { return Key{c, scanOfAscii(c), false}; }
Key extended(uint8_t scan) { return Key{0, scan, false}; }
constexpr Key ignored{};

// The key that ends a CSI or SS3 sequence: its final byte and, for '~',
// its first number.
Key sequenceKey(char final, int number) {
    switch (final) {
    case 'A': return extended(0x48);  // up
    case 'B': return extended(0x50);  // down
    case 'C': return extended(0x4D);  // right
    case 'D': return extended(0x4B);  // left
    case 'H': return extended(0x47);  // Home
    case 'F': return extended(0x4F);  // End
    case 'P': return extended(0x3B);  // F1
    case 'Q': return extended(0x3C);
    case 'R': return extended(0x3D);
    case 'S': return extended(0x3E);  // F4
    case 'Z': return Key{0, 0x0F, false};  // Shift-Tab
    case '~': break;
    default: return ignored;
    }
    switch (number) {
    case 1: case 7: return extended(0x47);
    case 2: return extended(0x52);  // Insert
    case 3: return extended(0x53);  // Delete
    case 4: case 8: return extended(0x4F);
    case 5: return extended(0x49);  // PgUp
    case 6: return extended(0x51);  // PgDn
    case 11: case 12: case 13: case 14: case 15: return extended(uint8_t(0x3B + number - 11));
    case 17: case 18: case 19: case 20: case 21: return extended(uint8_t(0x40 + number - 17));
    case 23: return extended(0x85);  // F11
    case 24: return extended(0x86);  // F12
    default: return ignored;
    }
}

// The code page 437 character a UTF-8 sequence stands for, if any.
bool fromUtf8(const uint8_t* bytes, size_t length, uint8_t* character) {
    for (int c = 0x80; c < 0x100; ++c) {
        const char* g = glyphs[c];
        if (std::strlen(g) == length && std::memcmp(g, bytes, length) == 0) {
            *character = uint8_t(c);
            return true;
        }
    }
    return false;
}

}  // namespace

size_t decodeKey(const uint8_t* bytes, size_t length, bool final, Key* key) {
    if (length == 0) return 0;
    uint8_t b = bytes[0];
    if (b == 0x1B) {
        if (length == 1 && !final) return 0;
        if (length >= 2 && bytes[1] == 'O') {
            if (length == 2) {
                if (!final) return 0;
            } else {
                *key = sequenceKey(char(bytes[2]), 0);
                return 3;
            }
        }
        if (length >= 2 && bytes[1] == '[') {
            // The console's F1-F5: ESC [ [ A..E.
            if (length >= 3 && bytes[2] == '[') {
                if (length == 3) {
                    if (!final) return 0;
                } else {
                    uint8_t f = bytes[3];
                    *key = f >= 'A' && f <= 'E' ? extended(uint8_t(0x3B + f - 'A')) : ignored;
                    return 4;
                }
            } else {
                int number = 0;
                bool first = true;
                for (size_t i = 2; i < length; ++i) {
                    uint8_t c = bytes[i];
                    if (c >= '0' && c <= '9') {
                        if (first) number = number * 10 + (c - '0');
                    } else if (c == ';') {
                        first = false;
                    } else if (c >= 0x40 && c <= 0x7E) {
                        *key = sequenceKey(char(c), number);
                        return i + 1;
                    } else if (c < 0x30 || c > 0x3F) {
                        break;  // not a sequence after all
                    }
                }
                if (!final && length < 16) return 0;
            }
        }
        *key = Key{0x1B, 0x01, false};  // Escape on its own
        return 1;
    }
    if (b == 0x03) {
        *key = Key{0, 0, true};
        return 1;
    }
    if (b == 0x7F || b == 0x08) {
        *key = Key{0x08, 0x0E, false};
        return 1;
    }
    if (b == '\r' || b == '\n') {
        *key = Key{0x0D, 0x1C, false};
        return b == '\r' && length >= 2 && bytes[1] == '\n' ? 2 : 1;
    }
    if (b == '\t') {
        *key = Key{0x09, 0x0F, false};
        return 1;
    }
    if (b >= 0x01 && b <= 0x1A) {
        *key = Key{b, scanOfAscii(uint8_t('a' + b - 1)), false};
        return 1;
    }
    if (b < 0x80) {
        *key = ascii(b);
        return 1;
    }
    // UTF-8 from the terminal: the code page 437 character it shows.
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (length < need) {
        if (!final) return 0;
        need = length;
    }
    uint8_t c;
    *key = fromUtf8(bytes, need, &c) ? Key{c, 0, false} : ignored;
    return need;
}

}  // namespace pc
