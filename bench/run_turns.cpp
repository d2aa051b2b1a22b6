// Times two commands that take turns, as hyperfine does without a shell:
// from fork to the end of the wait, so that a shell's own start-up cost is
// in neither figure. Prints the median of each and their ratio.
//   run_turns ROUNDS JOB [--before SHELL-COMMAND] [NAME=VALUE...] PROGRAM ARGS...
//                    -- [--before SHELL-COMMAND] [NAME=VALUE...] PROGRAM ARGS...
// The first command is ours, the second the peer's. A --before command runs
// through /bin/sh before each run of its side, off the clock. The programs'
// output goes to /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Side {
    std::string before;
    std::vector<std::string> settings;  // NAME=VALUE
    std::vector<std::string> command;
    std::vector<double> milliseconds;
};

bool runShell(const std::string& text) {
    if (text.empty()) return true;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One timed run; false when it could not start or ended abnormally.
bool runTimed(Side& side) {
    std::vector<char*> argv;
    for (std::string& a : side.command) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string& s : side.settings) putenv(const_cast<char*>(s.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    const auto end = std::chrono::steady_clock::now();
    side.milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: run_turns ROUNDS JOB [--before CMD] [NAME=VALUE...] PROGRAM ARGS... -- ...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string job = argv[2];
    Side sides[2];
    int which = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        Side& s = sides[which];
        if (a == "--" && which == 0) {
            which = 1;
        } else if (s.command.empty() && a == "--before" && i + 1 < argc) {
            s.before = argv[++i];
        } else if (s.command.empty() && a.find('=') != std::string::npos && a[0] != '/' && a[0] != '.') {
            s.settings.push_back(a);
        } else {
            s.command.push_back(a);
        }
    }
    if (rounds < 1 || sides[0].command.empty() || sides[1].command.empty()) {
        std::fprintf(stderr, "run_turns: two commands and a number of rounds are needed\n");
        return 2;
    }
    for (int r = 0; r < rounds; ++r)
        for (Side& s : sides)
            if (!runShell(s.before) || !runTimed(s)) {
                std::fprintf(stderr, "run_turns: %s failed\n", s.command[0].c_str());
                return 1;
            }
    const double ours = median(sides[0].milliseconds), peer = median(sides[1].milliseconds);
    std::printf("%-44s %8.1f ms  peer %8.1f ms  ratio %.2f\n", job.c_str(), ours, peer, ours / peer);
    return 0;
}
