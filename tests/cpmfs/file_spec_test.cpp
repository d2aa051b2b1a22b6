// File specifications, match patterns, matching and the names of entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpmfs/cpmfs.h"
#include "memory_diskette.h"

namespace {

// One argument with its default user, the expected outcome, and the fields or stderr message
// expected.
struct SpecCase {
    const char* argument;
    int16_t defaultUser;
    int status;
    char drive;
    int16_t user;
    const char* pattern;
    const char* message;
};

// '*' or '?' after the drive means every user (-1), and a bare drive takes the default user. The
// pattern keeps at most 12 characters, so LONGFILENAME.TXT stops at LONGFILENAME. The syntax
// message names the first bad character, such as the third digit in A123.
const SpecCase specCases[] = {
    {"b:", -1, 0, 'B', -1, "", ""},
    {"b:", 0, 0, 'B', 0, "", ""},
    {"B*:X.COM", 0, 0, 'B', -1, "X.COM", ""},
    {"B?:X.COM", 0, 0, 'B', -1, "X.COM", ""},
    {"A15:FOO", 0, 0, 'A', 15, "FOO", ""},
    {"A31:", -1, 0, 'A', 31, "", ""},
    {"a05:x", -1, 0, 'A', 5, "x", ""},
    {"A7:*.bak", 0, 0, 'A', 7, "*.bak", ""},
    {"B:LONGFILENAME.TXT", 0, 0, 'B', 0, "LONGFILENAME", ""},
    {"A32:", 0, 1, 0, 0, nullptr, "User ID must be less than 32\n"},
    {"A99:F", 0, 1, 0, 0, nullptr, "User ID must be less than 32\n"},
    {"A1x:F", 0, 1, 0, 0, nullptr, "Syntax error in user number (x)\n"},
    {"A123:F", 0, 1, 0, 0, nullptr, "Syntax error in user number (3)\n"},
    {"A*5:F", 0, 1, 0, 0, nullptr, "Syntax error in user number (5)\n"},
    {"AB:F", 0, 1, 0, 0, nullptr, "Syntax error in user number (B)\n"},
    {"1:FOO", 0, 1, 0, 0, nullptr, "Bad diskette specifier\n"},
    {"FOO", 0, 1, 0, 0, nullptr, "Diskette drive name must be specified in FOO\n"},
};

// Only zero versus nonzero status is compared, and the fields only when parsing succeeds.
TEST(ParseFileSpec, TableOfArguments) {
    for (const SpecCase& c : specCases) {
        SCOPED_TRACE(c.argument);
        FileSpec spec{};
        testing::internal::CaptureStderr();
        int status = parseFileSpec(c.argument, c.defaultUser, &spec);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status != 0, c.status != 0);
        EXPECT_EQ(err, c.message);
        if (c.status == 0) {
            EXPECT_EQ(spec.drive, c.drive);
            EXPECT_EQ(spec.user, c.user);
            EXPECT_STREQ(spec.pattern, c.pattern);
        }
    }
}

// Passing false gives the message without the argument; "c12:X" yields drive C.
TEST(ParseFileSpec, DriveLetterAloneUsesTheShortMessage) {
    char drive = 0;
    testing::internal::CaptureStderr();
    EXPECT_NE(parseDriveLetter("FOO", false, &drive), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Diskette drive name must be specified\n");
    EXPECT_EQ(parseDriveLetter("c12:X", false, &drive), 0);
    EXPECT_EQ(drive, 'C');
}

std::string patternText(const MatchPattern& p) { return std::string(p.begin(), p.end()); }

// Names are upper-cased, and '*' fills the rest of its field with '?'. Only the first dot splits,
// so A.B.E has type "B.E". Names past 8 characters are cut, ABCDEFGHIJ keeping ABCDEFGH; types
// past 3 are cut, TOOLONG keeping TOO.
TEST(BuildMatchPattern, TableOfNames) {
    const struct {
        const char* name;
        const char* pattern;
    } cases[] = {
        {"*.*", "???????????"},
        {"ab*.d", "AB??????D  "},
        {"ABCDEFGHIJ.K", "ABCDEFGHK  "},
        {"FOO", "FOO        "},
        {"F*X.DOC", "F???????DOC"},
        {".TXT", "        TXT"},
        {"A.B.E", "A       B.E"},
        {"X.D*", "X       D??"},
        {"LONGFILENAME", "LONGFILE   "},
        {"", "           "},
        {"a?c.t?t", "A?C     T?T"},
        {"NAME.TOOLONG", "NAME    TOO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patternText(buildMatchPattern(c.name)), c.pattern);
    }
}

class Matching : public testing::Test {
protected:
    MemoryDiskette disk{3, 0, 242, 63};
    void SetUp() override { useDiskette(disk); }
    // Builds an entry from a status, 11 bytes of name and type, EX and S2, with everything else
    // zero.
    CpmDirEntry make(int status, const char* nameType, int ex, int s2) {
        CpmDirEntry e{};
        e.status = uint8_t(status);
        std::memcpy(e.name, nameType, 11);
        e.EX = uint8_t(ex);
        e.S2 = uint8_t(s2);
        return e;
    }
};

// User 3 matches with 3 or -1 but not 0, and extent 1 misses an extent-0 entry. The set high bit
// on the type does not stop a match, while the blank after "CO" fails against 'M'. An 0xE5 entry
// matches nothing, even with user -1.
TEST_F(Matching, UserNameAttributesAndExtent) {
    CpmDirEntry pip = make(3, "PIP     COM", 0, 0);
    pip.type[0] |= 0x80;  // read-only attribute
    MatchPattern all = buildMatchPattern("*.*");
    MatchPattern exact = buildMatchPattern("pip.com");
    EXPECT_TRUE(entryMatches(&pip, exact.data(), 3, 0));
    EXPECT_TRUE(entryMatches(&pip, exact.data(), -1, -1));
    EXPECT_FALSE(entryMatches(&pip, exact.data(), 0, 0));
    EXPECT_FALSE(entryMatches(&pip, exact.data(), 3, 1));
    EXPECT_FALSE(entryMatches(&pip, buildMatchPattern("PIP.CO").data(), 3, 0));
    EXPECT_TRUE(entryMatches(&pip, all.data(), 3, 0));

    CpmDirEntry erased = make(0xE5, "PIP     COM", 0, 0);
    EXPECT_FALSE(entryMatches(&erased, all.data(), -1, -1));

    // Lower-case letters in a name are matched only by '?'.
    CpmDirEntry lower = make(0, "abc     TXT", 0, 0);
    EXPECT_FALSE(entryMatches(&lower, buildMatchPattern("ABC.TXT").data(), 0, 0));
    EXPECT_TRUE(entryMatches(&lower, buildMatchPattern("???.TXT").data(), 0, 0));

    // The raw bytes of another entry serve as a pattern too.
    EXPECT_TRUE(entryMatches(&pip, make(3, "PIP     COM", 0, 0).name, 3, 0));
}

// With EXM 1, EX 3 folds to 2 and S2 2 with EX 1 gives 2 * 32 + 0 = 64; EX 1 matches extent 0
// because its entry holds logical extents 0 and 1.
TEST(ExtentNumber, FoldsTheLogicalExtentsOfOneEntry) {
    MemoryDiskette disk(4, 1, 200, 63);  // 2048-byte blocks, EXM 1
    useDiskette(disk);
    CpmDirEntry e{};
    e.EX = 3;
    EXPECT_EQ(extentNumber(&e), 2);
    e.EX = 1;
    e.S2 = 2;
    EXPECT_EQ(extentNumber(&e), 64);
    MatchPattern all = buildMatchPattern("*.*");
    e.EX = 1;
    e.S2 = 0;
    EXPECT_TRUE(entryMatches(&e, all.data(), 0, 0));
}

// High bits are stripped (0xC3 becomes C) and letters are upper-cased. A blank or control byte
// before a later character shows as '#', trailing blanks are dropped, and an all-blank type drops
// the dot. The out buffer holds 8 + 1 + 3 + 1 bytes.
TEST(FormatEntryName, TableOfEntries) {
    const struct {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"PIP     \xC3OM", "PIP.COM"},
        {"FOO      \xA0 ", "FOO.##"},
        {"AB EF      ", "AB#EF"},
        {"readme  txt", "README.TXT"},
        {"NOTYPE     ", "NOTYPE"},
        {"\xC1\xC2      X  ", "AB.X"},
        {"A\x01      ZZZ", "A#.ZZZ"},
        {"FULLNAMETYP", "FULLNAME.TYP"},
    };
    for (const auto& c : cases) {
        char out[13];
        formatEntryName(reinterpret_cast<const uint8_t*>(c.bytes), out);
        EXPECT_STREQ(out, c.shown) << c.shown;
    }
}

// Each tested character such as '+', '/', '*', blank, brackets or 0xE9 becomes '#', while the
// listed punctuation stays. Only the last dot remains, so A+B.C.D becomes A#B#C.D.
TEST(MakeDosName, TableOfNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"A+B.C.D", "A#B#C.D"},
        {"PIP.COM", "PIP.COM"},
        {"A/B*.TXT", "A#B#.TXT"},
        {"$&#@!%'`()-{}_", "$&#@!%'`()-{}_"},
        {"X\xE9Y.Z", "X#Y.Z"},
        {"", ""},
        {"NOEXT", "NOEXT"},
        {"A B.[1]", "A#B.#1#"},
    };
    for (const auto& c : cases) {
        char text[20];
        std::strcpy(text, c.in);
        makeDosName(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

}  // namespace
