// The DiskFormat record as completed at END.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/formats.h"

namespace {

// Parses text and returns the newest definition.
const DiskFormat& parse(const std::string& text) {
    // The text is loaded first and parsed second; afterwards formatList is headed by the last
    // definition in the text, as ListRunsInReverseFileOrder checks.
    readDefinitionsFromText(text.data(), uint32_t(text.size()));
    parseDefinitions();
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the enclosing
    // function and so compile only in functions returning void, and this one returns a reference.
    EXPECT_NE(formatList, nullptr);
    return *formatList;
}

std::string definition(const std::string& name, const std::string& geometry,
                       const std::string& extra) {
    // Every definition shares one fixed block line with AL0 written in hex, so the cases differ
    // only in name, geometry and extra statements. For example, definition("KAYPRO", ...) starts
    // "BEGIN KAYPRO Description of KAYPRO", and the record keeps the name as "KAYP".
    return "BEGIN " + name + " Description of " + name + "\n" + geometry +
           "BSH 3 BLM 7 EXM 0 DSM 15 DRM 63 AL0 0C0H AL1 0\n" + extra + "END\n";
}

// One side of nine 512-byte sectors on 40 cylinders, so an OFS count of n tracks becomes an offset
// of 9n sectors in the tests below.
const std::string oneSide9 = "SIDES 1 DENSITY MFM,LOW SECTORS 9,512 CYLINDERS 40\n"
                             "SIDE1 0 1,2,3,4,5,6,7,8,9\n";

TEST(FormatRecord, DefaultsAndFields) {
    const DiskFormat& f = parse(definition("KAYPRO", oneSide9, "OFS 1\n"));
    EXPECT_STREQ(f.name, "KAYP");
    EXPECT_STREQ(f.description, "Description of KAYPRO");
    // No SKEW, LABEL, COMPLEMENT or ORDER statement is given, so these four checks pin the
    // defaults.
    EXPECT_EQ(f.skew, 1);
    EXPECT_EQ(f.label, nullptr);
    EXPECT_EQ(f.complement, 0);
    EXPECT_EQ(f.order, orderCylinders);
    EXPECT_EQ(f.density, densityMFM);
    EXPECT_EQ(f.dataRate, rateLow);
    EXPECT_EQ(f.sides, 1);
    EXPECT_EQ(f.sectorsPerTrack, 9);
    EXPECT_EQ(f.sectorSize, 512);
    EXPECT_EQ(f.cylinders, 40);
    EXPECT_EQ(f.side1Sectors[8], 9);
    EXPECT_EQ(f.params->BSH, 3);
    EXPECT_EQ(f.params->BLM, 7);
    EXPECT_EQ(f.params->DSM, 15);
    EXPECT_EQ(f.params->DRM, 63);
    // "0C0H" is read as hex, giving 0xC0.
    EXPECT_EQ(f.params->AL0, 0xC0);
    EXPECT_EQ(f.params->AL1, 0);
}

TEST(FormatRecord, GivenOptionalStatements) {
    const std::string twoSides =
        "SECTORS 10,512 SIDES 2 DENSITY FM,HIGH CYLINDERS 300\n"
        "SIDE1 0 1,2,3,4,5,6,7,8,9,10 SIDE2 1 11,12,13,14,15,16,17,18,19,20\n";
    const DiskFormat& f = parse(definition(
        "EAG", twoSides, "SOFS 3 SKEW 3 LABEL disk1 COMPLEMENT ORDER eagle\n"));
    // 300 is 256 + 44, so only 44 fits in the 8-bit field.
    EXPECT_EQ(f.cylinders, 44);  // low 8 bits of 300
    EXPECT_EQ(f.skew, 3);
    ASSERT_NE(f.label, nullptr);
    // The label "disk1" is stored upper-cased.
    EXPECT_STREQ(f.label, "DISK1");
    EXPECT_EQ(f.complement, 1);
    EXPECT_EQ(f.order, orderEagle);
    EXPECT_EQ(f.density, densityFM);
    EXPECT_EQ(f.dataRate, rateHigh);
    EXPECT_EQ(f.side2Head, 1);
    EXPECT_EQ(f.side2Sectors[0], 11);
    EXPECT_EQ(f.side2Sectors[9], 20);
    EXPECT_EQ(f.side1Sectors[9], 10);  // not overwritten by the second table
    EXPECT_EQ(f.nonSequential, 0);
}

struct OffsetCase {
    const char* statements;
    uint16_t offset;
};

// OFS counts tracks and is multiplied by 9 sectors per track, while SOFS gives sectors directly.
// When both appear, the later statement decides: "SOFS 5 OFS 2" yields 2 × 9 = 18.
TEST(FormatRecord, OffsetFromOfsOrSofs) {
    const std::vector<OffsetCase> cases = {
        {"OFS 2", 18}, {"SOFS 18", 18}, {"OFS 0", 0}, {"SOFS 0", 0},
        {"OFS 2 SOFS 5", 5}, {"SOFS 5 OFS 2", 18},
        {"OFS 7282", 2},  // 65538 sectors, modulo 65536
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        const DiskFormat& f = parse(definition("OFF", oneSide9, std::string(c.statements) + "\n"));
        EXPECT_EQ(f.params->offset, c.offset);
    }
}

TEST(FormatRecord, OffsetStatementBeforeSectors) {
    const DiskFormat& f = parse("OFS 3\n" + definition("EARLY", oneSide9, ""));
    // OFS comes before both BEGIN and SECTORS here, yet the offset is 3 × 9 = 27, so the product
    // uses the sector count known when the record is completed.
    EXPECT_EQ(f.params->offset, 27);
}

struct SequenceCase {
    const char* what;
    const char* geometry;
    uint8_t nonSequential;
};

// A table counts as sequential when each entry is one more than the last, from any start, and a
// second side may continue the first side's numbering. In the last case 256 is 0 in 8 bits, and
// 255 followed by 0 still counts as a step of one.
TEST(FormatRecord, NonSequentialTables) {
    const std::vector<SequenceCase> cases = {
        {"1 to 5", "SIDES 1 SECTORS 5,512 SIDE1 0 1,2,3,4,5", 0},
        {"0 to 4", "SIDES 1 SECTORS 5,512 SIDE1 0 0,1,2,3,4", 0},
        {"interleaved", "SIDES 1 SECTORS 5,512 SIDE1 0 1,3,5,2,4", 1},
        {"second side 6 to 10", "SIDES 2 SECTORS 5,512 SIDE1 0 1,2,3,4,5 SIDE2 1 6,7,8,9,10", 0},
        {"second side interleaved",
         "SIDES 2 SECTORS 5,512 SIDE1 0 1,2,3,4,5 SIDE2 1 6,8,10,7,9", 1},
        {"descending", "SIDES 1 SECTORS 5,512 SIDE1 0 5,4,3,2,1", 1},
        {"one sector", "SIDES 1 SECTORS 1,1024 SIDE1 0 7 SKEW 0", 0},
        {"wrap of 8-bit numbers", "SIDES 1 SECTORS 2,512 SIDE1 0 255,256", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DiskFormat& f =
            parse(definition("SEQ", std::string("DENSITY MFM,LOW CYLINDERS 40 ") + c.geometry + "\n",
                             "OFS 0\n"));
        EXPECT_EQ(f.nonSequential, c.nonSequential);
    }
}

// Duplicate names are both kept. The list is newest first, so the second SAME (3 × 9 = 27) heads
// it and the first SAME (1 × 9 = 9) ends it. Releasing first clears formats left by earlier tests,
// so the list can end after three records.
TEST(FormatRecord, ListRunsInReverseFileOrder) {
    selectFormat(FormatRequest::release);
    const DiskFormat& f = parse(definition("SAME", oneSide9, "OFS 1\n") +
                                definition("OTHR", oneSide9, "OFS 2\n") +
                                definition("SAME", oneSide9, "OFS 3\n"));
    EXPECT_EQ(f.params->offset, 27);
    ASSERT_NE(f.next, nullptr);
    EXPECT_STREQ(f.next->name, "OTHR");
    ASSERT_NE(f.next->next, nullptr);
    EXPECT_EQ(f.next->next->params->offset, 9);
    EXPECT_EQ(f.next->next->next, nullptr);
}

TEST(FormatRecord, ReleaseEmptiesListAndLineCounter) {
    parse(definition("GONE", oneSide9, "OFS 1\n"));
    // definitionsLine counts the lines read, so it is above 0 after any parse.
    EXPECT_GT(definitionsLine, 0);
    // A release returns no format, empties the list and resets the line counter to 0.
    EXPECT_EQ(selectFormat(FormatRequest::release), nullptr);
    EXPECT_EQ(formatList, nullptr);
    EXPECT_EQ(definitionsLine, 0);
}

}  // namespace
