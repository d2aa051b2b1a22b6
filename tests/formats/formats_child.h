// Runs a piece of a CP/M tool in a child process of the test, the way the
// tool would run it: the PC started from set-up variables, a working folder,
// scripted standard input; captures both streams, the exit status and the
// screen the PC leaves behind.
#pragma once

#include <functional>
#include <string>

#include "child_run.h"

namespace kvtest {

// A fresh empty folder of this area's tests.
inline std::string freshFolder(const std::string& name) { return scratchFolder("formats-" + name); }

// body runs after pcStart; if it returns, the child ends with pcExit(0).
inline ChildRun runInChild(ChildSetup setup, const std::function<void()>& body) {
    setup.area = "formats";
    return runInChild(setup, [&](const std::string&) { body(); });
}

}  // namespace kvtest
