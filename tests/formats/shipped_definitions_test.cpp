// The KVFORMS.DEF that ships with the suite: it parses, and every definition
// keeps the CP/M relations the programs rely on.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "formats/formats.h"
#include "formats_child.h"

namespace {

std::string shippedText() {
    return kvtest::readWholeFile(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF");
}

TEST(ShippedDefinitions, ParsesWithoutMessages) {
    const std::string text = shippedText();
    ASSERT_FALSE(text.empty());
    kvtest::ChildRun run = kvtest::runInChild({}, [&] {
        readDefinitionsFromText(text.data(), uint32_t(text.size()));
        parseDefinitions();
    });
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(ShippedDefinitions, EveryLineFitsOnePiece) {
    // A longer line would be read in two pieces, its rest as statements.
    std::istringstream in(shippedText());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        EXPECT_LE(line.size() + 1, 78u) << "line " << number;
    }
}

TEST(ShippedDefinitions, EveryDefinitionIsConsistent) {
    const std::string text = shippedText();
    readDefinitionsFromText(text.data(), uint32_t(text.size()));
    parseDefinitions();
    std::set<std::string> names;
    int count = 0;
    for (const DiskFormat* f = formatList; f; f = f->next, ++count) {
        SCOPED_TRACE(f->name);
        const DiskParams& p = *f->params;
        EXPECT_TRUE(names.insert(f->name).second) << "name defined twice";
        EXPECT_NE(f->description[0], '\0');

        // Sector size a power of two; a block a whole number of sectors.
        EXPECT_EQ(f->sectorSize & (f->sectorSize - 1), 0);
        ASSERT_TRUE(p.BSH >= 3 && p.BSH <= 7) << "BSH " << int(p.BSH);
        const unsigned blockBytes = 128u << p.BSH;
        EXPECT_EQ(p.BLM + 1u, 1u << p.BSH);
        EXPECT_GE(blockBytes, f->sectorSize);
        EXPECT_EQ(blockBytes % f->sectorSize, 0u);

        // Extent mask: EXM + 1 a power of two, no more logical extents than
        // one entry's 8-bit or 16-bit pointers cover (fewer are legal).
        const unsigned pointers = p.DSM > 255 ? 8 : 16;
        const unsigned extents = p.EXM + 1u;
        EXPECT_EQ(extents & (extents - 1), 0u);
        EXPECT_LE(extents * 16384, pointers * blockBytes);

        // Directory blocks: a run from block 0 that holds every entry.
        const unsigned directoryBits = unsigned(p.AL0) << 8 | p.AL1;
        unsigned directoryBlocks = 0;
        while (directoryBlocks < 16 && (directoryBits & (0x8000u >> directoryBlocks)))
            ++directoryBlocks;
        EXPECT_EQ(directoryBits, (0xFFFFu << (16 - directoryBlocks)) & 0xFFFFu);
        EXPECT_GE(directoryBlocks * blockBytes, (p.DRM + 1u) * 32u);
        EXPECT_LE(directoryBlocks, p.DSM + 1u);

        // Every block on the diskette, after the reserved sectors (SOFS
        // may end them inside a track).
        const unsigned trackSectors = f->sectorsPerTrack;
        const unsigned long diskSectors = 1ul * f->cylinders * f->sides * trackSectors;
        const unsigned long usedSectors =
            p.offset + (p.DSM + 1ul) * (blockBytes / f->sectorSize);
        EXPECT_LE(usedSectors, diskSectors);

        // Each side's sector numbers are distinct.
        for (int side = 0; side < f->sides; ++side) {
            const uint8_t* table = side == 0 ? f->side1Sectors : f->side2Sectors;
            std::set<int> seen(table, table + trackSectors);
            EXPECT_EQ(seen.size(), trackSectors) << "side " << side + 1;
        }
        EXPECT_LT(f->skew, f->sectorsPerTrack);
    }
    EXPECT_GE(count, 10);
}

}  // namespace
