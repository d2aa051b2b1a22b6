/*
 * Lists each file that matches each command-line pattern with its name, a 16-bit CRC, its length
 * and its date, writing standard output one character per write. runKvsum joins argv into one
 * command tail and splits it again by spaces and quotes. It then expands each pattern with DOS
 * find-first and find-next through a private transfer area. listFile feeds the file in 8 KiB
 * blocks to updateCrc and reopens it to read the stored date. formatListing lays out the row, and
 * a field that overflows keeps its last digits.
 */
#include "kvsum.h"

#include <array>
#include <cstring>

namespace {

// The CRC runs most significant bit first, with this polynomial and a starting value of 0 (see
// listFile).
constexpr uint16_t crcPolynomial = 0xA097;

// Entry i is the remainder for byte i placed in the top of a 16-bit register, after eight shifts
// that XOR in the polynomial whenever the top bit leaves; the table is built at compile time.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ crcPolynomial : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto crcTable = makeCrcTable();

constexpr size_t readBufferSize = 8192;

// Digits of value, of which only the last width are kept when it has more.
std::string lastDigits(uint32_t value, int width, char pad) {
    std::string digits = std::to_string(value);
    if (width <= 0) return digits;
    if (int(digits.size()) > width) return digits.substr(digits.size() - size_t(width));
    return std::string(size_t(width) - digits.size(), pad) + digits;
}

std::string formatUnsigned(uint16_t value, int width) { return lastDigits(value, width, ' '); }

// The minus sign takes one column of the width, and padding falls between sign and digits: -42 at
// width 5 gives "-  42".
std::string formatSigned(int16_t value, int width) {
    if (value >= 0) return lastDigits(uint32_t(value), width, ' ');
    // Not "-" + std::string: GCC 12 warns about that inlined (-Wrestrict, a
    // false positive).
    std::string text = "-";
    text += lastDigits(uint32_t(-int32_t(value)), width - 1, ' ');
    return text;
}

// Values of 65536 and up print their quotient by 10000 in width - 4 columns and the remainder in
// four zero-padded digits: 70000 at width 10 gives "     7" then "0000".
std::string formatWide(uint32_t value, int width) {
    if (value < 65536) return formatUnsigned(uint16_t(value), width);
    return lastDigits(value / 10000, width - 4, ' ') + lastDigits(value % 10000, 4, '0');
}

// Null prints as empty; text longer than width is cut to its first width characters, and shorter
// text is padded on the right.
std::string formatText(const char* text, int width) {
    std::string s = text ? text : "";
    if (width <= 0) return s;
    if (int(s.size()) > width) return s.substr(0, size_t(width));
    return s + std::string(size_t(width) - s.size(), ' ');
}

// Each character is its own write to the handle, a line end one CR LF write.
void writeListing(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint16_t done = 0;
        // CR LF pairs come from formatListing's line ends.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            dosWrite(1, "\r\n", 2, &done);
            ++i;
        } else {
            dosWrite(1, &text[i], 1, &done);
        }
    }
}

// Two rows laid out like listFile's row: 34 columns for the name, then 10 each for the CRC and the
// length.
void printHeader() {
    writeListing(formatListing("%34s%10s%10s%10s\n%34s%10s%10s%10s\n",
                               {{"  FILE"}, {"      CRC"}, {"    LENGTH"}, {"      DATE"},
                                {"  ===="}, {"      ==="}, {"    ======"}, {"      ===="}}));
}

// Find first (pattern) or next (nullptr) through a private transfer area, so
// that the caller's area is left as it was.
bool findFile(const char* pattern, DosFindData* found) {
    DosFindData* saved = dosGetTransferArea();
    dosSetTransferArea(found);
    // Attribute 0 makes find-first match ordinary files only; any nonzero error, including having
    // no more files, ends the search.
    int error = pattern ? dosFindFirst(pattern, 0) : dosFindNext();
    dosSetTransferArea(saved);
    return error == 0;
}

}  // namespace

uint16_t updateCrc(const uint8_t* data, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i)
        crc = uint16_t((crc << 8) ^ crcTable[data[i] ^ (crc >> 8)]);
    return crc;
}

// Skips leading spaces and tabs. A quoted argument runs to the next quote, may hold spaces, and
// loses its quotes. An unquoted argument, or one whose quote has no match, ends only at the next
// space.
std::vector<std::string> splitCommandTail(const std::string& tail) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= tail.size()) break;
        if (tail[i] == '"') {
            size_t close = tail.find('"', i + 1);
            if (close != std::string::npos) {
                arguments.push_back(tail.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        size_t end = tail.find(' ', i);
        if (end == std::string::npos) end = tail.size();
        arguments.push_back(tail.substr(i, end - i));
        i = end;
    }
    return arguments;
}

// Rebuilds one command tail from argv, quoting each argument that holds a space or tab or is
// empty, so that splitCommandTail gives "a b" and "" back as whole arguments.
std::string commandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i > 1) tail += ' ';
        if (arg.find_first_of(" \t") != std::string::npos || arg.empty())
            tail += '"' + arg + '"';
        else
            tail += arg;
    }
    return tail;
}

// Each % takes optional width digits and one conversion; each conversion that uses a value takes
// the next ListingValue, or a default one past the end. %u and %d cut the number to 16 bits,
// unsigned and signed; %D keeps all 32. \n becomes CR LF.
std::string formatListing(const char* format, const std::vector<ListingValue>& values) {
    std::string out;
    size_t next = 0;
    auto take = [&]() { return next < values.size() ? values[next++] : ListingValue{}; };
    for (const char* p = format; *p; ++p) {
        if (*p == '\n') {
            out += "\r\n";
            continue;
        }
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        switch (*p) {
        case 's': out += formatText(take().text, width); break;
        case 'u': out += formatUnsigned(uint16_t(take().number), width); break;
        case 'd': out += formatSigned(int16_t(take().number), width); break;
        case 'D': out += formatWide(take().number, width); break;
        case '%': out += '%'; break;
        // A format that ends right after % stops there.
        case '\0': return out;
        default: break;
        }
    }
    return out;
}

// C:\DOCS\*.TXT gives C:\DOCS\, B:*.* gives B:, and *.C gives an empty string.
std::string directoryPart(const std::string& pattern) {
    // DOS takes '/' between folders as well; the name found must be opened
    // in the folder that was searched.
    size_t slash = pattern.find_last_of("\\/");
    if (slash != std::string::npos) return pattern.substr(0, slash + 1);
    if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
    return "";
}

void listFile(const std::string& path, uint16_t foundDate, uint16_t foundTime) {
    uint16_t handle = 0;
    if (dosOpen(path.c_str(), dosOpenRead, &handle) != 0) {
        errPrintf("Couldn't open %s\n", path.c_str());
        return;
    }
    // static keeps the 8 KiB buffer off the stack; every call reuses it.
    static uint8_t buffer[readBufferSize];
    uint32_t length = 0;
    uint16_t crc = 0;
    for (;;) {
        uint16_t count = 0;
        if (dosRead(handle, buffer, readBufferSize, &count) != 0) {
            // A checksum of part of a file would pass for the whole file's.
            errPrintf("Couldn't read %s\n", path.c_str());
            dosClose(handle);
            return;
        }
        length += count;
        if (count != 0) crc = updateCrc(buffer, count, crc);
        // A short read ends the file, so a file that is an exact multiple of 8192 bytes takes one
        // more read, which returns 0.
        if (count < readBufferSize) break;
    }

    // The date found by the search is kept when the second open fails; the time is read but never
    // printed.
    uint16_t date = foundDate, time = foundTime;
    uint16_t dateHandle = 0;
    if (dosOpen(path.c_str(), dosOpenRead, &dateHandle) == 0) {
        dosGetFileTime(dateHandle, &date, &time);
        dosClose(dateHandle);
    }
    // A DOS date holds the years since 1980 in bits 9-15, the month in bits 5-8 and the day in
    // bits 0-4.
    unsigned year = 1980 + (date >> 9);
    unsigned month = (date >> 5) & 0x0F;
    unsigned day = date & 0x1F;

    // The year prints as years since 1900 in two columns; %2d keeps the last two digits, so 105
    // shows as "05".
    writeListing(formatListing("%34s%10u%10D%6d/%2d/%2d\n",
                               {{path.c_str()}, {nullptr, crc}, {nullptr, length},
                                {nullptr, month}, {nullptr, day}, {nullptr, year - 1900}}));
    dosClose(handle);
}

// Prints the banner, then the header only before the first match, so patterns that match nothing
// print no header. No arguments gives the syntax message and status 1; otherwise the status is 0,
// even when files fail to open or read.
int runKvsum(int argc, char** argv) {
    writeListing(formatListing(
        "KVSUM Version 1.30 - file CRC lister, Copyright (C) 1989 KORVAL Software\n\n", {}));
    std::vector<std::string> arguments = splitCommandTail(commandTail(argc, argv));
    if (arguments.empty()) {
        errPrintf("Syntax is KVSUM file-list\n");
        return 1;
    }
    bool headerPrinted = false;
    for (const std::string& argument : arguments) {
        std::string directory = directoryPart(argument);
        DosFindData found{};
        for (bool more = findFile(argument.c_str(), &found); more;
             more = findFile(nullptr, &found)) {
            if (!headerPrinted) {
                printHeader();
                headerPrinted = true;
            }
            // Found names carry no folder, so the pattern's directory part is put in front.
            listFile(directory + found.name, found.date, found.time);
        }
    }
    writeListing("\r\n");
    return 0;
}
