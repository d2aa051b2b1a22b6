// This test program doubles as a small diskette program: started with
// KV_DISKETTE_ROLE set, it plays that role before any test runs and exits.
// Tests run it (or a patched copy of it) the way a user runs a program.
#pragma once

#include <string>

inline constexpr const char* childRoleVariable = "KV_DISKETTE_ROLE";

