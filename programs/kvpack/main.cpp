// KVPACK: writes the indexed form of a plain definitions file, the inverse
// of KVUNPACK.
#include <cstdlib>
#include <cstring>

#include "formats/formats.h"
#include "pc.h"

namespace {

constexpr uint16_t copyBufferSize = 16384;
constexpr uint32_t mostDefinitions = 0xFFFF;  // the header counts in 16 bits

uint16_t inHandle = 0, outHandle = 0;
const char* inName = nullptr;
const char* outName = nullptr;

// The index in file order, as the parser completes definitions.
IndexRecord* records = nullptr;
uint32_t recordCount = 0, recordRoom = 0;

[[noreturn]] void failAndRemoveOutput() {
    dosClose(inHandle);
    dosClose(outHandle);
    dosDelete(outName);
    pcExit(1);
}

void noteDefinition(uint32_t start) {
    if (recordCount == mostDefinitions) {
        errPrintf("%s holds more than %u definitions\n", inName, unsigned(mostDefinitions));
        pcExit(1);
    }
    if (recordCount == recordRoom) {
        recordRoom = recordRoom ? recordRoom * 2 : 64;
        records = static_cast<IndexRecord*>(std::realloc(records, recordRoom * sizeof(IndexRecord)));
        if (!records) {
            errPrintf("Memory allocation failed - random index\n");
            pcExit(1);
        }
    }
    IndexRecord& record = records[recordCount++];
    std::memset(&record, 0, sizeof record);
    // Both fields are NUL-padded and cut to their width without a terminator.
    std::memcpy(record.name, formatList->name, strnlen(formatList->name, sizeof record.name));
    std::memcpy(record.description, formatList->description,
                strnlen(formatList->description, sizeof record.description));
    record.offset = start;  // from the text; the header and index come before it
}

bool writeAll(const void* bytes, uint16_t length) {
    uint16_t written = 0;
    return dosWrite(outHandle, bytes, length, &written) == 0 && written == length;
}

void writeOrFail(const void* bytes, uint16_t length) {
    if (!writeAll(bytes, length)) {
        errPrintf("Out of disk space\n");
        failAndRemoveOutput();
    }
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    if (argc != 3) {
        errPrintf("Syntax is -\n     kvpack in-file out-file\n");
        pcExit(1);
    }
    inName = argv[1];
    outName = argv[2];

    if (dosOpen(inName, dosOpenRead, &inHandle) != 0) {
        errPrintf("Could not find %s\n", inName);
        pcExit(1);
    }
    if (dosSameFile(inName, outName)) {
        errPrintf("%s and %s are the same file\n", inName, outName);
        pcExit(1);
    }

    uint8_t header[4] = {};
    uint16_t got = 0;
    dosRead(inHandle, header, sizeof header, &got);
    if (got == sizeof header && uint16_t(header[0] | header[1] << 8) == indexedFileMagic) {
        errPrintf("%s is already an indexed definition file\n", inName);
        pcExit(1);
    }
    // Parsed the way format selection parses a plain file, so a definition
    // the parser refuses is refused here, before an out-file exists.
    uint32_t position = 0;
    dosSeek(inHandle, 0, dosSeekStart, &position);
    readDefinitionsFromFile(inHandle);
    parseDefinitions(noteDefinition);

    if (dosCreate(outName, 0, &outHandle) != 0) {
        errPrintf("Could not create %s\n", outName);
        pcExit(1);
    }
    auto* buffer = static_cast<uint8_t*>(nearAlloc(copyBufferSize));
    if (!buffer) {
        errPrintf("Buffer memory  allocate failed\n");
        failAndRemoveOutput();
    }
    outPrintf("%s contains %u definitions\n", inName, unsigned(recordCount));

    const uint8_t outHeader[4] = {uint8_t(indexedFileMagic), uint8_t(indexedFileMagic >> 8),
                                  uint8_t(recordCount), uint8_t(recordCount >> 8)};
    writeOrFail(outHeader, sizeof outHeader);
    // Newest first, as the format list runs: of two definitions of one name
    // the later wins, and the chooser shows the rows a plain file shows.
    const uint32_t textStart = 4 + uint32_t(sizeof(IndexRecord)) * recordCount;
    for (uint32_t i = recordCount; i-- > 0;) {
        IndexRecord record = records[i];
        record.offset += textStart;
        writeOrFail(&record, sizeof record);
    }

    dosSeek(inHandle, 0, dosSeekStart, &position);
    for (;;) {
        uint16_t read = 0;
        if (dosRead(inHandle, buffer, copyBufferSize, &read) != 0) {
            errPrintf("Could not read %s\n", inName);
            failAndRemoveOutput();
        }
        if (read == 0) break;
        writeOrFail(buffer, read);
    }
    errPrintf("Index built from %s into %s\n", inName, outName);
    dosClose(inHandle);
    if (dosClose(outHandle) != 0) {
        errPrintf("Out of disk space\n");
        dosDelete(outName);
        pcExit(1);
    }
    pcExit(0);
}
