#include "child_roles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diskette/diskette.h"
#include "format_fixture.h"
#include "pc.h"

namespace {

// "table": the drive table as the program reads it from its own data.
int showTable() {
    const DriveTable& table = installedDriveTable();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&table);
    std::printf("%s ", programUnconfigured() ? "unconfigured" : "configured");
    for (size_t i = 0; i < sizeof table; ++i) std::printf("%02X", bytes[i]);
    std::printf("\n");
    return 0;
}

// "blocks": a small CP/M tool on drive A: with a 9 x 512 two-sided format of
// 1 KB blocks (KV_COMPLEMENT=1 inverts it), configured from KV_TABLE (66 hex
// digits), doing KV_OPS: "rN" reads block N and prints a digest of it, "wN"
// fills blockBuffer with the byte N and writes it to block N.
[[noreturn]] void runBlocks(int argc, char** argv) {
    pcStart(argc, argv);
    const char* table = std::getenv("KV_TABLE");
    for (int i = 0; table && i < driveTableSize && table[2 * i] && table[2 * i + 1]; ++i) {
        const char two[3] = {table[2 * i], table[2 * i + 1], 0};
        installObject[installMarkerLength + i] = uint8_t(std::strtoul(two, nullptr, 16));
    }
    static TestFormat format(9, 2, 80, 512, 3);
    const char* complement = std::getenv("KV_COMPLEMENT");
    format.format.complement = complement && complement[0] == '1';
    format.use();
    currentDrive = 'A';
    blockBuffer = allocDmaBuffer(1024);

    outPrintf("session %u\n", startSession(currentDrive, 1, rateLow, 0));
    const char* ops = std::getenv("KV_OPS");
    for (const char* p = ops ? ops : ""; *p;) {
        const char op = *p++;
        const unsigned block = unsigned(std::strtoul(p, const_cast<char**>(&p), 10));
        if (op == 'r') {
            readBlock(uint16_t(block));
            unsigned sum = 0;
            for (int i = 0; i < 1024; ++i) sum = (sum * 31 + blockBuffer[i]) & 0xFFFF;
            outPrintf("block %u: %02X %02X %04X\n", block, blockBuffer[0], blockBuffer[1023], sum);
        } else if (op == 'w') {
            for (int i = 0; i < 1024; ++i) blockBuffer[i] = uint8_t(block);
            writeBlock(uint16_t(block));
            outPrintf("wrote %u\n", block);
        }
        while (*p == ' ') ++p;
    }
    endSession(currentDrive, 0);
    outPrintf("done\n");
    pcExit(0);
}

int playRole() {
    const char* role = std::getenv(childRoleVariable);
    if (!role) return 0;
    int status = 2;
    if (std::strcmp(role, "table") == 0) status = showTable();
    else if (std::strcmp(role, "blocks") == 0) runBlocks(0, nullptr);
    else std::fprintf(stderr, "no role %s\n", role);
    std::fflush(stdout);
    std::exit(status);
}

const int roleDone = playRole();

}  // namespace
