#include "child_roles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diskette/diskette.h"

std::string installMarkerText() {
    static volatile char dollar = '$';
    std::string text = "KORV";
    text += dollar;
    text += "INSTALL";
    return text;
}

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

int playRole() {
    const char* role = std::getenv(childRoleVariable);
    if (!role) return 0;
    int status = 2;
    if (std::strcmp(role, "table") == 0) status = showTable();
    else std::fprintf(stderr, "no role %s\n", role);
    std::fflush(stdout);
    std::exit(status);
}

const int roleDone = playRole();

}  // namespace
