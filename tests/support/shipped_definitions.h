// The definitions of the shipped KVFORMS.DEF, parsed by the library, each
// also described the way the peers take a layout (a cpmtools diskdef, the
// physical tracks of an ImageDisk file), so that tests can run over all of
// them however many the file holds.
#pragma once

#include <algorithm>
#include <bit>
#include <sstream>
#include <string>
#include <vector>

#include "cpm_peer.h"
#include "formats/formats.h"

namespace kvtest {

inline std::string shippedDefinitionsText() { return readFileBytes(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"); }

// The names of the shipped definitions in file order, from their BEGIN lines.
inline std::vector<std::string> shippedDefinitionNames() {
    std::vector<std::string> names;
    std::istringstream lines(shippedDefinitionsText());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, name;
        words >> keyword >> name;
        std::transform(keyword.begin(), keyword.end(), keyword.begin(), ::toupper);
        if (keyword == "BEGIN" && !name.empty()) names.push_back(upperCase(name.substr(0, 4)));
    }
    return names;
}

// The shipped definition of that name, parsed by the library in this
// process (once).
inline const DiskFormat* shippedDefinition(const std::string& name) {
    static bool parsed = false;
    static std::string text;
    if (!parsed) {
        text = shippedDefinitionsText();
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        parseDefinitions();
        parsed = true;
    }
    for (const DiskFormat* f = formatList; f; f = f->next)
        if (name == f->name) return f;
    return nullptr;
}

// The definition as the peers take a layout: each side numbered from its
// lowest sector, the list's order as the skew of the one table both sides
// share. False, with the reason, for a layout the peers cannot take.
inline bool peerFormatOf(const DiskFormat& d, PeerFormat* f, std::string* why) {
    *f = PeerFormat{};
    f->name = d.name;
    f->description = d.description;
    f->cylinders = d.cylinders;
    f->sides = d.sides;
    f->sectors = d.sectorsPerTrack;
    f->sectorSize = d.sectorSize;
    f->head1 = d.side1Head;
    f->head2 = d.side2Head;
    f->fm = d.density == densityFM;
    f->highRate = d.dataRate == rateHigh;
    f->complement = d.complement != 0;
    f->order = d.order == orderSides ? TrackOrder::sides
               : d.order == orderCylinders ? TrackOrder::cylinders
                                           : TrackOrder::eagle;
    f->blockSize = 128 << d.params->BSH;
    // cpmtools reserves the directory's blocks from its entry count: as
    // many as the definition's AL0 and AL1 hold.
    const int directoryBlocks = std::popcount(unsigned(d.params->AL0) << 8 | d.params->AL1);
    f->dirEntries = std::max(d.params->DRM + 1, directoryBlocks * f->blockSize / 32);
    f->bootTracks = d.params->offset / d.sectorsPerTrack;
    if (d.params->offset % d.sectorsPerTrack) {
        f->bootTracks = 0;
        f->reservedSectors = d.params->offset;
    }
    f->driveType = "1.2M";
    f->driveTypeCode = 2;
    std::vector<int> positions[2];
    for (int side = 0; side < d.sides; ++side) {
        const uint8_t* list = side == 0 ? d.side1Sectors : d.side2Sectors;
        const int first = *std::min_element(list, list + d.sectorsPerTrack);
        (side == 0 ? f->firstSector1 : f->firstSector2) = first;
        for (int i = 0; i < d.sectorsPerTrack; ++i) positions[side].push_back(list[i] - first);
        std::vector<int> sorted = positions[side];
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < d.sectorsPerTrack; ++i)
            if (sorted[i] != i) {
                *why = "sector numbers of a side that do not run without a gap";
                return false;
            }
    }
    if (d.sides == 2 && positions[0] != positions[1]) {
        *why = "sides of different sector orders";
        return false;
    }
    bool skewed = false;
    for (int i = 0; i < d.sectorsPerTrack; ++i) skewed = skewed || positions[0][i] != i;
    if (skewed && f->reservedSectors) {
        *why = "a skewed list with reserved space of part of a track";
        return false;
    }
    if (skewed) f->skew = positions[0];
    return true;
}

// The lines of a listing after its heading line, up to an empty line.
inline std::vector<std::string> linesAfter(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    size_t at = text.find(heading + "\n");
    if (at == std::string::npos) return lines;
    std::istringstream rest(text.substr(at + heading.size() + 1));
    for (std::string line; std::getline(rest, line) && !line.empty();) lines.push_back(line);
    return lines;
}

}  // namespace kvtest
