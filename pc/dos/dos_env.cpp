// The environment as DOS shows it to a program.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "dos.h"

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
