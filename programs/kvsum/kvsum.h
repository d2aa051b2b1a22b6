// KVSUM: CRC, length and date of files, so that copies can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc.h"

// CRC-16, polynomial A097h, initial 0, most significant bit first, no final
// XOR. count must be at least 1.
uint16_t updateCrc(const uint8_t* data, size_t count, uint16_t crc);

// Splits a command tail the way KVSUM reads it: blanks separate arguments,
// tabs are skipped before one but do not end it, and an argument that starts
// with a double quote and has a closing one is the text between the quotes.
std::vector<std::string> splitCommandTail(const std::string& tail);

// Rebuilds the command tail from the host's argument vector, quoting the
// arguments that hold blanks so that they stay whole.
std::string commandTail(int argc, char** argv);

// The listing's own formatter: %Ns left-aligned and cut, %Nu and %Nd keep
// their last N digits, %ND takes a 32-bit value (one argument here), "\n" is
// CR LF. Supports exactly the conversions the listing uses.
struct ListingValue {
    const char* text = nullptr;  // for %s
    uint32_t number = 0;         // for %u and %d (low 16 bits) and %D
};
std::string formatListing(const char* format, const std::vector<ListingValue>& values);

// Directory part of a find pattern: up to and including the last backslash
// or slash, else its leading "d:", else nothing.
std::string directoryPart(const std::string& pattern);

// Lists one file; the date from find first/next stands in when the second
// open for the date fails.
void listFile(const std::string& path, uint16_t foundDate, uint16_t foundTime);

// The whole run; returns the exit status.
int runKvsum(int argc, char** argv);
