// KVUNPACK: turns an indexed definitions file back into a plain one by
// dropping its header and index records.
#include <cstdint>
#include <cstring>

#include "pc.h"

namespace {

constexpr uint16_t indexMagic = 0x9EC9;
constexpr uint32_t indexRecordSize = 80;
constexpr uint16_t copyBufferSize = 16384;

uint16_t inHandle = 0, outHandle = 0;
const char* outName = nullptr;

// Every failure after the out-file exists takes it away again, so a failed
// run leaves no partial output.
[[noreturn]] void failAndRemoveOutput() {
    dosClose(inHandle);
    dosClose(outHandle);
    dosDelete(outName);
    pcExit(1);
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    if (argc != 3) {
        errPrintf("Syntax is -\n     kvunpack in-file out-file\n");
        pcExit(1);
    }
    const char* inName = argv[1];
    outName = argv[2];

    if (dosOpen(inName, dosOpenRead, &inHandle) != 0) {
        errPrintf("Could not find %s\n", inName);
        pcExit(1);
    }
    // Creating the out-file would empty the in-file if both named one file,
    // and a failure would then delete it.
    if (dosSameFile(inName, outName)) {
        errPrintf("%s and %s are the same file\n", inName, outName);
        dosClose(inHandle);
        pcExit(1);
    }
    if (dosCreate(outName, 0, &outHandle) != 0) {
        errPrintf("Could not create %s\n", outName);
        dosClose(inHandle);
        pcExit(1);
    }
    auto* buffer = static_cast<uint8_t*>(nearAlloc(copyBufferSize));
    if (!buffer) {
        errPrintf("Buffer memory  allocate failed\n");
        failAndRemoveOutput();
    }

    uint8_t header[4] = {};
    uint16_t got = 0;
    dosRead(inHandle, header, sizeof header, &got);
    if (got < sizeof header || uint16_t(header[0] | header[1] << 8) != indexMagic) {
        errPrintf("%s is not an indexed definition file\n", inName);
        failAndRemoveOutput();
    }
    uint16_t count = uint16_t(header[2] | header[3] << 8);
    outPrintf("%s contains %u definitions\n", inName, unsigned(count));

    // An index that runs past the end of the file leaves no text to copy:
    // the file is damaged, not an empty set of definitions.
    uint32_t textStart = 4 + indexRecordSize * count, fileLength = 0, position = 0;
    dosSeek(inHandle, 0, dosSeekEnd, &fileLength);
    if (fileLength < textStart) {
        errPrintf("The index of %s runs past the end of the file\n", inName);
        failAndRemoveOutput();
    }
    dosSeek(inHandle, int32_t(textStart), dosSeekStart, &position);
    for (;;) {
        uint16_t read = 0;
        if (dosRead(inHandle, buffer, copyBufferSize, &read) != 0) {
            errPrintf("Could not read %s\n", inName);
            failAndRemoveOutput();
        }
        if (read == 0) break;
        uint16_t written = 0;
        if (dosWrite(outHandle, buffer, read, &written) != 0 || written < read) {
            errPrintf("Out of disk space\n");
            failAndRemoveOutput();
        }
    }
    errPrintf("Index stripped from %s to %s\n", inName, outName);
    dosClose(inHandle);
    dosClose(outHandle);
    pcExit(0);
}
