// KVGET's program-wide state, shared by its main flow and its transfer to
// DOS.
#pragma once

#include <cstdint>

#include "cpmfs/cpmfs.h"

enum class Diskette { none, dos, cpm, file };

struct TransferBuffer {
    uint16_t segment;
    uint32_t size;     // bytes
    uint32_t pending;  // bytes held, the next bytes of the current output
};

extern FileSpec fileSpec;
extern TransferBuffer transfer;
extern char destination[64];   // upper-cased to-path, "\\" added in directory mode
extern char outputPath[80];
extern bool singleOutput;
extern uint16_t outputHandle;  // 0 while no DOS file was made for the current file

int copyFiles(const char* pattern);
int writePending();
void switchDiskette(Diskette target);
void promptDiskette(const char* word);
