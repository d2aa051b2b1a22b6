// Runs something in a child process of the test, the way a user runs a
// program: its own working folder, environment and standard input, its
// standard output, standard error and end captured. One convention for the
// end: the exit status, or the signal that ended the run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup_variables.h"

namespace kvtest {

// A pseudo-terminal on which the test plays the user.
struct PseudoTerminal {
    int master = -1, slave = -1;
    std::string slaveName;

    PseudoTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slaveName = ptsname(master);
        slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    bool ready() const { return slave >= 0; }
};

struct ProgramRun {
    int status = -1;  // exit status; -1 when a signal ended the run
    int signal = 0;   // the signal that ended it, 0 if none did
    std::string out;  // on a terminal: all the run wrote to it
    std::string err;
};

struct ProgramOptions {
    std::string workingFolder;               // empty: the test's own
    std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
    std::vector<std::string> unset;          // removed from it
    bool withoutSetupVariables = false;      // drop the test's own KVPC_* first
    std::string input;                       // standard input, then end of input
    const PseudoTerminal* inputTerminal = nullptr;  // instead: standard input from this terminal
    // Instead: a session of its own on this terminal for all three streams;
    // out gets what the run writes to it.
    const PseudoTerminal* session = nullptr;
    // Called once the child runs, as output comes and after each 10 ms of
    // quiet while it runs; it may type on a terminal or signal the child.
    std::function<void(pid_t child, const ProgramRun& soFar)> watch;
};

// The end of a run as waitpid reports it, in the one convention above.
inline void noteEnd(ProgramRun& run, int wstatus) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

// inChild runs in the child with the streams and environment in place; if
// it returns, the child exits with status 0.
inline ProgramRun runChild(const ProgramOptions& options, const std::function<void()>& inChild) {
    const bool onTerminal = options.session != nullptr;
    const int master = onTerminal ? options.session->master : -1;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (onTerminal) {
            setsid();
            int tty = open(options.session->slaveName.c_str(), O_RDWR);
            for (int stream : {0, 1, 2}) dup2(tty, stream);
            close(tty);
        } else {
            dup2(options.inputTerminal ? options.inputTerminal->slave : inPipe[0], 0);
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
        }
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        for (const PseudoTerminal* t : {options.inputTerminal, options.session})
            if (t) close(t->slave), close(t->master);
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(127);
        if (options.withoutSetupVariables) dropSetupVariables();
        for (const auto& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        inChild();
        std::exit(0);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    signal(SIGPIPE, SIG_IGN);

    ProgramRun run;
    size_t written = 0;
    int inFd = inPipe[1];
    if (options.input.empty() || onTerminal || options.inputTerminal) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = onTerminal ? master : outPipe[0], errFd = errPipe[0];
    if (onTerminal) close(outPipe[0]);
    if (options.watch) options.watch(pid, run);
    // Output is read until both streams end, or, on a terminal the test
    // still holds open, until the child has ended.
    int wstatus = 0;
    bool ended = false;
    for (;;) {
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (outFd < 0 && errFd < 0) break;
        int ready = poll(fds, 3, 10);
        if (ready < 0) break;
        char buffer[65536];
        bool got = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (fd != master) close(fd);
                fd = -1;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, size_t(n));
                got = true;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += size_t(n);
            if (n < 0 || written == options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (ready == 0 && onTerminal && waitpid(pid, &wstatus, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (options.watch && (got || ready == 0)) options.watch(pid, run);
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0 && fd != master) close(fd);
    if (!ended) waitpid(pid, &wstatus, 0);
    noteEnd(run, wstatus);
    return run;
}

// Path of a program in the built suite folder, e.g. suitePath("KVSUM").
inline std::string suitePath(const std::string& name) {
    return std::string(KV_SUITE_DIR) + "/" + name + ".EXE";
}

// A program by its path, or by its name looked up on PATH.
inline ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                             const ProgramOptions& options = {}) {
    return runChild(options, [&] {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(path.c_str(), argv.data());
        _exit(127);
    });
}

}  // namespace kvtest
