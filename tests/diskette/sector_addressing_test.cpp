#include <gtest/gtest.h>

#include "format_fixture.h"

namespace {

struct Where {
    uint16_t cylinder, side, R, run;
};

void expectAt(const SectorLocation& at, const Where& want, const char* what) {
    EXPECT_EQ(at.cylinder, want.cylinder) << what;
    EXPECT_EQ(at.side, want.side) << what;
    EXPECT_EQ(at.R, want.R) << what;
    EXPECT_EQ(at.runLength, want.run) << what;
}

// Ten 128-byte sectors a track, 2 sides, 40 cylinders, lists 1 to 10; one
// sector a block, so block L is logical sector L.
TEST(LocateSector, ExampleTableOfAllThreeOrders) {
    struct Case {
        uint8_t order;
        uint16_t L;
        Where want;
    };
    const Case cases[] = {
        {orderSides, 25, {1, 0, 6, 5}},       {orderCylinders, 25, {2, 0, 6, 5}},
        {orderEagle, 25, {2, 0, 6, 5}},       {orderSides, 405, {20, 0, 6, 5}},
        {orderCylinders, 405, {39, 1, 6, 5}}, {orderEagle, 405, {0, 1, 6, 5}},
        {orderSides, 799, {39, 1, 10, 1}},    {orderCylinders, 799, {0, 1, 10, 1}},
        {orderEagle, 799, {39, 1, 10, 1}},
        // Any other order value runs as EAGLE.
        {7, 405, {0, 1, 6, 5}},
    };
    for (const Case& c : cases) {
        TestFormat f(10, 2, 40, 128, 0, c.order);
        f.use();
        SectorLocation at = locateSector(c.L, 0);
        expectAt(at, c.want, ("order " + std::to_string(c.order) + " L " + std::to_string(c.L)).c_str());
        EXPECT_EQ(at.H, at.side ? 1 : 0);
        EXPECT_EQ(at.N, 0);
    }
}

TEST(LocateSector, SizeCodeOfEverySectorSize) {
    const std::pair<uint16_t, uint8_t> cases[] = {{128, 0},  {256, 1},  {512, 2},
                                                  {1024, 3}, {2048, 4}, {4096, 5}};
    for (auto [size, code] : cases) {
        TestFormat f(9, 2, 80, size, 5);  // 4 KB blocks hold at least one sector
        f.use();
        EXPECT_EQ(locateSector(0, 0).N, code) << size;
    }
}

TEST(LocateSector, OffsetBlockAndIndexMakeTheLogicalSector) {
    // 512-byte sectors, 2 KB blocks: 4 sectors a block; OFS 2 of 9 sectors.
    TestFormat f(9, 2, 80, 512, 4, orderSides);
    f.params.offset = 18;
    f.use();
    // L = 18 + 3 * 4 + 2 = 32: cylinder 1 (18 a cylinder), position 14, so
    // the second side's sector 6.
    expectAt(locateSector(3, 2), {1, 1, 6, 4}, "block 3 index 2");
    // Block numbers whose product exceeds 16 bits keep its low 16 bits.
    f.params.offset = 0;
    expectAt(locateSector(0x4000 + 1, 0), {0, 0, 5, 5}, "product wraps");
}

TEST(LocateSector, OffsetCountsTracksNotCylinders) {
    // OFS 1 with two sides in order SIDES reserves only cylinder 0 head 0.
    TestFormat sides(10, 2, 40, 512, 3, orderSides);
    sides.params.offset = 10;
    sides.use();
    expectAt(locateSector(0, 0), {0, 1, 1, 10}, "SIDES, OFS 1");
    // With CYLINDERS and EAGLE, OFS 2 reserves cylinders 0 and 1 of head 0.
    for (uint8_t order : {orderCylinders, orderEagle}) {
        TestFormat f(10, 2, 40, 512, 3, order);
        f.params.offset = 20;
        f.use();
        expectAt(locateSector(0, 0), {2, 0, 1, 10}, "OFS 2");
    }
}

TEST(LocateSector, RunLengthCountsToTheEndOfTheTrack) {
    // A list from 0 gives T - R, one from 1 gives T + 1 - R.
    for (uint8_t first : {0, 1}) {
        TestFormat f(8, 1, 40, 512, 2, orderCylinders, first);
        f.use();
        for (uint16_t position = 0; position < 8; ++position) {
            SectorLocation at = locateSector(position, 0);
            EXPECT_EQ(at.R, first + position);
            EXPECT_EQ(at.runLength, 8 - position) << "first " << int(first);
        }
    }
}

TEST(LocateSector, NonSequentialListsGiveOneSectorRunsInListOrder) {
    TestFormat f(5, 2, 40, 256, 1, orderSides);
    f.setLists({1, 3, 5, 2, 4}, {6, 7, 8, 9, 10});
    f.use();
    ASSERT_EQ(f.format.nonSequential, 1);
    const uint8_t expectedR[] = {1, 3, 5, 2, 4, 6, 7, 8, 9, 10};
    for (uint16_t L = 0; L < 10; ++L) {
        SectorLocation at = locateSector(L, 0);
        EXPECT_EQ(at.R, expectedR[L]) << L;
        EXPECT_EQ(at.runLength, 1) << L;
        EXPECT_EQ(at.side, L < 5 ? 0 : 1);
    }
}

TEST(LocateSector, SecondSideNumbersItsOwnRun) {
    // Side 2 numbered 6 to 10 after a first side 1 to 5.
    TestFormat f(5, 2, 40, 256, 1, orderSides);
    f.setLists({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10});
    f.use();
    expectAt(locateSector(7, 0), {0, 1, 8, 3}, "second side");
}

TEST(LocateSector, HeadNumbersOfTheIdComeFromTheFormat) {
    TestFormat f(10, 2, 40, 512, 2, orderSides);
    f.format.side1Head = 0;
    f.format.side2Head = 0;  // formats that record H = 0 on both sides
    f.use();
    EXPECT_EQ(locateSector(10, 0).side, 1);
    EXPECT_EQ(locateSector(10, 0).H, 0);
    f.format.side1Head = 2;
    f.format.side2Head = 3;
    EXPECT_EQ(locateSector(0, 0).H, 2);
    EXPECT_EQ(locateSector(10, 0).H, 3);
}

TEST(LocateSector, OneSidedFormats) {
    // SIDES with one side: always head 0, cylinder = L / T.
    TestFormat f(9, 1, 40, 512, 2, orderSides);
    f.use();
    for (uint16_t L : {0, 8, 9, 100, 359}) expectAt(locateSector(L, 0), {uint16_t(L / 9), 0, uint16_t(L % 9 + 1), uint16_t(9 - L % 9)}, "one side");
    // Beyond the last track of a one-sided format there is no second list to
    // read: the first side's numbers are used on head 1.
    TestFormat c(9, 1, 40, 512, 2, orderCylinders);
    c.use();
    ASSERT_EQ(c.format.side2Sectors, nullptr);
    expectAt(locateSector(360 + 2, 0), {39, 1, 3, 7}, "past the last track");
}

TEST(LocateSector, CylindersOrderEndsOnCylinderZeroOfTheSecondSide) {
    TestFormat f(10, 2, 40, 512, 2, orderCylinders);
    f.use();
    expectAt(locateSector(400, 0), {39, 1, 1, 10}, "first track of side 2");
    expectAt(locateSector(790, 0), {0, 1, 1, 10}, "last track");
}

}  // namespace
