// KVFORMS.DEF: the line reader, the scanner and the statement parser.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ascii.h"
#include "formats/definition_state.h"
#include "pc.h"

// Indexed by token number, with an empty entry at 0 so that entry t is token t. nextToken searches
// entries tokenBegin through tokenEagle, and the words from HIGH onward are accepted only as
// operands.
const char* const keywordText[tokenEagle + 1] = {
    "",     "BEGIN", "SIDES", "DENSITY", "SECTORS", "CYLINDERS", "SIDE1",
    "SIDE2", "SKEW", "BSH", "BLM", "EXM", "DSM", "DRM", "AL0", "AL1",
    "OFS", "SOFS", "COMPLEMENT", "ORDER", "LABEL", "END", "NOTE",
    "HIGH", "LOW", "FM", "MFM", "EAGLE",
};

// Counts line pieces, not physical lines. A line longer than 78 bytes advances this count once per
// piece, so error messages report the piece number.
uint16_t definitionsLine = 0;
// readWord copies at most one piece of 78 characters, so the word and its NUL always fit.
char lastWord[80];
uint16_t lastNumber = 0;

// ---------------------------------------------------------------------------
// Lines: pieces of at most 78 bytes, line end included, as a buffered byte
// stream over the DOS file or over text in memory.

constexpr int linePieceBytes = 78;

// The source is either a DOS handle read through the 4096-byte buffer or a block of text in
// memory. consumed counts bytes the same way in both modes, so start offsets are comparable.
static struct {
    bool fromFile;
    uint16_t handle;
    const char* text;     // from memory
    uint32_t textLength;
    uint32_t textPosition;
    uint8_t buffer[4096]; // from the file
    uint16_t bufferLength;
    uint16_t bufferPosition;
    uint32_t consumed;    // bytes taken since reading began
} source;

// One piece of up to 78 bytes plus its terminating NUL.
static char line[linePieceBytes + 1];
static int linePosition;  // index into line; the text ends at its NUL

static void emptyLine() {
    line[0] = '\0';
    linePosition = 0;
}

void readDefinitionsFromFile(uint16_t handle) {
    source.fromFile = true;
    source.handle = handle;
    source.bufferLength = source.bufferPosition = 0;
    source.consumed = 0;
    // An empty line makes the next nextToken read a fresh piece from the new source.
    emptyLine();
}

void readDefinitionsFromText(const char* text, uint32_t length) {
    source.fromFile = false;
    source.text = text;
    source.textLength = length;
    source.textPosition = 0;
    source.consumed = 0;
    emptyLine();
}

// Next byte of the source, or -1 at end of file.
static int nextByte() {
    if (!source.fromFile) {
        if (source.textPosition >= source.textLength) return -1;
        ++source.consumed;
        return uint8_t(source.text[source.textPosition++]);
    }
    // The buffer is refilled only when it is exhausted. A DOS error and a zero-byte read are both
    // treated as end of file.
    if (source.bufferPosition >= source.bufferLength) {
        uint16_t done = 0;
        if (dosRead(source.handle, source.buffer, sizeof source.buffer, &done) != 0 || done == 0)
            return -1;
        source.bufferLength = done;
        source.bufferPosition = 0;
    }
    ++source.consumed;
    return source.buffer[source.bufferPosition++];
}

// Reads the next piece into line, cut at the first CR or LF. false at end of
// file.
static bool readLine() {
    // For example, "SIDES 2\r\n" takes 9 bytes and leaves "SIDES 2". A blank "\r\n" still returns
    // true, with empty text. A count of 0 happens only at end of input.
    int count = 0;
    while (count < linePieceBytes) {
        int c = nextByte();
        if (c < 0) break;
        line[count++] = char(c);
        if (c == '\n') break;
    }
    if (count == 0) return false;
    line[count] = '\0';
    line[std::strcspn(line, "\r\n")] = '\0';
    linePosition = 0;
    ++definitionsLine;
    return true;
}

// Moving to the NUL makes the next nextToken read a new piece.
static void discardRestOfLine() { linePosition = int(std::strlen(line)); }

// ---------------------------------------------------------------------------
// Scanner

// Reads a number at linePosition into lastNumber; false (position kept)
// when the characters have no valid reading.
static bool readNumber() {
    // Builds the decimal, hex and binary readings in one pass. A trailing H selects hex, so "1BH"
    // gives 0x1B. A final B after only 0s and 1s selects binary, so "1B" gives 1. Otherwise the
    // text must be all decimal digits. Text such as "1AB" fits none of these, so nextToken falls
    // back to a word. Decimal readings above 32769 fail, and hex and binary readings are limited
    // to 16 bits.
    int p = linePosition;
    uint16_t decimal = 0, hex = 0, binary = 0;
    bool decimalValid = true, hexValid = true, binaryValid = true;
    bool onlyDecimal = true, onlyBinary = true, endsInH = false;
    int lastBinaryB = -1;  // position of a B seen after binary digits
    for (;; ++p) {
        char c = upper(line[p]);
        bool decimalDigit = isDigit(c);
        if (!decimalDigit && !(c >= 'A' && c <= 'F') && c != 'H') break;
        if (c == 'H') {
            endsInH = true;
            ++p;
            break;
        }
        int value = decimalDigit ? c - '0' : c - 'A' + 10;
        if (hex < 0x1000) hex = uint16_t(hex * 16 + value);
        else hexValid = false;
        if (decimalDigit) {
            if (decimal <= 3276) decimal = uint16_t(decimal * 10 + value);
            else decimalValid = false;
        } else {
            onlyDecimal = false;
        }
        // Once a B has been seen, any further character rules out a binary reading. Because B is
        // also a hex digit, hex accumulation continues regardless.
        if (lastBinaryB >= 0) {
            onlyBinary = false;  // a B followed by more characters
        } else if (c == '0' || c == '1') {
            if (binary <= 0x7FFF) binary = uint16_t(binary * 2 + value);
            else binaryValid = false;
        } else if (c == 'B') {
            lastBinaryB = p;
        } else {
            onlyBinary = false;
        }
    }
    if (endsInH) {
        if (!hexValid) return false;
        lastNumber = hex;
    } else if (onlyBinary && lastBinaryB == p - 1) {
        if (!binaryValid) return false;
        lastNumber = binary;
    } else if (onlyDecimal) {
        if (!decimalValid) return false;
        lastNumber = decimal;
    } else {
        return false;
    }
    linePosition = p;
    return true;
}

// The word may come out empty when the current character is neither a letter nor a digit.
// nextToken treats that case as an error.
static void readWord() {
    int length = 0;
    while (isLetter(line[linePosition]) || isDigit(line[linePosition]))
        lastWord[length++] = upper(line[linePosition++]);
    lastWord[length] = '\0';
}

int nextToken() {
    for (;;) {
        if (line[linePosition] == '\0' && !readLine()) return tokenEndOfInput;
        // The DOS end-of-file byte 0x1A ends input only when it sits at the current position,
        // before blanks are skipped.
        if (line[linePosition] == 0x1A) return tokenEndOfInput;
        while (line[linePosition] == ' ' || line[linePosition] == '\t') ++linePosition;
        char c = line[linePosition];
        // A piece that is blank from here on is skipped, and the loop fetches the next one.
        if (c == '\0') continue;
        // Text that starts with a digit but has no valid number reading is returned as a word.
        if (isDigit(c)) {
            if (readNumber()) return tokenNumber;
            readWord();
            return tokenWord;
        }
        if (c == ',') {
            ++linePosition;
            return tokenComma;
        }
        readWord();
        // Any character other than a letter, digit, comma or blank is reported with its 1-based
        // column. The rest of the piece is skipped and scanning continues, so one stray character
        // does not abort the parse.
        if (lastWord[0] == '\0') {
            errPrintf("*** %s\n", line);
            errPrintf("***ERROR*** at %c in column %d\n", c, linePosition + 1);
            discardRestOfLine();
            continue;
        }
        // Comparing the first character before strcmp skips most keywords cheaply. A word that
        // matches no keyword is returned as tokenWord.
        for (int t = tokenBegin; t <= tokenEagle; ++t)
            if (lastWord[0] == keywordText[t][0] && std::strcmp(lastWord, keywordText[t]) == 0)
                return t;
        return tokenWord;
    }
}

// ---------------------------------------------------------------------------
// Statements

enum : int {
    // These values stay apart from -1, which means a message was already printed, and from the 0
    // and 1 returns of parseDefinition. parseDefinitions turns them into messages.
    statusBadOperand = -2,
    statusOutOfRange = -3,
    statusNoMemory = -4,
};

// Reads a number operand into value; false when the token is anything else.
static bool numberOperand(uint16_t& value) {
    // The token is consumed even when it is not a number.
    if (nextToken() != tokenNumber) return false;
    value = lastNumber;
    return true;
}

static bool commaOperand() { return nextToken() == tokenComma; }

// The name keeps the first four characters of the word, zero padded, so it is always
// NUL-terminated. The rest of the piece, after blanks, becomes the description, up to 79 bytes.
// Discarding the rest stops the description from being scanned as statements.
static int readBegin() {
    DefinitionState& d = definition;
    if (nextToken() != tokenWord) return statusBadOperand;
    std::memset(d.name, 0, sizeof d.name);
    std::memcpy(d.name, lastWord, std::min<size_t>(std::strlen(lastWord), 4));
    while (line[linePosition] == ' ' || line[linePosition] == '\t') ++linePosition;
    std::memset(d.description, 0, sizeof d.description);
    std::strncpy(d.description, line + linePosition, sizeof d.description - 1);
    discardRestOfLine();
    return 0;
}

// Expects the form FM or MFM, then a comma, then HIGH or LOW.
static int readDensity() {
    int mode = nextToken();
    if (mode != tokenFM && mode != tokenMFM) return statusBadOperand;
    if (!commaOperand()) return statusBadOperand;
    int rate = nextToken();
    if (rate != tokenHigh && rate != tokenLow) return statusBadOperand;
    definition.density = mode == tokenMFM ? densityMFM : densityFM;
    definition.dataRate = rate == tokenHigh ? rateHigh : rateLow;
    return 0;
}

static int readSectors() {
    DefinitionState& d = definition;
    uint16_t count, size;
    if (!numberOperand(count)) return statusBadOperand;
    if (count < 1 || count > 50) return statusOutOfRange;
    if (!commaOperand() || !numberOperand(size)) return statusBadOperand;
    // A size outside 128..4096 is reported as a syntax error, not as out of range.
    if (size < 128 || size > 4096) return statusBadOperand;
    d.sectorsPerTrack = uint8_t(count);
    d.sectorSize = size;
    // The record is allocated here because its sector tables are sized by the count. SIDE1 and
    // SIDE2 must therefore come after SECTORS, and given[] ensures this runs once per definition.
    d.record = allocateDefinition(d.sectorsPerTrack);
    return d.record ? 0 : statusNoMemory;
}

static int readSideTable(int side) {
    DefinitionState& d = definition;
    const char* sideName = side == 1 ? "SIDE1" : "SIDE2";
    if (!d.given[tokenSectors]) {
        errPrintf("**ERROR** Line %d: SECTORS must precede %s specification\n", definitionsLine,
                  sideName);
        return -1;
    }
    if (!d.given[tokenSides]) {
        errPrintf("**ERROR** Line %d: SIDES must precede %s specification\n", definitionsLine,
                  sideName);
        return -1;
    }
    if (side == 2 && d.sides != 2) {
        errPrintf("**ERROR** Line %d: SIDE2 specified for single-sided media\n", definitionsLine);
        return -1;
    }
    // Expects the head, then one sector number per sector with commas between sectors only. With
    // SECTORS 3 the statement reads "SIDE1 0 1,2,3". Each sector number keeps its low 8 bits.
    uint16_t head, sector;
    if (!numberOperand(head)) return statusBadOperand;
    uint8_t* table = side == 1 ? d.record->side1Sectors : d.record->side2Sectors;
    for (unsigned i = 0; i < d.sectorsPerTrack; ++i) {
        if (i > 0 && !commaOperand()) return statusBadOperand;
        if (!numberOperand(sector)) return statusBadOperand;
        table[i] = uint8_t(sector);
    }
    (side == 1 ? d.side1Head : d.side2Head) = uint8_t(head);
    return 0;
}

// The operands reuse the CYLINDERS and SIDES keyword tokens.
static int readOrder() {
    switch (nextToken()) {
    case tokenCylinders: definition.order = orderCylinders; return 0;
    case tokenSides: definition.order = orderSides; return 0;
    case tokenEagle: definition.order = orderEagle; return 0;
    default: return statusBadOperand;
    }
}

static int readLabel() {
    if (nextToken() != tokenWord) return statusBadOperand;
    size_t length = std::strlen(lastWord);
    // The label gets its own allocation. startDefinition frees any label a definition leaves
    // behind.
    definition.label = static_cast<char*>(std::malloc(length + 1));
    if (!definition.label) return statusNoMemory;
    std::memcpy(definition.label, lastWord, length + 1);
    return 0;
}

// A statement with one number operand, stored in its low 8 bits.
static int readByte(uint8_t& field) {
    uint16_t n;
    if (!numberOperand(n)) return statusBadOperand;
    // Truncation example: 300 is stored as 44, its low byte 0x2C.
    field = uint8_t(n);
    return 0;
}

static int readWordValue(uint16_t& field) { return numberOperand(field) ? 0 : statusBadOperand; }

static int readStatement(int statement) {
    DefinitionState& d = definition;
    uint16_t n;
    switch (statement) {
    case tokenBegin: return readBegin();
    case tokenSides:
        if (!numberOperand(n)) return statusBadOperand;
        if (n != 1 && n != 2) return statusOutOfRange;
        d.sides = uint8_t(n);
        return 0;
    case tokenDensity: return readDensity();
    case tokenSectors: return readSectors();
    case tokenCylinders: return readByte(d.cylinders);
    case tokenSide1: return readSideTable(1);
    case tokenSide2: return readSideTable(2);
    case tokenSkew: return readByte(d.skew);
    case tokenBSH: return readByte(d.BSH);
    case tokenBLM: return readByte(d.BLM);
    case tokenEXM: return readByte(d.EXM);
    case tokenDSM: return readWordValue(d.DSM);
    case tokenDRM: return readWordValue(d.DRM);
    case tokenAL0: return readByte(d.AL0);
    case tokenAL1: return readByte(d.AL1);
    case tokenOFS:
    case tokenSOFS:
        // OFS and SOFS share the operand. given[] stops each from being repeated, but both may
        // appear, and whichever comes last sets the unit.
        if (!numberOperand(d.offsetOperand)) return statusBadOperand;
        d.offsetInTracks = statement == tokenOFS;
        return 0;
    // COMPLEMENT takes no operand.
    case tokenComplement: d.complement = 1; return 0;
    case tokenOrder: return readOrder();
    case tokenLabel: return readLabel();
    default: return 0;
    }
}

static void startDefinition() {
    std::free(definition.record);  // left by a definition that failed
    std::free(definition.label);
    // Zeroing every field also clears given[], so each keyword may appear again in the next
    // definition.
    definition = DefinitionState{};
}

// Returns 0 at end of input between definitions, or after END when randomIndexCount is above zero.
// Returns 1 after an END otherwise, -1 after a printed message, or a negative status code.
int parseDefinition() {
    startDefinition();
    DefinitionState& d = definition;
    for (;;) {
        int t = nextToken();
        if (t == tokenEndOfInput) {
            // given[] holds entries only inside a definition, so any set entry means input ended
            // partway through one.
            for (int s = tokenBegin; s <= tokenEnd; ++s) {
                if (d.given[s]) {
                    errPrintf("**ERROR** Line %d: Premature EOF\n", definitionsLine);
                    return -1;
                }
            }
            return 0;
        }
        if (t == tokenNote) {
            discardRestOfLine();
            continue;
        }
        // Token numbers from tokenHigh up are operand words and cannot start a statement.
        if (t >= tokenHigh) {
            errPrintf(" **ERROR** Line %d: Syntax error\n", definitionsLine);
            return -1;
        }
        // A statement is marked as seen before it is read, so even a failing statement counts as
        // given.
        if (d.given[t]) {
            errPrintf(" **ERROR** Line %d: \"%s\" seen more than once\n", definitionsLine,
                      keywordText[t]);
            return -1;
        }
        d.given[t] = true;
        if (t == tokenEnd) {
            discardRestOfLine();
            // completeDefinition prints its own message on failure, hence -1 here.
            if (completeDefinition() != 0) return -1;
            return randomIndexCount > 0 ? 0 : 1;
        }
        int status = readStatement(t);
        if (status != 0) return status;
    }
}

// Parses definition after definition, passing each completed one's starting byte count to the
// callback. Any failure exits the program with status 1.
void parseDefinitions(DefinitionStart started) {
    emptyLine();
    for (;;) {
        // Each definition's reading begins at a fresh line piece, so this
        // count is where a parse of that one definition may start.
        const uint32_t start = source.consumed;
        int status = parseDefinition();
        if (status == 1) {
            if (started) started(start);
            continue;
        }
        if (status == 0) return;
        // A status of -1 was already reported, and every other code gets its message here.
        if (status != -1) {
            const char* what = status == statusBadOperand   ? "Statement Syntax"
                               : status == statusOutOfRange ? "Number out of range"
                               : status == statusNoMemory   ? "Out of memory"
                                                            : "Internal error";
            errPrintf("\n**ERROR** Line %d: %s\n", definitionsLine, what);
        }
        pcExit(1);
    }
}
