// The installer's screen layer: cells, messages with colour markup, screens,
// keys, the line editor and the title, all through the BIOS.
#include <cstring>

#include "kvsetup.h"

namespace kvsetup {

namespace {

// Rightmost column of an 80-column text screen; putCell never moves the cursor past it, so text
// written there overwrites that cell instead of wrapping.
constexpr int lastColumn = 79;

// Every screen call goes through BIOS video interrupt 0x10, with the function number in AH.
void video(Registers& regs) { callInterrupt(0x10, regs); }

// BIOS teletype output (AH 0x0E) is used for control characters, so the BIOS moves the cursor,
// returns, beeps and scrolls; the cell writes below do none of that.
void teletype(uint8_t ch) {
    Registers regs;
    regs.ax = uint16_t(0x0E00 | ch);
    regs.bx = attrNormal;
    video(regs);
}

// BIOS function 3 reads the cursor, returning the row in DH and the column in DL.
void cursorPosition(int* row, int* column) {
    Registers regs;
    regs.ax = 0x0300;
    video(regs);
    *row = regs.dh();
    *column = regs.dl();
}

// count copies of ch in attr from the cursor on; the cursor stays.
void writeCharacters(uint8_t ch, uint8_t attr, uint16_t count) {
    // A zero count makes no BIOS call; for example, a tab at column 79 gives target (87 & 0xF8) =
    // 80, capped to 79, so the count is 0.
    if (count == 0) return;
    Registers regs;
    regs.ax = uint16_t(0x0900 | ch);
    regs.bx = attr;
    regs.cx = count;
    video(regs);
}

// Function 6 with AL 0 blanks the window from (0,0) to row 24, column 79 (DX 0x184F), filling it
// with the attribute in BH; the cursor does not move.
void blankWholeScreen() {
    Registers regs;
    regs.ax = 0x0600;
    regs.bx = uint16_t(attrNormal << 8);
    regs.cx = 0;
    regs.dx = 0x184F;
    video(regs);
}

// Null prints nothing; %s with no argument left passes null here.
void putText(const char* text, uint8_t attr) {
    if (!text) return;
    for (; *text; ++text) putCell(uint8_t(*text), attr);
}

// Digits of value in the given base, right-aligned in width columns (all
// digits when width is 0); more digits than width keep the last ones.
void formatNumber(char* out, uint32_t value, unsigned base, int width, bool zeroPad) {
    // The callers use only base 10 and 16, whose 32-bit values need at most 10 and 8 digits, so
    // the 15-digit limit on reversed is never reached.
    static constexpr char digits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0 && n < 15);
    // The width is capped at 15 so that padding plus digits plus the terminator fit the 16-byte
    // buffers used by the callers.
    if (width > 15) width = 15;
    // shown is every digit when width is 0, otherwise the smaller of n and width; 12345 at width 3
    // stores reversed "54321", and the loop from index 2 down prints "345".
    int shown = width == 0 || n < width ? n : width;
    int pad = width > shown ? width - shown : 0;
    int k = 0;
    for (int i = 0; i < pad; ++i) out[k++] = zeroPad ? '0' : ' ';
    for (int i = shown - 1; i >= 0; --i) out[k++] = reversed[i];
    out[k] = 0;
}

// A screen's lines; each one is a printMessageList format, given the arguments passed to
// showScreen.
struct ScreenText {
    const char* const* lines;
    int count;
};

constexpr const char* introductionLines[] = {
    "               %aKORVAL INSTALLATION PROGRAM Ver. 1.30%a",
    "",
    "              %aCopyright KORVAL developers. All rights reserved.%a",
    "",
    "",
    "This program installs the KORVAL  CP/M diskette conversion program.",
    "Installation is a one-time task; you should not need to re-run this",
    "program unless you have changed your equipment configuration.",
    "",
    "Installation may be performed with a single diskette, or any combination",
    "of diskettes and hard disks.  The most common installation is from a",
    "diskette to a hard disk.  During this installation, you will be asked",
    "to provide a copy of the KORVAL files.  %aIf you don't have these%a",
    "%afiles, press ESCape to exit now.%a  This installation procedure selects",
    "diskette drive types and processor type.",
    "In addition, the installed KORVAL is copied to a destination drive of",
    "your choosing.",
    "",
    "",
    "%aIf you do not wish to install KORVAL at this time, press ESCape.",
    "%aPress any other key to continue...%a ",
};

constexpr const char* sourceLines[] = {
    "",
    "Normally, installation is done from drive A:.  However, you may specify",
    "an alternate drive and path as the source.  In either case, the disk",
    "containing the KORVAL files must be present in the drive when a response",
    "is made to the following:",
    "",
    "%aPlease enter the source drive and path name or just press ENTER if%a",
    "%aDrive A: is to be used:%a ",
};

// On the last line %a takes the first argument's word and %s the second argument's text, because
// both conversions advance one shared index, and that index restarts on each line.
constexpr const char* destinationLines[] = {
    "What disk drive will the installed KORVAL reside on?",
    "",
    "This drive may be the same as your installation source drive, or may",
    "be any other drive on your computer.",
    "",
    "%aEnter the name of the destination drive for this installation, ",
    "%afollwed by a colon, or press ENTER if the destination is drive %s ",
};

// %s is this line's only conversion, so it takes the first argument's text.
constexpr const char* swapLines[] = {
    "",
    "If the installation destination is a diskette, please remove the KORVAL",
    "diskette from drive %s and insert a formatted diskette.",
    "",
    "Press any key when ready or ESC to return to DOS...",
    "",
};

constexpr const char* finalLines[] = {
    "                   %aKORVAL IS NOW INSTALLED%a",
    "",
    "%aInstallation of KORVAL is complete now.%a",
    "",
    "You may re-install KORVAL if you wish to change any of your settings.",
    "",
    "Please remember that this installation is for %ayour%a computer as it is",
    "configured %atoday%a.  If you change your system diskette or display con-",
    "figuration, you'll need to re-install KORVAL.",
    "",
    "",
    "%aPress any key to return to DOS...%a",
};

constexpr const char* machineClassLines[] = {
    "Although your computer may be an XT-type system, you may wish to force",
    "it to be treated as an AT-class machine if you have a high-density",
    "diskette controller.",
    "",
    "On the other hand, if you are using a Toshiba 3100, you probably need",
    "to indicate that it's an XT-type machine to get the diskette drives",
    "to operate correctly.",
    "",
    "",
};

constexpr const char* detectionChoiceLines[] = {
    "",
    "Do you want the installation program to determine your diskette drive",
    "configuration?  If you have an unusual diskette configuration, it's",
    "probably best to configure the drives by means of manual entry.",
    "",
    "%aPress Y if you want the installation program to automatically con-%a",
    "%afigure your diskette drives, N if you want to enter the configuration%a",
    "%ainformation manually...%a",
};

// Pairs an array with its element count at compile time, so each table entry always matches its
// line array.
template <size_t N>
constexpr ScreenText screenOf(const char* const (&lines)[N]) {
    return {lines, int(N)};
}

// Slots 7 to 15 are value-initialised to null lines with a count of 0, so showing them prints
// nothing.
constexpr int screenSlots = 16;
constexpr ScreenText screens[screenSlots] = {
    screenOf(introductionLines), screenOf(sourceLines),     screenOf(destinationLines),
    screenOf(swapLines),         screenOf(finalLines),      screenOf(machineClassLines),
    screenOf(detectionChoiceLines),
};

// The logo: one figure per letter of KORVL, cells given as rows above and
// columns right of the base; an entry of two zeros ends a figure.
struct LogoCell {
    uint8_t up, right;
};
// A figure ends at {0, 0}, so no drawn cell may sit on the base itself; every cell listed here has
// an up of at least 1.
constexpr LogoCell logoK[] = {{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}, {3, 1}, {4, 2}, {5, 3},
                              {2, 2}, {1, 3}, {0, 0}};
constexpr LogoCell logoO[] = {{5, 1}, {5, 2}, {4, 0}, {3, 0}, {2, 0}, {4, 3}, {3, 3}, {2, 3},
                              {1, 1}, {1, 2}, {0, 0}};
constexpr LogoCell logoR[] = {{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}, {5, 1}, {5, 2}, {4, 3},
                              {3, 1}, {3, 2}, {2, 2}, {1, 3}, {0, 0}};
constexpr LogoCell logoV[] = {{5, 0}, {4, 0}, {3, 1}, {2, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4},
                              {5, 4}, {0, 0}};
constexpr LogoCell logoL[] = {{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                              {0, 0}};

struct LogoFigure {
    const LogoCell* cells;
    uint8_t character;
};
constexpr LogoFigure logo[] = {
    {logoK, 0xDB}, {logoO, 0xB2}, {logoR, 0xB1}, {logoV, 0xB0}, {logoL, 0xFE},
};
// With up from 1 to 5, the figures occupy rows 10 to 14; each one starts 10 columns right of the
// one before, and each has its own attribute, in figure order.
constexpr int logoBaseRow = 15;
constexpr int logoBaseColumns[] = {15, 25, 35, 45, 55};
constexpr uint8_t logoAttributes[] = {10, 11, 12, 13, 14};

struct TitleLine {
    int row, column;
    const char* text;
};
// The title text sits on rows 20 to 22, below the logo.
constexpr TitleLine titleLines[] = {
    {20, 28, "CP/M diskette conversion"},
    {21, 29, "for IBM PCs under DOS"},
    {22, 32, "Installer  1.30"},
};

}  // namespace

void soundBell() { outWrite("\a", 1); }

// Blanking leaves the cursor where it was, so the cursor is moved home afterwards.
void clearScreen() {
    blankWholeScreen();
    setCursor(0, 0);
}

// The row goes in DH and the column in DL; the column is masked to a byte so that it cannot spill
// into the row.
void setCursor(int row, int column) {
    Registers regs;
    regs.ax = 0x0200;
    regs.dx = uint16_t((row << 8) | (column & 0xFF));
    video(regs);
}

// Control characters are teletyped so that the BIOS moves the cursor; every other character is
// written with function 9, which sets the attribute but does not move the cursor, so the cursor is
// advanced by hand here.
void putCell(uint8_t ch, uint8_t attr) {
    int row, column;
    switch (ch) {
    case '\r':
    case '\n':
    case '\a':
    case '\b':
        teletype(ch);
        return;
    case '\t': {
        cursorPosition(&row, &column);
        // Tab stops fall every 8 columns: at column 13, (21 & 0xF8) = 16, so three spaces are
        // written and the cursor moves to 16.
        int target = (column + 8) & 0xF8;
        if (target > lastColumn) target = lastColumn;
        writeCharacters(' ', attr, uint16_t(target - column));
        setCursor(row, target);
        return;
    }
    // 0x1F blanks from the cursor through column 79 and leaves the cursor where it was; %e sends
    // it.
    case 0x1F:  // clear to the end of the line
        cursorPosition(&row, &column);
        writeCharacters(' ', attr, uint16_t(lastColumn + 1 - column));
        return;
    default:
        cursorPosition(&row, &column);
        writeCharacters(ch, attr, 1);
        // At the last column the cursor stays put, so later text overwrites that cell.
        if (column < lastColumn) setCursor(row, column + 1);
    }
}

// Walks the format once, printing cells in the current attribute; a % takes an optional 0 flag and
// width digits, then one conversion. Each conversion that needs a value takes the next argument;
// past the end, words read as 0 and texts as null. Always returns 0.
int printMessageList(const char* format, MessageArgs args) {
    uint8_t attr = attrNormal;
    size_t next = 0;
    auto word = [&]() -> uint16_t { return next < args.size() ? args[next++].word : 0; };
    char number[16];
    for (const char* p = format; *p; ++p) {
        // \n becomes CR then LF, both teletyped, so the cursor returns and moves down, scrolling
        // at the bottom of the screen.
        if (*p == '\n') {
            putCell('\r');
            putCell('\n');
            continue;
        }
        if (*p != '%') {
            putCell(uint8_t(*p), attr);
            continue;
        }
        ++p;
        // Only a leading 0 sets zero padding; that 0 is also read as the first width digit, where
        // it adds nothing.
        bool zeroPad = *p == '0';
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        // A format that ends after % or its width stops the output there.
        if (*p == 0) break;
        switch (*p) {
        case 's':
            putText(next < args.size() ? args[next++].text : nullptr, attr);
            break;
        case 'c':
            putCell(uint8_t(word()), attr);
            break;
        case 'd':
            formatNumber(number, word(), 10, width, zeroPad);
            putText(number, attr);
            break;
        case 'x':
            formatNumber(number, word(), 16, width, zeroPad);
            putText(number, attr);
            break;
        case 'D': {
            uint16_t low = word();
            uint16_t high = word();
            uint32_t value = uint32_t(high) << 16 | low;
            // Values under 65536 print as one number. Larger ones print their quotient by 10000,
            // then the remainder in exactly four zero-padded digits, with 4 columns of the width
            // going to the remainder: 70000 (low 4464, high 1) prints "7" then "0000".
            if (high == 0) {
                formatNumber(number, low, 10, width, zeroPad);
                putText(number, attr);
                break;
            }
            int quotientWidth = width == 0 ? 0 : (width > 4 ? width - 4 : 0);
            formatNumber(number, uint16_t(value / 10000), 10, quotientWidth, zeroPad);
            putText(number, attr);
            formatNumber(number, value % 10000, 10, 4, true);
            putText(number, attr);
            break;
        }
        case '%':
            putCell('%', attr);
            break;
        // %a sets the attribute for the rest of this call only; attr starts at normal on every
        // call.
        case 'a':
            attr = uint8_t(word());
            break;
        // %n consumes one argument and prints nothing.
        case 'n':
            word();
            break;
        // %e clears to the end of the line in the normal attribute, whatever %a has set.
        case 'e':
            putCell(0x1F, attrNormal);
            break;
        // Unknown conversions print nothing and take no argument.
        default:
            break;
        }
    }
    return 0;
}

// Keys already waiting are discarded first, so a key typed ahead cannot answer the screen's
// question; out-of-range screen numbers show nothing.
void showScreenList(int screen, MessageArgs args) {
    flushKeys();
    if (screen < 0 || screen >= screenSlots) return;
    const ScreenText& text = screens[screen];
    for (int i = 0; i < text.count; ++i) {
        // Each line is a separate call, so on every line arguments are taken again from the first,
        // and any attribute set by %a ends with the line.
        printMessageList(text.lines[i], args);
        printMessage("\n");
    }
}

// Waits for a key through keyboard interrupt 0x16, function 0. A key with an ASCII code returns
// that code; an extended key returns 128 plus its scan code.
int readKey() {
    Registers regs;
    regs.ax = 0x0000;
    callInterrupt(0x16, regs);
    if (regs.al() != 0) return regs.al();
    // In the BIOS data area, bit 7 of byte 0x71 is the Ctrl-Break flag; it is cleared here, and if
    // it was set, -1 is returned instead of the key.
    uint8_t flag = peekByte(0x0040, 0x0071);
    pokeByte(0x0040, 0x0071, uint8_t(flag & 0x7F));
    if (flag & 0x80) return -1;
    return 128 + regs.ah();
}

// Function 1 reports through the zero flag whether a key is waiting; each waiting key is read with
// function 0 and dropped until none remain.
void flushKeys() {
    for (;;) {
        Registers regs;
        regs.ax = 0x0100;
        callInterrupt(0x16, regs);
        if (regs.zero()) return;
        regs.ax = 0x0000;
        callInterrupt(0x16, regs);
    }
}

// Returns 1 for Y and 0 for N, in either case; any other key beeps and waits again, with keys
// typed ahead dropped on each round.
int askYesNo() {
    for (;;) {
        flushKeys();
        int key = readKey();
        if (key == 'Y' || key == 'y') return 1;
        if (key == 'N' || key == 'n') return 0;
        soundBell();
    }
}

// Reads up to capacity characters into buffer, which needs capacity + 1 bytes for the terminator.
// Returns the count on Enter, or -1 on Ctrl-Break with the buffer emptied. When cursorFlag is set,
// a block in the cursor attribute marks the input point; it is drawn by writing it and then
// backing up.
int readLine(char* buffer, int capacity, bool cursorFlag) {
    int count = 0;
    // Does nothing at count 0. When the block is shown, a space first overwrites it; then the
    // cursor backs up, blanks the last character and backs up again.
    auto deleteOne = [&] {
        if (count == 0) return;
        if (cursorFlag) {
            putCell(' ', attrNormal);
            putCell('\b');
        }
        putCell('\b');
        putCell(' ', attrNormal);
        putCell('\b');
        --count;
    };
    for (;;) {
        if (cursorFlag) {
            putCell(0xDB, attrCursorBlock);
            putCell('\b');
        }
        for (;;) {
            uint8_t key = uint8_t(readKey());
            if (key == '\r') {
                buffer[count] = 0;
                if (cursorFlag) putCell(' ', attrNormal);
                return count;
            }
            // ESC deletes the whole entry one character at a time, leaving the input point at its
            // start.
            if (key == 27) {
                while (count > 0) deleteOne();
                break;
            }
            // 203 is 128 plus scan code 75, the left arrow, which deletes like backspace.
            if (key == '\b' || key == 203) {
                deleteOne();
                break;
            }
            // Other control keys are ignored; the outer loop then redraws the block in place.
            if (key < 32) break;
            // 255 is readKey's -1 for Ctrl-Break, cut to a byte.
            if (key == 255) {
                buffer[0] = 0;
                return -1;
            }
            if (count >= capacity) {
                putCell('\a');
                continue;  // the block stays where it is
            }
            putCell(key, attrNormal);
            buffer[count++] = char(key);
            break;
        }
    }
}

// Interrupt 0x1A, function 0, returns the low word of the tick count in DX; subtracting in 16 bits
// keeps the wait right when that word wraps. At about 18.2 ticks a second, 18 ticks is about one
// second.
void waitTicks(uint16_t count) {
    Registers regs;
    regs.ax = 0x0000;
    callInterrupt(0x1A, regs);
    const uint16_t start = regs.dx;
    for (;;) {
        regs.ax = 0x0000;
        callInterrupt(0x1A, regs);
        if (uint16_t(regs.dx - start) >= count) return;
    }
}

// Draws the five logo figures cell by cell, then the three title lines in white, then holds for 18
// ticks.
void showTitle() {
    blankWholeScreen();
    int drawn = 0;
    for (int f = 0; f < 5; ++f) {
        // A figure's cells run up to its {0, 0} terminator.
        for (const LogoCell* cell = logo[f].cells; cell->up || cell->right; ++cell) {
            // Rows count upward from the base: up 5 from row 15 lands on row 10.
            setCursor(logoBaseRow - cell->up, logoBaseColumns[f] + cell->right);
            writeCharacters(logo[f].character, logoAttributes[f], 1);
            // Two of every eight cells wait a tick, so the logo builds up.
            if (++drawn % 4 == 0) waitTicks(1);
        }
    }
    for (const TitleLine& line : titleLines) {
        setCursor(line.row, line.column);
        for (const char* p = line.text; *p; ++p) putCell(uint8_t(*p), attrWhite);
    }
    waitTicks(18);
}

}  // namespace kvsetup
