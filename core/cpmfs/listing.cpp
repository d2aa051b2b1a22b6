// Listing files: the first entry of each file for its name, and its last
// extent for its length, gathered in one scan of the directory.
#include <algorithm>
#include <cstring>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"

namespace {

// Files in the order of their user and name, attribute bits aside: the
// entries of one file compare equal.
bool fileBefore(const ListedFile& a, const ListedFile& b) {
    if ((a.user & 0x1F) != (b.user & 0x1F)) return (a.user & 0x1F) < (b.user & 0x1F);
    for (int i = 0; i < 11; i++)
        if ((a.nameAndType[i] & 0x7F) != (b.nameAndType[i] & 0x7F))
            return (a.nameAndType[i] & 0x7F) < (b.nameAndType[i] & 0x7F);
    return false;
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
    // One row per matching entry, in directory order: its user (0x80: not
    // a file's first extent), name and records up to its end.
    int count = 0;
    bool restart = true;
    while (const CpmDirEntry* entry = findEntry(restart, pattern.data(), user, -1)) {
        restart = false;
        ListedFile& row = table[count++];
        row.user = uint8_t((entry->status & 0x1F) | (extentNumber(entry) == 0 ? 0 : 0x80));
        std::memcpy(row.nameAndType, entry->name, 11);
        row.records = recordsThrough(*entry);
    }
    // The rows of one file side by side, still in directory order; each
    // file then takes the name of its first entry and the records of its
    // last extent.
    std::stable_sort(table, table + count, [](const ListedFile& a, const ListedFile& b) { return fileBefore(a, b); });
    int files = 0;
    for (int i = 0; i < count;) {
        ListedFile file = table[i];
        int j = i + 1;
        for (; j < count && !fileBefore(table[i], table[j]); ++j) {
            if (!(table[j].user & 0x80)) {
                std::memcpy(file.nameAndType, table[j].nameAndType, 11);
                file.user &= 0x1F;
            }
            file.records = std::max(file.records, table[j].records);
        }
        // Extents without a first one name no file the programs can read.
        if (!(file.user & 0x80)) table[files++] = file;
        i = j;
    }
    std::sort(table, table + files, [](const ListedFile& a, const ListedFile& b) {
        if (a.user != b.user) return a.user < b.user;
        return std::memcmp(a.nameAndType, b.nameAndType, 11) < 0;
    });
    return files;
}
