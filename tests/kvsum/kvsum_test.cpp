/*
 * Calls the kvsum functions in process: the 16-bit CRC through updateCrc, splitting a command tail
 * into arguments, rebuilding a tail from a host argv, the listing formatter's field rules and the
 * directory part of a file pattern. Each table-driven test streams its input on failure so the
 * failing case is named in the report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvsum.h"

namespace {

uint16_t crcOf(const std::string& text) {
    // updateCrc is seeded with 0; an empty string skips the call and gives 0 directly, so
    // updateCrc is never handed a zero length here.
    return text.empty() ? 0 : updateCrc(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
}

TEST(KvsumCrc, CheckValues) {
    EXPECT_EQ(crcOf("123456789"), 4019);
    EXPECT_EQ(crcOf("abc"), 32905);
    EXPECT_EQ(crcOf(""), 0);
}

// Seeding the second call with the CRC of the first 10 bytes must give the CRC of the whole text,
// which lets a caller checksum a file buffer by buffer.
TEST(KvsumCrc, PiecesGiveTheSameAsTheWhole) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    uint16_t whole = crcOf(text);
    uint16_t crc = updateCrc(reinterpret_cast<const uint8_t*>(text.data()), 10, 0);
    crc = updateCrc(reinterpret_cast<const uint8_t*>(text.data()) + 10, text.size() - 10, crc);
    EXPECT_EQ(crc, whole);
}

// Only blanks separate arguments, a tab stays inside one; a quote groups a phrase only when it is
// closed, and a closed empty pair still yields one empty argument, while an empty tail yields
// none.
TEST(KvsumArguments, CommandTailSplitting) {
    struct Case {
        std::string tail;
        std::vector<std::string> arguments;
    } cases[] = {
        {"", {}},
        {"A.TXT", {"A.TXT"}},
        {"  A.TXT   B.TXT ", {"A.TXT", "B.TXT"}},
        {"\tA.TXT", {"A.TXT"}},
        {"A\tB C", {"A\tB", "C"}},  // a tab does not end an argument
        {"\"MY FILE\" X", {"MY FILE", "X"}},
        {"\"OPEN X", {"\"OPEN", "X"}},  // no closing quote: plain words
        {"\"\"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandTail(c.tail), c.arguments) << c.tail;
}

// argv[0] is left out of the tail, and an argument containing a blank goes through commandTail and
// back through splitCommandTail as one argument.
TEST(KvsumArguments, HostArgumentsStayWhole) {
    char a0[] = "KVSUM", a1[] = "one file", a2[] = "B.TXT";
    char* argv[] = {a0, a1, a2};
    EXPECT_EQ(splitCommandTail(commandTail(3, argv)), (std::vector<std::string>{"one file", "B.TXT"}));
}

// Strings are padded or cut to the width; %3u of 32905 keeps the last three digits, 905, and %2d
// of 105 gives 05; %D prints values above 65535 in full; uint16_t(-12) under %4d prints "- 12"; a
// bare LF becomes CR LF.
TEST(KvsumListing, FieldRules) {
    struct Case {
        const char* format;
        ListingValue value;
        const char* expected;
    } cases[] = {
        {"%6s|", {"AB"}, "AB    |"},
        {"%3s|", {"ABCDEF"}, "ABC|"},
        {"%10u", {nullptr, 4019}, "      4019"},
        {"%3u", {nullptr, 32905}, "905"},
        {"%10D", {nullptr, 3}, "         3"},
        {"%10D", {nullptr, 100000}, "    100000"},
        {"%10D", {nullptr, 1234567}, "   1234567"},
        {"%10D", {nullptr, 65536}, "     65536"},
        {"%6d", {nullptr, 3}, "     3"},
        {"%2d", {nullptr, 105}, "05"},
        {"%2d", {nullptr, 89}, "89"},
        {"%4d", {nullptr, uint16_t(-12)}, "- 12"},
        {"a\nb", {}, "a\r\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatListing(c.format, {c.value}), c.expected) << c.format;
}

// The directory part is everything up to and including the last ':', '\\' or '/', or empty when
// the pattern has none; "A:SUB/INNER\\*.*" keeps "A:SUB/INNER\\".
TEST(KvsumListing, DirectoryPartOfAPattern) {
    struct Case {
        const char* pattern;
        const char* directory;
    } cases[] = {
        {"*.EXE", ""},
        {"A:*.EXE", "A:"},
        {"C:\\KV\\*.DEF", "C:\\KV\\"},
        {"SUB\\X.TXT", "SUB\\"},
        {"SUB/X.TXT", "SUB/"},
        {"A:SUB/INNER\\*.*", "A:SUB/INNER\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(directoryPart(c.pattern), c.directory) << c.pattern;
}

}  // namespace
