// DOS memory in paragraphs: an arena of physical memory from just above the
// program's data segment up to the end of conventional memory at A000h.
#include <algorithm>
#include <vector>

#include "dos.h"

namespace pc {

namespace {

struct MemoryBlock {
    uint16_t segment;
    uint16_t paragraphs;
    bool used;
};

struct Arena {
    bool ready = false;
    std::vector<MemoryBlock> blocks;  // in address order, covering the arena
};

Arena& arena() {
    static Arena a;
    if (!a.ready) {
        a.ready = true;
        a.blocks = {{arenaStart, uint16_t(arenaEnd - arenaStart), false}};
    }
    return a;
}

uint16_t largestFree() {
    uint16_t largest = 0;
    for (const auto& b : arena().blocks)
        if (!b.used) largest = std::max(largest, b.paragraphs);
    return largest;
}

}  // namespace

void resetDosMemory() {
    arena().blocks = {{arenaStart, uint16_t(arenaEnd - arenaStart), false}};
}

}  // namespace pc

using namespace pc;

int dosAllocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
    advanceClock(costServiceCall);
    auto& blocks = arena().blocks;
    // A request for nothing still gets a block of its own.
    uint16_t want = std::max<uint16_t>(paragraphs, 1);
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [want](const MemoryBlock& b) { return !b.used && b.paragraphs >= want; });
    if (it == blocks.end()) {
        if (largest) *largest = largestFree();
        return dosInsufficientMemory;
    }
    if (it->paragraphs > want) {
        MemoryBlock rest{uint16_t(it->segment + want), uint16_t(it->paragraphs - want), false};
        it->paragraphs = want;
        it = blocks.insert(it + 1, rest) - 1;
    }
    it->used = true;
    *segment = it->segment;
    if (largest) *largest = largestFree();
    return 0;
}

int dosFree(uint16_t segment) {
    advanceClock(costServiceCall);
    auto& blocks = arena().blocks;
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [segment](const MemoryBlock& b) { return b.segment == segment; });
    if (it == blocks.end() || !it->used) return dosInvalidMemoryBlock;
    it->used = false;
    // Join with free neighbours.
    if (it + 1 != blocks.end() && !(it + 1)->used) {
        it->paragraphs = uint16_t(it->paragraphs + (it + 1)->paragraphs);
        blocks.erase(it + 1);
    }
    if (it != blocks.begin() && !(it - 1)->used) {
        (it - 1)->paragraphs = uint16_t((it - 1)->paragraphs + it->paragraphs);
        blocks.erase(it);
    }
    return 0;
}
