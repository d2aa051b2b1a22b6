// Runs a piece of a test in a child process, the way a user runs a program:
// with its own environment, scripted standard input, and its standard
// output, standard error and exit status captured.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup_variables.h"

struct ChildResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out, err;
};

inline std::string slurp(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    return text;
}

// body runs in the child; returning from it exits with status 0.
inline ChildResult runChild(const std::string& input,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const std::function<void()>& body) {
    char outName[] = "/tmp/kvsvc-outXXXXXX", errName[] = "/tmp/kvsvc-errXXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    int in[2];
    if (pipe(in) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        close(in[0]);
        close(in[1]);
        kvtest::dropSetupVariables();
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        body();
        std::exit(0);
    }
    close(in[0]);
    // Small inputs fit the pipe at once; the child reads them as it goes.
    ssize_t written = input.empty() ? 0 : write(in[1], input.data(), input.size());
    (void)written;
    close(in[1]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ChildResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    r.out = slurp(outFd);
    r.err = slurp(errFd);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    return r;
}
