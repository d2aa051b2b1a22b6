// Selects the format named by the first argument from KVFORMS.DEF in the
// current directory and prints how long parsing and selecting took.
#include <chrono>

#include "formats/formats.h"
#include "pc.h"

int main(int argc, char** argv) {
    pcStart(argc, argv);
    if (argc < 2) {
        errPrintf("usage: formats_select_driver /NAME\n");
        pcExit(1);
    }
    auto start = std::chrono::steady_clock::now();
    DiskFormat* format = selectFormat(FormatRequest::typeText, argv[1]);
    auto end = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    outPrintf("%s %.3f\n", format->name, ms);
    pcExit(0);
}
