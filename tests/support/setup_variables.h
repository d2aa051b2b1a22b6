// A child that stands for a user's run starts without the test's own set-up
// variables, so only the ones it is given reach its PC.
#pragma once

#include <cstdlib>
#include <string>

extern char** environ;

namespace kvtest {

inline void dropSetupVariables() {
    for (char** e = environ; *e;) {
        std::string name(*e, std::string(*e).find('='));
        if (name.rfind("KVPC_", 0) == 0) {
            unsetenv(name.c_str());
            continue;  // the rest moved down into this slot
        }
        ++e;
    }
}

}  // namespace kvtest
