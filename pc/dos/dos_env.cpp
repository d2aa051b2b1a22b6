// The environment as DOS shows it to a program.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "dos.h"

const char* dosProgramFolder() {
    static std::string shown;
    static bool known = false;
    if (!known) {
        known = true;
        char own[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", own, sizeof own - 1);
        if (length > 0) {
            std::string folder(own, size_t(length));
            folder.resize(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
            // A name with ':' would read as two elements of a path list.
            if (folder.find(':') == std::string::npos) shown = pc::dosPathList(folder);
        }
        if (shown.size() < 2 || shown[1] != ':') shown.clear();
    }
    return shown.empty() ? nullptr : shown.c_str();
}

const char* dosGetEnv(const char* name) {
    pc::advanceClock(pc::costServiceCall);
    const char* value = std::getenv(name);
    if (!value || std::strcmp(name, "PATH") != 0) return value;
    // Kept for the rest of the run, as DOS's environment block would be.
    static std::map<std::string, std::string> shown;
    auto& text = shown[value];
    if (text.empty()) text = pc::dosPathList(value);
    return text.c_str();
}
