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
#include "pc_hardware.h"

namespace {

using namespace hw::fdc;
namespace pic = hw::pic;
namespace dma = hw::dma;
namespace bda = hw::bda;

// The controller lives at the primary adapter's ports, and every port address below is this base
// plus a register offset.
constexpr uint16_t base = primaryBase;
// DMA target for one track: 18 sectors of 512 bytes fill 0x20000 to 0x223FF, all inside one 64 KB
// DMA page (page byte 0x02), so no transfer crosses a page.
constexpr uint32_t buffer = 0x20000;
// Set by irqHandler and cleared by waitIrq; volatile because the handler changes it while
// waitIrq's loop reads it.
volatile uint8_t irqFlag = 0;

// Masks IRQ 6 again before the end-of-interrupt, so the line is open only while waitIrq waits for
// it.
void irqHandler(Registers&) {
    irqFlag = 0xFF;
    portOut(pic::mask, uint8_t(portIn(pic::mask) | pic::diskIrqBit));
    portOut(pic::command, pic::diskEoi);
}

// Polls the main status register until the masked bits equal value; false after 100000 reads
// without a match.
bool waitMsr(uint8_t mask, uint8_t value) {
    for (int i = 0; i < 100000; ++i)
        if ((portIn(base + msr) & mask) == value) return true;
    return false;
}

bool send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        // Each command byte waits for RQM set and DIO clear, the controller ready to take a byte
        // from the host.
        if (!waitMsr(msrRqm | msrDio, msrRqm)) return false;
        portOut(base + data, b);
    }
    return true;
}

// Reads result bytes while RQM and DIO are both set, stopping when BUSY drops or the buffer is
// full; callers compare the count with the length the command must return.
int result(uint8_t* out) {
    int n = 0;
    while (n < transferResultBytes && waitMsr(msrRqm | msrDio, msrRqm | msrDio)) {
        out[n++] = portIn(base + data);
        if (!(portIn(base + msr) & msrBusy)) break;
    }
    return n;
}

// Unmask IRQ 6 and watch the tick count for at most 45 ticks.
bool waitIrq() {
    // Interrupts are off around the mask register's read-modify-write so the handler's own write
    // to it cannot fall in between.
    interruptsOff();
    portOut(pic::mask, uint8_t(portIn(pic::mask) & ~pic::diskIrqBit));
    interruptsOn();
    uint16_t start = peekWord(0, bda::tickCount);
    while (!irqFlag)
        if (uint16_t(peekWord(0, bda::tickCount) - start) >= 45) return false;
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
    // The handler must be in place before the reset below, which raises IRQ 6.
    setVector(hw::vec::disk, handlerVector(irqHandler));
    uint8_t st0[transferResultBytes];
    // Holding the reset bit low and then raising it resets the controller; the reset's interrupt
    // is answered by SENSE INTERRUPT, whose ST0 must report the ready change, before SPECIFY sets
    // the timings.
    portOut(base + dor, dorMotor(0) | dorGate);
    portOut(base + dor, dorMotor(0) | dorGate | dorNotReset);
    // 500 kbit/s, the rate the mfm500 image is made with.
    portOut(base + auxRate, auxDriver500);
    if (!waitIrq() || !send({cmdSenseInterrupt}) || result(st0) != senseInterruptResultBytes ||
        st0[0] != st0ReadyChange || !send({cmdSpecify, specifyFirst(0xD, 0xF), specifySecond(1, false)})) {
        std::fprintf(stderr, "controller reset failed\n");
        return 1;
    }
    unsigned long bytes = 0, checksum = 0;
    for (uint8_t c = 0; c < 80; ++c) {
        if (!send({cmdSeek, headUnit(0, 0), c}) || !waitIrq() || !send({cmdSenseInterrupt}) ||
            result(st0) != senseInterruptResultBytes) {
            std::fprintf(stderr, "seek to %d failed\n", c);
            return 1;
        }
        for (uint8_t h = 0; h < 2; ++h) {
            // Clearing the flip-flop makes the two address and count writes go low byte first.
            portOut(dma::clearFlipFlop, 0);
            portOut(dma::mode, dma::modeByte(dma::transferToMemory));
            portOut(dma::channel2Address, uint8_t(buffer));
            portOut(dma::channel2Address, uint8_t(buffer >> 8));
            portOut(dma::channel2Page, uint8_t(buffer >> 16));
            // The count register takes length minus one: 9216 - 1 = 9215 (0x23FF).
            portOut(dma::channel2Count, uint8_t(18 * 512 - 1));
            portOut(dma::channel2Count, uint8_t((18 * 512 - 1) >> 8));
            portOut(dma::singleMask, dma::channel2);
            uint8_t r[transferResultBytes];
            // One READ DATA per track: MFM, sectors 1 to 18 of size code 2 (512 bytes), gap length
            // 0x1B; ST0's interrupt code must be normal termination.
            if (!send({cmdReadData | flagMF, headUnit(h, 0), c, h, 1, 2, 18, 0x1B, dtlFor(2)}) || !waitIrq() ||
                result(r) != transferResultBytes || (r[0] & st0InterruptCode) != st0Normal) {
                std::fprintf(stderr, "read of cylinder %d head %d failed\n", c, h);
                return 1;
            }
            // Segment 0x2000, offset 0 is linear address 0x20000, the DMA buffer.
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
