// A DiskFormat built in the test, with its parameters and sector lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "diskette/diskette.h"

// Keeps a DiskFormat together with the params and sector lists its pointers refer to. The vectors
// can reallocate or be replaced, so link() runs after every change to them. A copied TestFormat
// points into the source object until use() is called on the copy.
struct TestFormat {
    DiskFormat format{};
    DiskParams params{};
    std::vector<uint8_t> side1, side2;

    // Lists first..first+T-1 on both sides, sequential, MFM, high rate off.
    TestFormat(uint8_t T, uint8_t sides, uint8_t cylinders, uint16_t sectorSize, uint8_t BSH,
               uint8_t order = orderCylinders, uint8_t first = 1) {
        std::strcpy(format.name, "TEST");
        format.density = densityMFM;
        format.dataRate = rateLow;
        format.order = order;
        format.sectorSize = sectorSize;
        format.cylinders = cylinders;
        format.sides = sides;
        format.sectorsPerTrack = T;
        format.side1Head = 0;
        format.side2Head = 1;
        params.BSH = BSH;
        // The block mask follows from the shift; BSH 3 gives 7 and BSH 0 gives 0.
        params.BLM = uint8_t((1u << BSH) - 1);
        for (int i = 0; i < T; ++i) side1.push_back(uint8_t(first + i));
        // A one-sided format leaves side2 empty, so link() stores a null second list.
        if (sides == 2) side2 = side1;
        link();
    }

    void setLists(std::vector<uint8_t> first, std::vector<uint8_t> second) {
        side1 = std::move(first);
        side2 = std::move(second);
        format.nonSequential = 0;
        // The flag is set when an entry differs from the list's first entry plus its index. For
        // {1,3,5,2,4}, index 1 holds 3 where 2 is expected.
        for (const auto* list : {&side1, &side2})
            for (size_t i = 1; i < list->size(); ++i)
                if ((*list)[i] != uint8_t((*list)[0] + i)) format.nonSequential = 1;
        link();
    }

    void link() {
        format.params = &params;
        format.side1Sectors = side1.data();
        format.side2Sectors = side2.empty() ? nullptr : side2.data();
    }

    // Makes this the tool's current format.
    DiskFormat* use() {
        // Relinks first, since setLists or direct edits to the vectors may have moved their data.
        link();
        currentFormat = &format;
        return &format;
    }
};
