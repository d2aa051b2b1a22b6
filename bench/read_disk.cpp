// Reads every sector of a 1.44 MB diskette image through the controller's
// ports, DMA channel 2 and IRQ 6, one READ DATA per track, waiting for the
// interrupt by watching the BIOS tick count as the driver does. Prints the
// host time and what was read.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "hardware.h"
#include "imd_fixture.h"
#include "machine.h"
#include "pc.h"

namespace {

constexpr uint16_t base = 0x3F0;
constexpr uint32_t buffer = 0x20000;
volatile uint8_t irqFlag = 0;

void irqHandler(Registers&) {
    irqFlag = 0xFF;
    portOut(0x21, uint8_t(portIn(0x21) | 0x40));
    portOut(0x20, 0x66);
}

bool waitMsr(uint8_t mask, uint8_t value) {
    for (int i = 0; i < 100000; ++i)
        if ((portIn(base + 4) & mask) == value) return true;
    return false;
}

bool send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (!waitMsr(0xC0, 0x80)) return false;
        portOut(base + 5, b);
    }
    return true;
}

int result(uint8_t* out) {
    int n = 0;
    while (n < 7 && waitMsr(0xC0, 0xC0)) {
        out[n++] = portIn(base + 5);
        if (!(portIn(base + 4) & 0x10)) break;
    }
    return n;
}

// Unmask IRQ 6 and watch the tick count for at most 45 ticks.
bool waitIrq() {
    interruptsOff();
    portOut(0x21, uint8_t(portIn(0x21) & ~0x40));
    interruptsOn();
    uint16_t start = peekWord(0x40, 0x6C);
    while (!irqFlag)
        if (uint16_t(peekWord(0x40, 0x6C) - start) >= 45) return false;
    irqFlag = 0;
    return true;
}

void makeImage(const std::string& path) {
    auto spec = imdfix::uniformImage(imdfix::mfm500, 80, 2, 2, 18);
    imdfix::writeImd(path, spec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_disk IMAGE.IMD (made when missing)\n");
        return 2;
    }
    std::string path = argv[1];
    struct stat st;
    if (stat(path.c_str(), &st) != 0) makeImage(path);

    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, pc::DriveType::k1440);
    std::string error;
    if (!pc::insertDiskette(0, 0, path, true, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    setVector(0x0E, handlerVector(irqHandler));
    uint8_t st0[7];
    portOut(base + 2, 0x18);
    portOut(base + 2, 0x1C);
    portOut(base + 0x402, 0x0F);
    if (!waitIrq() || !send({0x08}) || result(st0) != 2 || st0[0] != 0xC0 || !send({0x03, 0xDF, 0x02})) {
        std::fprintf(stderr, "controller reset failed\n");
        return 1;
    }
    unsigned long bytes = 0, checksum = 0;
    for (uint8_t c = 0; c < 80; ++c) {
        if (!send({0x0F, 0x00, c}) || !waitIrq() || !send({0x08}) || result(st0) != 2) {
            std::fprintf(stderr, "seek to %d failed\n", c);
            return 1;
        }
        for (uint8_t h = 0; h < 2; ++h) {
            portOut(0x0C, 0);
            portOut(0x0B, 0x46);
            portOut(0x04, uint8_t(buffer));
            portOut(0x04, uint8_t(buffer >> 8));
            portOut(0x81, uint8_t(buffer >> 16));
            portOut(0x05, uint8_t(18 * 512 - 1));
            portOut(0x05, uint8_t((18 * 512 - 1) >> 8));
            portOut(0x0A, 0x02);
            uint8_t r[7];
            if (!send({0x46, uint8_t(h << 2), c, h, 1, 2, 18, 0x1B, 0xFF}) || !waitIrq() || result(r) != 7 ||
                (r[0] & 0xC0) != 0) {
                std::fprintf(stderr, "read of cylinder %d head %d failed\n", c, h);
                return 1;
            }
            const uint8_t* data = farPointer(0x2000, 0);
            for (unsigned i = 0; i < 18 * 512; ++i) checksum = checksum * 31 + data[i];
            bytes += 18 * 512;
        }
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("read %lu bytes (checksum %08lx): %.3f s host time (%.3f s CPU), %.1f s virtual time\n", bytes,
                checksum & 0xFFFFFFFF, host, cpu, double(pc::now()) / 1e9);
    // CPU time: the machine is shared, and the wall clock shows the others' load.
    std::printf("model_seconds_per_mb %.6f\n", cpu / (double(bytes) / 1048576.0));
    return 0;
}
