// Writing a new file: its data into free blocks, its entries into free
// directory slots, as CP/M 2.2 writes them, under a temporary name that
// becomes the file's own, and an old file of that name erased only then.
#include <cstdlib>
#include <cstring>

#include "ascii.h"
#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"

namespace {

constexpr uint8_t endOfText = 0x1A;  // fills the last record, as CP/M text ends

// The block being gathered: apart from blockBuffer, which the directory
// blocks pass through while entries are stored.
uint8_t* staging = nullptr;
uint16_t stagingSize = 0;

bool makeStaging() {
    if (stagingSize >= blockSize()) return true;
    std::free(staging);
    staging = static_cast<uint8_t*>(std::malloc(blockSize()));
    stagingSize = staging ? blockSize() : 0;
    return staging != nullptr;
}

// Fills up to length bytes; -1 when the source cannot be read.
int32_t fillFromSource(const FileSource& source, uint8_t* buffer, uint16_t length) {
    uint16_t filled = 0;
    while (filled < length) {
        const int32_t got = source.read(source.context, buffer + filled, uint16_t(length - filled));
        if (got < 0) return -1;
        if (got == 0) break;
        filled = uint16_t(filled + got);
    }
    return filled;
}

WriteStatus writeEntries(const char* name, int user, const FileSource& source) {
    CpmDirEntry entry;
    initEntry(name, 0, user, &entry);
    const uint16_t size = blockSize();
    for (;;) {
        const int32_t got = fillFromSource(source, staging, size);
        if (got < 0) {
            freeEntryBlocks(entry);
            return WriteStatus::readFailed;
        }
        if (got == 0) break;
        const uint16_t block = addBlockToEntry(&entry);
        if (block == 0) {
            // A failed store leaves the full entry as it was; a failed
            // allocation comes after the store.
            const bool directoryFull = entryFull(&entry);
            freeEntryBlocks(entry);
            return directoryFull ? WriteStatus::directoryFull : WriteStatus::diskFull;
        }
        std::memset(staging + got, endOfText, size - uint16_t(got));
        std::memcpy(blockBuffer, staging, size);
        writeBlock(block);
        if (got < size) {
            // addBlockToEntry counted the block full.
            const uint16_t records = uint16_t((got + 127) / 128);
            entry.RC = uint8_t(entry.RC - recordsPerBlock() + records);
            break;
        }
    }
    if (storeNewEntry(&entry) != 0) {
        freeEntryBlocks(entry);
        return WriteStatus::directoryFull;
    }
    return WriteStatus::written;
}

// A name in that user area that no file has, for the new copy while it is
// written: the name with the type $$$, else $$0 to $$9.
bool temporaryName(const char* name, int user, char* out) {
    const MatchPattern final = buildMatchPattern(name);
    char base[9];
    int length = 0;
    while (length < 8 && final[length] != ' ') {
        base[length] = char(final[length]);
        length++;
    }
    base[length] = '\0';
    const char types[] = "$0123456789";
    for (const char* t = types; *t; t++) {
        std::strcpy(out, base);
        std::strcat(out, ".$$");
        const size_t end = std::strlen(out);
        out[end] = *t;
        out[end + 1] = '\0';
        if (buildMatchPattern(out) != final && !fileExists(out, user)) return true;
    }
    return false;
}

void renameFile(const char* from, const char* to, int user) {
    const MatchPattern source = buildMatchPattern(from);
    const MatchPattern target = buildMatchPattern(to);
    bool restart = true;
    while (CpmDirEntry* entry = findEntry(restart, source.data(), user, -1)) {
        restart = false;
        std::memcpy(entry->name, target.data(), 11);
        writeBlock(bufferedBlock);
    }
}

}  // namespace

bool makeCpmName(const char* text, char* name) {
    // '_' too: CP/M 2.2's command line takes it for a delimiter.
    static constexpr char refused[] = "<>.,;:=?*[]_\"+/\\|";
    int nameLength = 0, typeLength = 0;
    bool inType = false;
    char* out = name;
    for (const char* p = text; *p; p++) {
        const char c = upper(*p);
        if (c == '.' && !inType) {
            inType = true;
            *out++ = '.';
            continue;
        }
        if (uint8_t(c) <= ' ' || uint8_t(c) > '~' || std::strchr(refused, c)) return false;
        if (inType ? ++typeLength > 3 : ++nameLength > 8) return false;
        *out++ = c;
    }
    if (inType && typeLength == 0) out--;  // "NAME." has no type
    *out = '\0';
    return nameLength > 0;
}

bool cpmNameOfDosFile(const char* dosName, char* name) {
    if (!makeCpmName(dosName, name)) return false;
    const size_t length = std::strlen(name);
    if (length >= 4 && std::strcmp(name + length - 4, ".CPM") == 0) std::strcpy(name + length - 4, ".COM");
    return true;
}

bool fileExists(const char* name, int user) {
    const MatchPattern pattern = buildMatchPattern(name);
    return findEntry(true, pattern.data(), user, -1) != nullptr;
}

// The file is written under a temporary name, so that a run ended half way
// (Abort at a diskette error) leaves no short file under the real name.
WriteStatus putFile(const char* name, int user, const FileSource& source) {
    if (!makeStaging()) return WriteStatus::noMemory;
    char temporary[13];
    if (!temporaryName(name, user, temporary)) return WriteStatus::noTemporaryName;
    const WriteStatus status = writeEntries(temporary, user, source);
    if (status != WriteStatus::written) {
        deleteFiles(temporary, user, 0);
        return status;
    }
    deleteFiles(name, user, 0);
    renameFile(temporary, name, user);
    return WriteStatus::written;
}
