// korval: one command for the host, running the suite's logic on the
// software PC set up for the job. Unlike the DOS programs it is a host
// program: it reads its own files (the image's tracks, the definitions, the
// files it writes) straight from the host.
#include <cstdio>

#include "korval.h"
#include "pc.h"

namespace korval {
int commandFormats(const Options& options);
int commandLs(const Options& options);
int commandGet(const Options& options);
int commandRm(const Options& options);
int commandInfo(const Options& options);
int commandPut(const Options& options);
int commandId(const Options& options);
int commandInit(const Options& options);
}  // namespace korval

namespace korval {

int runCommand(const Options& options) {
    struct Entry {
        const char* name;
        int (*run)(const Options&);
    };
    static constexpr Entry table[] = {
        {"formats", commandFormats}, {"ls", commandLs}, {"get", commandGet},
        {"rm", commandRm},           {"info", commandInfo},  {"put", commandPut},
        {"id", commandId},           {"init", commandInit},
    };
    for (const Entry& e : table)
        if (options.command == e.name) return e.run(options);
    std::fprintf(stderr, "korval: '%s' is not available in this build\n", options.command.c_str());
    return statusFailed;
}

}  // namespace korval

int main(int argc, char** argv) {
    using namespace korval;
    Options options;
    std::string error;
    if (!parseCommandLine(argc, argv, &options, &error)) {
        std::fprintf(stderr, "korval: %s\nTry 'korval --help'.\n", error.c_str());
        return statusUsage;
    }
    if (options.help) {
        std::fputs(helpText(options.command).c_str(), stdout);
        return statusDone;
    }
    const int status = runCommand(options);
    std::fflush(stdout);
    pcExit(status);
}
