// Building the PC from the KVPC_* set-up variables, and the steps that end
// every run: streams flushed, changed diskettes saved, terminal restored,
// screen written.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "drive.h"
#include "hardware.h"
#include "image.h"
#include "keyboard.h"
#include "machine.h"
#include "screen.h"
#include "services.h"
#include "terminal.h"

// The POSIX process environment, walked in pcStart to find the per-drive variables by prefix.
extern char** environ;

namespace pc {

namespace {

// One item of KVPC_DRIVES: letter upper case, adapter 0 for p and 1 for s, unit 0 to 3.
struct DriveSetting {
    char letter;
    uint8_t adapter, unit;
    DriveType type;
};

// Held for the whole run: drives lets pcEmptyDriveHint name a drive's letter, and an empty
// screenFile means no screen file is written.
struct Setup {
    MachineModel model = MachineModel::AT;
    std::vector<DriveSetting> drives;
    std::string screenFile;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Standard output is flushed first so the message follows any text the program already wrote; the
// status is 1.
[[noreturn]] void refuse(const std::string& variable, const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", variable.c_str(), why.c_str());
    std::exit(1);
}

std::string upper(std::string s) {
    // Each char goes through uint8_t because toupper on a negative char value is undefined.
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

struct DriveTypeName {
    const char* name;
    DriveType type;
};
// Compared against upper-cased text, so "8in" and "1.44m" also match.
constexpr DriveTypeName driveTypeNames[] = {
    {"360K", DriveType::k360},  {"1.2M", DriveType::k1200}, {"720K", DriveType::k720},
    {"1.44M", DriveType::k1440}, {"8IN", DriveType::k8inch},
};

MachineModel parseMachine(const char* value) {
    if (!value) return MachineModel::AT;
    std::string v = upper(value);
    if (v == "AT") return MachineModel::AT;
    if (v == "XT") return MachineModel::XT;
    refuse("KVPC_MACHINE", "unknown machine '" + std::string(value) + "' (AT or XT)");
}

// Unset gives the two-drive default, while a set but empty value yields no diskette drives at all.
// Items are split on white space.
std::vector<DriveSetting> parseDrives(const char* value) {
    std::string text = value ? value : "A:p0:1.2M B:p1:1.44M";
    std::vector<DriveSetting> drives;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(uint8_t(text[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !std::isspace(uint8_t(text[j]))) ++j;
        std::string item = text.substr(i, j - i);
        i = j;
        // c2 is looked for after c1; with no colon both are npos. For "A:p0:1.2M", c1 is 1 and c2
        // is 4, giving place "P0" and type "1.2M".
        size_t c1 = item.find(':'), c2 = item.find(':', c1 == std::string::npos ? c1 : c1 + 1);
        // c1 must be 1, so the letter is exactly one character; any colon past the second stays in
        // the type and is refused there, as "1.2M:X".
        if (c1 != 1 || c2 == std::string::npos || !std::isalpha(uint8_t(item[0])))
            refuse("KVPC_DRIVES", "'" + item + "' is not letter:place:type, as A:p0:1.2M");
        DriveSetting d;
        d.letter = char(std::toupper(uint8_t(item[0])));
        std::string place = upper(item.substr(2, c2 - 2)), type = upper(item.substr(c2 + 1));
        // The place must be exactly two characters, as "p0" or "S3".
        if (place.size() != 2 || (place[0] != 'P' && place[0] != 'S') || place[1] < '0' || place[1] > '3')
            refuse("KVPC_DRIVES", "unknown place '" + item.substr(2, c2 - 2) + "' in '" + item +
                                      "' (p0-p3 or s0-s3)");
        d.adapter = place[0] == 'S' ? 1 : 0;
        d.unit = uint8_t(place[1] - '0');
        bool known = false;
        for (const auto& t : driveTypeNames) {
            if (type == t.name) {
                d.type = t.type;
                known = true;
            }
        }
        if (!known)
            refuse("KVPC_DRIVES", "unknown drive type '" + item.substr(c2 + 1) + "' in '" + item +
                                      "' (360K, 1.2M, 720K, 1.44M or 8in)");
        // Each item is checked only against the ones before it, so the second of two clashing
        // items names the clash.
        for (const auto& other : drives) {
            if (other.letter == d.letter)
                refuse("KVPC_DRIVES", std::string("drive letter ") + d.letter + ": used twice");
            if (other.adapter == d.adapter && other.unit == d.unit)
                refuse("KVPC_DRIVES", "place " + item.substr(2, c2 - 2) + " used twice");
        }
        drives.push_back(d);
    }
    return drives;
}

// The letter a per-drive variable names (KVPC_DISK_A), or refusal.
int letterOf(const std::string& name, size_t prefix) {
    // Gives 0 to 25: KVPC_DISK_b gives 1, and KVPC_DISK_AB is refused.
    std::string suffix = name.substr(prefix);
    if (suffix.size() != 1 || !std::isalpha(uint8_t(suffix[0])))
        refuse(name, "'" + suffix + "' is not a drive letter");
    return std::toupper(uint8_t(suffix[0])) - 'A';
}

bool isFolder(const std::string& path) {
    struct stat st;
    // False when stat fails, as for a missing path.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void flushStep() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void saveStep() {
    if (!saveChangedDiskettes()) exitStepFailed();
}

void screenStep() {
    const std::string& file = setup().screenFile;
    // A screen file that cannot be written is only reported, unlike a failed save.
    if (!file.empty() && !writeScreenFile(file))
        std::fprintf(stderr, "KVPC_SCREEN: cannot write '%s'\n", file.c_str());
}

void runExitStepsAtExit() {
    // Reached through a plain exit, whose status is already given: a lost
    // image must still not pass for success.
    if (runExitSteps() && anExitStepFailed()) std::_Exit(1);
}

// Exit steps run latest first: flush, save, restore the terminal, screen.
void registerExitSteps(bool withTerminal) {
    // terminalAttach adds its own restore step after screenStep, which gives the order flush,
    // save, restore, screen; pcStartHost passes false and gets neither the screen step nor raw
    // mode.
    if (withTerminal) {
        addExitStep(screenStep);
        terminalAttach();
    }
    addExitStep(saveStep);
    addExitStep(flushStep);
    // The static flag keeps the atexit handler to one registration, however often either start
    // function runs.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(runExitStepsAtExit);
    }
}

}  // namespace

}  // namespace pc

using namespace pc;

// Order matters: drives must be installed before images go into them, KVPC_CURRENT needs the
// mapped drives, and the screen file is checked after images so isLoadedImage can see them.
void pcStart(int, char**) {
    Setup& s = setup();
    s.model = parseMachine(std::getenv("KVPC_MACHINE"));
    s.drives = parseDrives(std::getenv("KVPC_DRIVES"));

    // Pointers into environ, indexed by drive letter, with null meaning unset.
    std::array<const char*, dosDriveCount> images{}, folders{};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        const char* stored = *e + eq + 1;
        bool known = false;
        for (auto [prefix, values] : {std::pair{"KVPC_DISK_", &images}, std::pair{"KVPC_DOS_", &folders}}) {
            size_t length = std::strlen(prefix);
            if (name.compare(0, length, prefix) != 0) continue;
            int l = letterOf(name, length);
            // Names differing only in the letter's case clash: KVPC_DISK_a and KVPC_DISK_A both
            // fill slot 0.
            if ((*values)[l]) refuse(name, std::string("drive ") + char('A' + l) + ": given twice");
            (*values)[l] = stored;
            known = true;
        }
        for (const char* other : {"KVPC_MACHINE", "KVPC_DRIVES", "KVPC_CURRENT", "KVPC_SCREEN"})
            if (name == other) known = true;
        // A misspelt name would otherwise leave its drive or folder silently
        // unset.
        if (!known && name.compare(0, 5, "KVPC_") == 0)
            std::fprintf(stderr, "%s: not a set-up variable of this PC; ignored\n", name.c_str());
    }

    powerOn(s.model);
    resetDosDrives();
    resetDosMemory();
    screenReset();
    for (const auto& d : s.drives) {
        installDrive(d.adapter, d.unit, d.type);
        mapDosDiskette(d.letter - 'A', d.adapter, d.unit);
    }

    for (int l = 0; l < dosDriveCount; ++l) {
        std::string letter(1, char('A' + l));
        if (folders[l]) {
            std::string variable = "KVPC_DOS_" + letter;
            if (!*folders[l]) refuse(variable, "no folder given");
            // realpath with a null buffer returns a malloc'd absolute path, freed once
            // mapDosFolder has it.
            char* real = isFolder(folders[l]) ? realpath(folders[l], nullptr) : nullptr;
            if (!real) refuse(variable, "'" + std::string(folders[l]) + "' is not a folder");
            mapDosFolder(l, real);  // absolute, so that it compares with the host's paths
            std::free(real);
        }
    }
    for (int l = 0; l < dosDriveCount; ++l) {
        if (!images[l]) continue;
        std::string variable = "KVPC_DISK_" + std::string(1, char('A' + l));
        const DriveSetting* drive = nullptr;
        // Letters in s.drives were refused if repeated, so at most one drive matches.
        for (const auto& d : s.drives)
            if (d.letter == 'A' + l) drive = &d;
        if (!drive)
            refuse(variable, std::string(1, char('A' + l)) + ": is not a diskette drive of KVPC_DRIVES");
        std::string path = images[l];
        ImageOptions options;
        std::string error;
        if (!takeImageOptions(path, options, &error)) refuse(variable, error);
        if (path.empty()) refuse(variable, "no image file given");
        // Refused before any file is created or opened.
        if (options.readOnly && options.blank) refuse(variable, "a new image cannot be read-only (,ro with ,new)");
        const bool inserted = options.blank ? insertBlankDiskette(drive->adapter, drive->unit, path, options, &error)
                                            : insertImage(drive->adapter, drive->unit, path, options, &error);
        // The fallback message is used when the insert gave no reason.
        if (!inserted) refuse(variable, error.empty() ? "cannot load '" + path + "'" : error);
    }

    if (const char* current = std::getenv("KVPC_CURRENT")) {
        std::string c = upper(current);
        // "c:" becomes "C", so a trailing colon is optional.
        if (c.size() == 2 && c[1] == ':') c.resize(1);
        if (c.size() != 1 || c[0] < 'A' || c[0] > 'Z')
            refuse("KVPC_CURRENT", "'" + std::string(current) + "' is not a drive letter");
        if (!setCurrentDosDrive(c[0] - 'A'))
            refuse("KVPC_CURRENT", "there is no drive " + c + ": (set KVPC_DOS_" + c + " or KVPC_DRIVES)");
    }

    if (const char* screen = std::getenv("KVPC_SCREEN")) {
        std::string file = screen;
        if (file.empty()) refuse("KVPC_SCREEN", "no file named");
        size_t slash = file.rfind('/');
        // The folder the file goes in: "out.txt" gives ".", "/x" gives "/", and "a/b/s.txt" gives
        // "a/b".
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
        if (!isFolder(folder)) refuse("KVPC_SCREEN", "folder of '" + file + "' does not exist");
        // Refused now rather than lost at exit without a word.
        struct stat st;
        // An existing file must be a writable regular file and not a loaded diskette image, which
        // writing the screen would overwrite at exit.
        if (stat(file.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) refuse("KVPC_SCREEN", "'" + file + "' is a folder");
            if (!S_ISREG(st.st_mode)) refuse("KVPC_SCREEN", "'" + file + "' is not a regular file");
            if (isLoadedImage(file)) refuse("KVPC_SCREEN", "'" + file + "' is the image of a diskette in a drive");
            if (access(file.c_str(), W_OK) != 0) refuse("KVPC_SCREEN", "'" + file + "' cannot be written");
        } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
            refuse("KVPC_SCREEN", "folder of '" + file + "' cannot take a new file");
        }
        s.screenFile = file;
    }

    // Done last, so any refusal above exits before the terminal is put in raw mode.
    installBiosServices();
    registerExitSteps(true);
}

bool pcEmptyDriveHint(uint8_t adapter, uint8_t unit, char* text, size_t size) {
    // The place text is as KVPC_DRIVES writes it, p or s then the unit, with unit & 3 keeping it
    // one digit.
    const char place[3] = {adapter ? 's' : 'p', char('0' + (unit & 3)), 0};
    if (!driveInstalled(adapter, unit)) {
        std::snprintf(text, size, "Hint: this PC has no diskette drive at %s; KVPC_DRIVES gives it one, as L:%s:TYPE",
                      place, place);
        return true;
    }
    // A drive holding a diskette needs no hint.
    if (drive(adapter, unit).diskette) return false;
    for (const DriveSetting& d : setup().drives) {
        if (d.adapter != adapter || d.unit != unit) continue;
        std::snprintf(text, size, "Hint: drive %c: holds no diskette; KVPC_DISK_%c=IMAGE puts an image in it",
                      d.letter, d.letter);
        return true;
    }
    return false;  // a drive set up by other means than the variables
}

// Setup is reset to its defaults, so the model is AT, no screen file is written, and
// pcEmptyDriveHint names no letter for these drives.
bool pcStartHost(const PcHostDrive* drives, int count, char* error, size_t errorSize) {
    Setup& s = setup();
    s = Setup{};
    powerOn(s.model);
    resetDosDrives();
    resetDosMemory();
    screenReset();
    installBiosServices();
    registerExitSteps(false);
    for (int i = 0; i < count; ++i) {
        const PcHostDrive& d = drives[i];
        // driveType must lie from pcDrive360K to pcDrive8Inch, and DriveType is taken as its
        // offset from pcDrive360K.
        if (d.driveType < pcDrive360K || d.driveType > pcDrive8Inch || d.adapter > 1 || d.unit > 3 ||
            !std::isalpha(uint8_t(d.letter))) {
            std::snprintf(error, errorSize, "drive %c: is not a diskette drive this PC can have", d.letter);
            return false;
        }
        installDrive(d.adapter, d.unit, DriveType(d.driveType - pcDrive360K));
        mapDosDiskette(std::toupper(uint8_t(d.letter)) - 'A', d.adapter, d.unit);
        std::string why;
        // A drive with no image is left empty and counts as success.
        const bool inserted = !d.image || (d.blank ? insertBlankDiskette(d.adapter, d.unit, d.image, {}, &why)
                                                    : insertDiskette(d.adapter, d.unit, d.image, d.readOnly, &why));
        if (!inserted) {
            std::snprintf(error, errorSize, "%s",
                          why.empty() ? (std::string(d.image) + ": cannot load").c_str() : why.c_str());
            // Nothing of a half-built set of drives may be saved at exit.
            for (int j = 0; j < i; ++j) ejectDiskette(drives[j].adapter, drives[j].unit);
            return false;
        }
    }
    return true;
}
