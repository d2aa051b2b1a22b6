// Definitions files for the selection and chooser tests: plain text and the
// indexed layout.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

// A complete one-sided definition.
inline std::string definitionText(const std::string& name, const std::string& description,
                                  int offsetTracks = 1) {
    return "BEGIN " + name + " " + description +
           "\r\nSIDES 1 DENSITY MFM,LOW SECTORS 9,512 CYLINDERS 40\r\n"
           "SIDE1 0 1,2,3,4,5,6,7,8,9\r\n"
           "BSH 3 BLM 7 EXM 0 DSM 170 DRM 63 AL0 0C0H AL1 0 OFS " +
           std::to_string(offsetTracks) + "\r\nEND\r\n";
}

struct IndexEntry {
    std::string name;         // up to 4 bytes, NUL-padded
    std::string description;  // up to 72 bytes, NUL-padded
    std::string anchor;       // the record points at the line holding this text
};

// C9 9E, the count, the 80-byte records, then the text.
inline std::string indexedFile(const std::vector<IndexEntry>& entries, const std::string& text,
                               size_t recordsWritten = size_t(-1)) {
    uint16_t count = uint16_t(entries.size());
    std::string file = {char(0xC9), char(0x9E), char(count & 0xFF), char(count >> 8)};
    const size_t textStart = 4 + 80 * entries.size();
    for (size_t i = 0; i < entries.size() && i < recordsWritten; ++i) {
        char record[80] = {};
        std::memcpy(record, entries[i].name.data(), std::min<size_t>(4, entries[i].name.size()));
        size_t at = text.find(entries[i].anchor);
        size_t lineStart = text.size();  // no anchor: the end of the text
        if (at != std::string::npos) {
            size_t lineEnd = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
            lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        }
        uint32_t offset = uint32_t(textStart + lineStart);
        std::memcpy(record + 4, &offset, 4);  // little-endian host
        std::memcpy(record + 8, entries[i].description.data(),
                    std::min<size_t>(72, entries[i].description.size()));
        file.append(record, 80);
    }
    if (recordsWritten < entries.size()) return file;
    return file + text;
}

}  // namespace kvtest
