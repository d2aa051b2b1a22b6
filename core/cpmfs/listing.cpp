// Listing files: the first entry of each file for its name, and its last
// extent for its length, gathered in one scan of the directory.
#include <algorithm>
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"

namespace {

bool sameFile(const ListedFile& file, const CpmDirEntry& entry) {
    if ((file.user & 0x1F) != (entry.status & 0x1F)) return false;
    for (int i = 0; i < 11; i++)
        if ((file.nameAndType[i] & 0x7F) != ((&entry.name[0])[i] & 0x7F)) return false;
    return true;
}

// Records up to the end of this entry: its logical extents before the last,
// then the last one's record count.
uint32_t recordsThrough(const CpmDirEntry& entry) {
    const uint32_t logicalExtent = uint32_t(entry.S2) * 32 + (entry.EX & 0x1F);
    const uint32_t count = entry.RC > 128 ? 128 : entry.RC;
    return logicalExtent * 128 + count;
}

}  // namespace

int listFiles(const MatchPattern& pattern, int user, ListedFile* table) {
    int count = 0;
    bool restart = true;
    while (const CpmDirEntry* entry = findEntry(restart, pattern.data(), user, -1)) {
        restart = false;
        ListedFile* file = nullptr;
        for (int i = 0; i < count && !file; i++)
            if (sameFile(table[i], *entry)) file = &table[i];
        const bool first = extentNumber(entry) == 0;
        if (!file) {
            file = &table[count++];
            file->user = uint8_t(entry->status & 0x1F);
            std::memcpy(file->nameAndType, entry->name, 11);
            file->records = 0;
            // Not a file yet: only a later extent was seen so far.
            if (!first) file->user |= 0x80;
        } else if (first) {
            std::memcpy(file->nameAndType, entry->name, 11);
            file->user &= 0x1F;
        }
        file->records = std::max(file->records, recordsThrough(*entry));
    }
    // Extents without a first one name no file the programs can read.
    const ListedFile* end = std::remove_if(table, table + count, [](const ListedFile& f) { return f.user & 0x80; });
    count = int(end - table);
    std::sort(table, table + count, [](const ListedFile& a, const ListedFile& b) {
        if (a.user != b.user) return a.user < b.user;
        return std::memcmp(a.nameAndType, b.nameAndType, 11) < 0;
    });
    return count;
}
