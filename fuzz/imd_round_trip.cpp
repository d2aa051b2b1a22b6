// ImageDisk images: whatever bytes the loader accepts, the saver writes an
// image that loads again to the same diskette and saves to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4u << 20) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    pc::Diskette first;
    std::string error;
    if (!pc::parseImd(bytes, "fuzz.imd", first, &error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::vector<uint8_t> saved = pc::encodeImd(first);
    pc::Diskette second;
    if (!pc::parseImd(saved, "saved.imd", second, &error)) std::abort();
    if (pc::encodeImd(second) != saved) std::abort();
    return 0;
}
