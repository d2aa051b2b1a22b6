/*
 * Formatted printing to stderr or stdout, flushed at once so output appears in order; each returns
 * vfprintf's count.
 */
#include <cstdarg>
#include <cstdio>
#include "pc.h"
int errPrintf(const char* f, ...) { va_list a; va_start(a, f); int n = vfprintf(stderr, f, a); va_end(a); fflush(stderr); return n; }
int outPrintf(const char* f, ...) { va_list a; va_start(a, f); int n = vfprintf(stdout, f, a); va_end(a); fflush(stdout); return n; }
