// File specifications ("D99:NAME.EXT") and the names of directory entries.
#include <cstring>

#include "ascii.h"
#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "pc.h"

namespace {

int userSyntaxError(char c) {
    errPrintf("Syntax error in user number (%c)\n", c);
    return 1;
}

// One field of a match pattern. The name field ends at '.', the type field
// only at the end of the text.
const char* fillField(const char* text, uint8_t* field, int width, bool endsAtDot) {
    for (int i = 0; i < width; i++) {
        char c = *text;
        if (c == '\0' || (endsAtDot && c == '.')) {
            field[i] = ' ';
        } else if (c == '*') {
            field[i] = '?';
        } else {
            field[i] = uint8_t(upper(c));
            text++;
        }
    }
    return text;
}

}  // namespace

// Only checks that a ':' appears somewhere and that the first character is a letter. The letter is
// stored upper-cased and 0 is returned.
int parseDriveLetter(const char* text, bool namedMessage, char* drive) {
    if (std::strchr(text, ':') == nullptr) {
        if (namedMessage)
            errPrintf("Diskette drive name must be specified in %s\n", text);
        else
            errPrintf("Diskette drive name must be specified\n");
        return 1;
    }
    if (!isLetter(text[0])) {
        errPrintf("Bad diskette specifier\n");
        return 1;
    }
    *drive = upper(text[0]);
    return 0;
}

// text[0] is the drive. What stands before the ':' is an optional user: '*' or '?' for any user
// (-1), or one or two digits. "B12:FOO.TXT" gives drive B, user 12 and pattern "FOO.TXT".
int parseUserAndPattern(const char* text, int16_t defaultUser, FileSpec* spec) {
    spec->drive = upper(text[0]);
    spec->user = defaultUser;
    const char* p = text + 1;
    if (*p != ':') {
        if (*p == '*' || *p == '?') {
            spec->user = -1;
            p++;
        } else if (isDigit(*p)) {
            spec->user = int16_t(*p - '0');
            p++;
            if (isDigit(*p)) {
                spec->user = int16_t(spec->user * 10 + (*p - '0'));
                // Only a two-digit number can pass 31, so "B40:" is refused while "B9:" never
                // reaches this check.
                if (spec->user > 31) {
                    errPrintf("User ID must be less than 32\n");
                    return 1;
                }
                p++;
            }
        } else {
            return userSyntaxError(*p);
        }
        // The user must be followed directly by the colon: "B1X:" reports 'X'.
        if (*p != ':') return userSyntaxError(*p);
    }
    p++;
    // At most 12 pattern characters are kept, so pattern needs 13 bytes.
    std::strncpy(spec->pattern, p, 12);
    spec->pattern[12] = '\0';
    return 0;
}

int parseFileSpec(const char* text, int16_t defaultUser, FileSpec* spec) {
    char drive;
    // Only validates; spec->drive is set again from text[0] by parseUserAndPattern.
    if (parseDriveLetter(text, true, &drive) != 0) return 1;
    return parseUserAndPattern(text, defaultUser, spec);
}

MatchPattern buildMatchPattern(const char* name) {
    MatchPattern pattern;
    const char* p = fillField(name, pattern.data(), 8, true);
    // After "VERYLONGNAME.TXT" the name field holds "VERYLONG" and p rests on "NAME.TXT", which is
    // skipped up to and past the dot.
    if (*p != '\0') {
        // Drop the rest of an over-long name, or what stands between '*'
        // and the dot.
        if (*p == '*') p++;
        if (*p == '.') {
            p++;
        } else {
            while (*p != '\0' && *p != '.') p++;
            if (*p == '.') p++;
        }
    }
    fillField(p, pattern.data() + 8, 3, false);
    return pattern;
}

bool nameFitsEntry(const char* name) {
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return std::strlen(name) <= 8;
    // "NAME.TXT" fits, while "A.B.C" and "NINECHARS" do not.
    return dot - name <= 8 && std::strlen(dot + 1) <= 3 && std::strchr(dot + 1, '.') == nullptr;
}

// user -1 and extent -1 match anything. The user is the low five status bits, and bit 7 of each
// name byte is ignored.
bool entryMatches(const CpmDirEntry* entry, const uint8_t* pattern, int user, int extent) {
    if (entry->status == freeSlot) return false;
    if (user != -1 && (entry->status & 0x1F) != user) return false;
    const uint8_t* bytes = &entry->name[0];
    for (int i = 0; i < 11; i++) {
        if (pattern[i] == '?') continue;
        if ((pattern[i] & 0x7F) != (bytes[i] & 0x7F)) return false;
    }
    return extent == -1 || extentNumber(entry) == extent;
}

void formatEntryName(const uint8_t* nameAndType, char* out) {
    auto convert = [](uint8_t b) -> char {
        const char c = upper(char(b & 0x7F));
        return uint8_t(c) <= 0x20 ? '#' : c;
    };
    // Trailing spaces are trimmed from each field, so out needs at most 8 + 1 + 3 + 1 bytes.
    int nameLength = 8;
    while (nameLength > 0 && nameAndType[nameLength - 1] == ' ') nameLength--;
    int typeLength = 3;
    while (typeLength > 0 && nameAndType[8 + typeLength - 1] == ' ') typeLength--;
    char* o = out;
    for (int i = 0; i < nameLength; i++) *o++ = convert(nameAndType[i]);
    if (typeLength > 0) {
        *o++ = '.';
        for (int i = 0; i < typeLength; i++) *o++ = convert(nameAndType[8 + i]);
    }
    *o = '\0';
}

void makeDosName(char* text) {
    static constexpr char kept[] = "$&#@!%'`()-{}_";
    bool dotKept = false;
    // Scanning from the end keeps only the last dot: "X.Y+Z" becomes "X.Y#Z", and "X.Y.Z" becomes
    // "X#Y.Z".
    for (size_t i = std::strlen(text); i-- > 0;) {
        char c = text[i];
        if (c == '.') {
            if (dotKept) text[i] = '#';
            dotKept = true;
        } else if (isLetter(c) || isDigit(c)) {
            continue;
        } else if (std::strchr(kept, c) == nullptr) {
            text[i] = '#';
        }
    }
}
