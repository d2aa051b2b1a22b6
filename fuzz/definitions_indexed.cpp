// Choosing a format from a KVFORMS.DEF file, indexed or plain, as the tools
// do: the header and the random index read through DOS, the definition
// parsed from the offset its record gives. The name asked for is the first
// record's, so that the lookup mostly finds a definition to parse.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/formats.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvfuzz::startPc("A:p0:1.44M");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    std::FILE* file = std::fopen((std::string(kvfuzz::workFolder()) + "/KVFORMS.DEF").c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    char name[6] = "/";
    if (size >= 8) std::memcpy(name + 1, data + 4, 4);
    selectFormat(FormatRequest::release);
    try {
        const DiskFormat* format = selectFormat(FormatRequest::typeText, name);
        if (format == nullptr || format->params == nullptr) std::abort();
    } catch (const kvfuzz::ProgramEnded&) {
        // A parse error, or a name not found and no one to answer the question.
    }
    selectFormat(FormatRequest::release);
    return 0;
}
