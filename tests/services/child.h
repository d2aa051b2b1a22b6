// The services' pieces run in a child process as a user's program would,
// with none of the test's own set-up variables; the given ones are set in
// their order, which some cases are about.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

inline kvtest::ProgramRun runChild(const std::string& input,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   const std::function<void()>& body) {
    kvtest::ProgramOptions options;
    options.input = input;
    options.withoutSetupVariables = true;
    return kvtest::runChild(options, [&] {
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        body();
    });
}
