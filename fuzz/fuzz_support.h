// What every fuzz target shares: the software PC started once, with no
// terminal and no diskette of the user's, and the program's end turned into
// an exception that takes the target back to its next input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pc.h"

namespace kvfuzz {

struct ProgramEnded {
    int status;
};

[[noreturn]] inline void throwProgramEnded(int status) { throw ProgramEnded{status}; }

// A folder of this process for the files a target writes: DOS's current
// drive W:. The host's current directory stays, so relative corpus paths hold.
// Held in a plain array, which outlives the exit handler that removes it.
inline const char* workFolder() {
    static char folder[64] = "";
    if (folder[0] == '\0') {
        std::snprintf(folder, sizeof folder, "%s/kvfuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (!mkdtemp(folder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder;
}

// drives: the KVPC_DRIVES value.
inline void startPc(const char* drives) {
    // Keys come from an empty input, so a question ends the run at once.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    for (const char* name : {"KVPC_MACHINE", "KVPC_SCREEN", "KVFORM", "PATH"}) unsetenv(name);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        unsetenv((std::string("KVPC_DISK_") + letter).c_str());
        unsetenv((std::string("KVPC_DOS_") + letter).c_str());
    }
    setenv("KVPC_DRIVES", drives, 1);
    setenv("KVPC_DOS_W", workFolder(), 1);
    setenv("KVPC_CURRENT", "W", 1);
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    pcStart(1, argv);
    setExitHandler(throwProgramEnded);
}

}  // namespace kvfuzz
