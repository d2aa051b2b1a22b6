// Finding KVFORMS.DEF, its plain or indexed form, the choice of a format by
// name, and the chooser on the PC screen.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ascii.h"
#include "formats/definition_state.h"
#include "pc.h"
#include "pc_hardware.h"

DiskFormat* formatList = nullptr;
IndexRecord* randomIndex = nullptr;
uint16_t randomIndexCount = 0;

static const char definitionsFileName[] = "KVFORMS.DEF";

// This tells closeDefinitionsFile whether definitionsFile holds a handle that still needs closing.
static bool definitionsFileOpen = false;
static uint16_t definitionsFile = 0;
// Up to 4 characters plus the terminator.
static char requestedName[5];
static char answerLine[256];

// ---------------------------------------------------------------------------
// Locating and opening

std::string definitionsPathCandidate(std::string_view element) {
    // "C:\DOS" gives "C:\DOS\KVFORMS.DEF", "A:" gives "A:KVFORMS.DEF", and an empty element gives
    // the bare file name.
    std::string candidate(element);
    if (!candidate.empty() && candidate.back() != '\\' && candidate.back() != ':')
        candidate += '\\';
    return candidate + definitionsFileName;
}

static bool openCandidate(const std::string& name) {
    // A zero result means the open succeeded, and the handle is left in definitionsFile.
    return dosOpen(name.c_str(), dosOpenRead, &definitionsFile) == 0;
}

// The current directory, every PATH element in order, then the folder of
// the program's own file, where an installed suite keeps it. An empty
// element (";;") is skipped: it names no directory.
static bool openDefinitionsFile() {
    if (openCandidate(definitionsFileName)) return true;
    const char* path = dosGetEnv("PATH");
    while (path && *path) {
        const char* end = std::strchr(path, ';');
        // The last element has no ';' and runs to the end of the string.
        size_t length = end ? size_t(end - path) : std::strlen(path);
        if (length > 0 && openCandidate(definitionsPathCandidate({path, length}))) return true;
        if (!end) break;
        path = end + 1;
    }
    const char* own = dosProgramFolder();
    return own && openCandidate(definitionsPathCandidate(own));
}

static void closeDefinitionsFile() {
    if (definitionsFileOpen) dosClose(definitionsFile);
    definitionsFileOpen = false;
}

static void freeRandomIndex() {
    std::free(randomIndex);
    randomIndex = nullptr;
    randomIndexCount = 0;
}

// Ends the program if no candidate opens. A 4-byte header is read: a little-endian magic word,
// then a little-endian record count, with count 80-byte IndexRecords following it.
static void locateDefinitionsFile() {
    closeDefinitionsFile();
    if (!openDefinitionsFile()) {
        errPrintf("Could not find %s file\n", definitionsFileName);
        pcExit(1);
    }
    definitionsFileOpen = true;
    // Read afresh at every selection, so the old index goes first.
    freeRandomIndex();

    uint8_t header[4];
    uint16_t done = 0;
    dosRead(definitionsFile, header, sizeof header, &done);
    if (done == sizeof header) {
        // The bytes C9 9E read as 0x9EC9 here.
        uint16_t magic = uint16_t(header[0] | header[1] << 8);
        if (magic == indexedFileMagic) {
            uint16_t count = uint16_t(header[2] | header[3] << 8);
            // With a count of 0, no index is kept, and the text is parsed from byte 4 as for a
            // plain file.
            if (count > 0) {
                randomIndex = static_cast<IndexRecord*>(std::malloc(size_t(count) * sizeof(IndexRecord)));
                if (!randomIndex) {
                    errPrintf("Memory allocation failed - random index\n");
                    pcExit(1);
                }
                for (uint16_t i = 0; i < count; ++i) {
                    uint16_t got = 0;
                    if (dosRead(definitionsFile, &randomIndex[i], sizeof(IndexRecord), &got) != 0 ||
                        got != sizeof(IndexRecord)) {
                        errPrintf("Random index read failed on %s\n", definitionsFileName);
                        pcExit(1);
                    }
                }
                randomIndexCount = count;
            }
        } else {
            // A plain file has no header, so its first 4 bytes are given back to the parser by
            // seeking to the start.
            uint32_t position;
            dosSeek(definitionsFile, 0, dosSeekStart, &position);
        }
    }
    // A file shorter than the header is read on from where it stands.
    readDefinitionsFromFile(definitionsFile);
}

// ---------------------------------------------------------------------------
// Selecting

static void setRequestedName(const char* text) {
    // At most 4 characters are kept, upper-cased: "abcde" becomes "ABCD".
    int i = 0;
    for (; i < 4 && text[i]; ++i) requestedName[i] = upper(text[i]);
    requestedName[i] = '\0';
}

// Stored names are NUL-terminated in 5 bytes, so whole strings are compared.
static DiskFormat* lookUpPlain() {
    for (DiskFormat* f = formatList; f; f = f->next)
        if (std::strcmp(f->name, requestedName) == 0) return f;
    return nullptr;
}

static DiskFormat* lookUpIndexed() {
    for (uint16_t i = 0; i < randomIndexCount; ++i) {
        // Comparing 4 bytes matches NUL-padded record names: "AB" with its terminator matches
        // "AB\0\0", and a 4-character name needs no terminator.
        if (std::strncmp(randomIndex[i].name, requestedName, 4) != 0) continue;
        uint32_t position;
        dosSeek(definitionsFile, int32_t(randomIndex[i].offset), dosSeekStart, &position);
        // The parser is pointed at the definition's own line and, with an index loaded, parses
        // just that one definition.
        readDefinitionsFromFile(definitionsFile);
        DiskFormat* before = formatList;
        parseDefinitions();
        // An offset at the end of the file yields no definition at all.
        if (formatList == before) return nullptr;
        // The file is closed only on a hit; a miss leaves it open for the next lookup.
        closeDefinitionsFile();
        return formatList;
    }
    return nullptr;
}

static void releaseFormats() {
    freeRandomIndex();
    freeFormatList();
    definitionsLine = 0;
    closeDefinitionsFile();
}

DiskFormat* selectFormat(FormatRequest request, const char* typeText) {
    switch (request) {
    case FormatRequest::release:
        releaseFormats();
        return nullptr;
    case FormatRequest::typeText:
        // A leading '/' is dropped, so "/ibm1" asks for "IBM1"; a null text asks for nothing.
        setRequestedName(typeText && typeText[0] == '/' ? typeText + 1 : (typeText ? typeText : ""));
        break;
    case FormatRequest::byDefault: {
        const char* value = dosGetEnv("KVFORM");
        // With KVFORM unset, the name is empty and the user is prompted at once.
        setRequestedName(value ? value : "");
        break;
    }
    case FormatRequest::ask:
        setRequestedName("");
        break;
    }

    locateDefinitionsFile();
    // A plain file is parsed only when formatList is empty and is then closed. An indexed file
    // stays open, because lookUpIndexed seeks in it for each name tried.
    if (randomIndexCount == 0) {
        if (!formatList) parseDefinitions();
        closeDefinitionsFile();
    }

    // This loop returns only with a format: an empty or unknown name leads to the prompt, and end
    // of input ends the program.
    for (;;) {
        if (requestedName[0]) {
            DiskFormat* format = randomIndexCount > 0 ? lookUpIndexed() : lookUpPlain();
            if (format) {
                outPrintf("%s format\n\n", format->description);
                return format;
            }
            errPrintf("\a\nDisk type %s is not defined...", requestedName);
        }
        errPrintf("\nEnter 1-4 character disk format type, ? for list - ");
        if (!readInputLine(answerLine, sizeof answerLine)) {
            errPrintf("\nNo disk format type given before the end of input\n");
            pcExit(1);
        }
        // The chooser overwrites answerLine with the picked name, or with an empty string when
        // there are no formats, and that result is what is looked up next.
        if (answerLine[0] == '?') chooseFormat(answerLine);
        setRequestedName(answerLine);
    }
}

DiskFormat* loadAllFormats() {
    releaseFormats();
    locateDefinitionsFile();
    // Every definition, also of an indexed file: its text follows the index.
    freeRandomIndex();
    parseDefinitions();
    closeDefinitionsFile();
    return formatList;
}

// ---------------------------------------------------------------------------
// The chooser

constexpr int chooserRows = 23;
// The row after the 23 list rows, 0 through 22, holds the key help.
constexpr int statusRow = 24;
constexpr uint8_t keyEnter = 13;
// These are extended keys, 0x100 plus the BIOS scan code that readChooserKey returns.
constexpr int keyUp = 0x148, keyDown = 0x150, keyPgUp = 0x149, keyPgDn = 0x151;
constexpr uint8_t pointerGlyph = 0x10;
constexpr uint8_t pointerAttribute = 0x0F, plainAttribute = 0x07;

static void clearScreen() {
    Registers r;
    // BIOS INT 10h function 06h with AL 0 blanks the window from row 0, column 0 to row 24, column
    // 79, filling it with the attribute in BH.
    r.ax = 0x0600;
    r.bx = uint16_t(plainAttribute << 8);
    r.cx = 0x0000;
    r.dx = 0x184F;
    callInterrupt(0x10, r);
}

static void setCursor(int row, int column) {
    Registers r;
    r.ax = 0x0200;
    // Function 02h takes the row in DH and the column in DL.
    r.dx = uint16_t(row << 8 | column);
    callInterrupt(0x10, r);
}

static void writeCharacter(uint8_t character, uint8_t attribute) {
    Registers r;
    // Function 09h writes CX copies of the character in AL with attribute BL at the cursor,
    // without moving the cursor.
    r.ax = uint16_t(0x0900 | character);
    r.bx = attribute;
    r.cx = 1;
    callInterrupt(0x10, r);
}

// A key after type-ahead is dropped; extended keys as 0x100 + scan code.
static int readChooserKey() {
    while (dosKeyWaiting()) dosReadKey();
    uint8_t key = dosReadKey();
    // A first byte of 0 marks an extended key, and its scan code follows as a second read.
    if (key == 0) return 0x100 | dosReadKey();
    return key;
}

static int chooserEntryCount() {
    if (randomIndexCount > 0) return randomIndexCount;
    int count = 0;
    for (DiskFormat* f = formatList; f; f = f->next) ++count;
    return count;
}

// Returns nullptr when index runs past the end of the list.
static DiskFormat* listEntry(int index) {
    DiskFormat* f = formatList;
    while (f && index-- > 0) f = f->next;
    return f;
}

static void printRow(const char* name, const char* description) {
    // The name is padded to 4 columns and the description is cut at 72 characters.
    errPrintf(" %-4s   %.72s", name, description);
}

// Draws the page that begins at entry first; returns the rows drawn.
static int drawPage(int first, int entryCount) {
    clearScreen();
    // A plain list is walked once through next, rather than by calling listEntry for every row.
    DiskFormat* format = randomIndexCount > 0 ? nullptr : listEntry(first);
    int rows = 0;
    for (int row = 0; row < chooserRows; ++row) {
        setCursor(row, 0);
        int entry = first + row;
        if (entry >= entryCount) break;
        if (randomIndexCount > 0) {
            const IndexRecord& record = randomIndex[entry];
            // The buffers are one byte larger and zeroed, so a full 4-byte name or 72-byte
            // description still ends in a terminator.
            char name[5] = {};
            char description[73] = {};
            std::memcpy(name, record.name, 4);
            std::memcpy(description, record.description, 72);
            printRow(name, description);
        } else {
            printRow(format->name, format->description);
            format = format->next;
        }
        ++rows;
    }
    setCursor(statusRow, 0);
    errPrintf("%s%s", "Press ENTER (\x11\xC4\xD9) to select, ",
              "\x18\x19 to move pointer, PgDn/PgUp for more definitions");
    return rows;
}

static uint32_t savedBreakVector = 0;

// Ctrl-C while the list is shown: the screen is cleared and the cursor put
// home before DOS ends the program, as after a choice.
static void chooserBreak(Registers& regs) {
    clearScreen();
    setCursor(0, 0);
    // The saved vector is put back before chaining, and the previous handler is called only when
    // one was saved.
    setVector(hw::vec::ctrlBreak, savedBreakVector);
    if (savedBreakVector != 0) callInterrupt(hw::vec::ctrlBreak, regs);
}

static void chooseFromList(char* answer);

void chooseFormat(char* answer) {
    // The handler is in place only while the list is shown, and the earlier vector is restored
    // afterwards.
    savedBreakVector = getVector(hw::vec::ctrlBreak);
    setVector(hw::vec::ctrlBreak, handlerVector(chooserBreak));
    chooseFromList(answer);
    setVector(hw::vec::ctrlBreak, savedBreakVector);
}

// first is the entry at the top of the page, and pointer is the row within that page, kept below
// rows.
static void chooseFromList(char* answer) {
    int entryCount = chooserEntryCount();
    int first = 0;
    int rows = drawPage(first, entryCount);
    int pointer = 0;
    for (;;) {
        setCursor(pointer, 0);
        writeCharacter(pointerGlyph, pointerAttribute);
        int key = readChooserKey();
        setCursor(pointer, 0);
        writeCharacter(' ', plainAttribute);
        switch (key) {
        case keyEnter:
            // An empty page with entries elsewhere ignores Enter. This happens when a page holds
            // nothing even though entryCount is above 0.
            if (rows == 0) {
                // Nothing to pick on this page; with no formats at all the
                // user goes back to the prompt instead of being held here.
                if (entryCount > 0) break;
                answer[0] = '\0';
                clearScreen();
                return;
            }
            if (randomIndexCount > 0) {
                // Four name bytes plus a terminator fill the 5 bytes that chooseFormat requires.
                std::memcpy(answer, randomIndex[first + pointer].name, 4);
                answer[4] = '\0';
            } else {
                std::strcpy(answer, listEntry(first + pointer)->name);
            }
            clearScreen();
            return;
        case keyUp:
            if (pointer > 0) --pointer;
            break;
        case keyDown:
            if (pointer < rows - 1) ++pointer;
            break;
        case keyPgUp:
            // For example, first 23 goes back to 0, and first 10 also goes back to 0.
            first = first >= chooserRows ? first - chooserRows : 0;
            rows = drawPage(first, entryCount);
            pointer = 0;
            break;
        case keyPgDn:
            // Only a full page moves on; a short page wraps to the start. With 30 entries, page 0
            // has 23 rows, the next page starts at 23 with 7 rows, and PgDn from there returns to
            // 0.
            first = rows == chooserRows ? first + chooserRows : 0;
            rows = drawPage(first, entryCount);
            pointer = 0;
            break;
        default:
            break;
        }
    }
}
