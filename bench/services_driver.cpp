// Drives the PC's DOS services the way the programs do, for bench/services.sh:
//   copy IN OUT      copies a file with 16 KB reads and writes
//   lines COUNT      prints COUNT listing lines on standard output
//   find PATTERN N   runs find first/next over PATTERN N times
#include <cstdlib>
#include <cstring>

#include "pc.h"

namespace {

int copy(const char* from, const char* to) {
    static char buffer[16384];
    uint16_t in, out, done, written;
    if (dosOpen(from, dosOpenRead, &in) || dosCreate(to, 0, &out)) return 1;
    while (dosRead(in, buffer, sizeof buffer, &done) == 0 && done > 0)
        if (dosWrite(out, buffer, done, &written) || written != done) return 1;
    dosClose(in);
    dosClose(out);
    return 0;
}

int lines(long count) {
    for (long i = 0; i < count; ++i) outPrintf("A0:FILE%04ld.TXT   %6ldK\n", i % 10000, i % 997);
    return 0;
}

int find(const char* pattern, long rounds) {
    DosFindData area;
    dosSetTransferArea(&area);
    long found = 0;
    for (long r = 0; r < rounds; ++r)
        if (dosFindFirst(pattern, 0) == 0)
            do ++found;
            while (dosFindNext() == 0);
    outPrintf("%ld\n", found);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    if (argc == 4 && !std::strcmp(argv[1], "copy")) pcExit(copy(argv[2], argv[3]));
    if (argc == 3 && !std::strcmp(argv[1], "lines")) pcExit(lines(std::atol(argv[2])));
    if (argc == 4 && !std::strcmp(argv[1], "find")) pcExit(find(argv[2], std::atol(argv[3])));
    errPrintf("usage: services_driver copy IN OUT | lines COUNT | find PATTERN ROUNDS\n");
    pcExit(1);
}
