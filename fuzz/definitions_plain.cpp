// The definitions parser over a plain KVFORMS.DEF held in memory: any text
// ends in linked definitions that keep the CP/M relations, or in a status.
#include <cstdint>
#include <cstdlib>

#include "formats/formats.h"
#include "fuzz_support.h"

namespace {

// What the reading code relies on in every definition the parser accepts.
void checkRelations(const DiskFormat& f) {
    const DiskParams& p = *f.params;
    const uint32_t blockBytes = 128u << p.BSH;
    bool holds = p.BSH >= 3 && p.BSH <= 7 && p.BLM + 1u == 1u << p.BSH && f.sectorSize <= blockBytes &&
                 blockBytes % f.sectorSize == 0 && ((p.EXM + 1u) & p.EXM) == 0 && f.sectorsPerTrack >= 1 &&
                 (f.sides == 1 || f.sides == 2) && f.skew < f.sectorsPerTrack;
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvfuzz::startPc("A:p0:1.44M");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    selectFormat(FormatRequest::release);  // no formats, line counter 0
    readDefinitionsFromText(reinterpret_cast<const char*>(data), uint32_t(size));
    while (parseDefinition() == 1) {
    }
    for (const DiskFormat* f = formatList; f; f = f->next) checkRelations(*f);
    selectFormat(FormatRequest::release);
    return 0;
}
