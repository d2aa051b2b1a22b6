// Reads every allocation block of a 1.44 MB diskette image through
// readBlock: the diskette layer's driver, its sessions and its block
// splitting on the software PC. Prints the host time per megabyte.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>

#include "diskette/diskette.h"
#include "hardware.h"
#include "imd_fixture.h"
#include "machine.h"
#include "pc.h"
#include "services.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_blocks IMAGE.IMD (made when missing)\n");
        return 2;
    }
    const std::string path = argv[1];
    struct stat st;
    if (stat(path.c_str(), &st) != 0) imdfix::writeImd(path, imdfix::uniformImage(imdfix::mfm500, 80, 2, 2, 18));

    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    pc::powerOn(pc::MachineModel::AT);
    pc::installBiosServices();
    pc::installDrive(0, 0, pc::DriveType::k1440);
    std::string error;
    if (!pc::insertDiskette(0, 0, path, true, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A configured program: A: is a 1.44M drive, unit 0 of the primary adapter.
    DriveTable table;
    std::memset(&table, emptySlot, sizeof table);
    table.machineClass = 1;
    table.drives[0] = {'A', 0, 0, DriveCode::k1440};
    setInstalledDriveTable(table);

    // 18 x 512 on two sides, sides alternating, 2 KB blocks from sector 0.
    static uint8_t list[18];
    for (int i = 0; i < 18; ++i) list[i] = uint8_t(i + 1);
    static DiskParams params{};
    params.BSH = 4;
    params.BLM = 15;
    static DiskFormat format{};
    std::strcpy(format.name, "HD");
    format.density = densityMFM;
    format.dataRate = rateHigh;
    format.order = orderSides;
    format.sectorSize = 512;
    format.cylinders = 80;
    format.sides = 2;
    format.sectorsPerTrack = 18;
    format.side2Head = 1;
    format.side1Sectors = format.side2Sectors = list;
    format.params = &params;
    currentFormat = &format;
    currentDrive = 'A';
    blockBuffer = allocDmaBuffer(2048);

    startSession('A', 1, rateHigh, 0);
    unsigned long bytes = 0, checksum = 0;
    for (uint16_t block = 0; block < 80 * 2 * 18 / 4; ++block) {
        readBlock(block);
        for (int i = 0; i < 2048; ++i) checksum = checksum * 31 + blockBuffer[i];
        bytes += 2048;
    }
    endSession('A', 0);
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("read %lu bytes (checksum %08lx) through readBlock in %.3f s host time (%.3f s CPU), %.1f s virtual time\n",
                bytes, checksum & 0xFFFFFFFF, host, cpu, double(pc::now()) / 1e9);
    // CPU time, as for the model: the machine is shared.
    std::printf("blocks_seconds_per_mb %.6f\n", cpu / (double(bytes) / 1048576.0));
    return 0;
}
