// korval's command line: options, file specifications, globs, host names and
// the drive an image's shape asks for.
#include <gtest/gtest.h>

#include "korval.h"
#include "pc.h"

namespace {

using namespace korval;

// Puts "korval" in front as argv[0], as a real command line has it. The char pointers point into
// the words vector, which lives until the function returns, so they stay valid for the whole
// parseCommandLine call.
bool parse(std::vector<std::string> words, Options* options, std::string* error) {
    words.insert(words.begin(), "korval");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return parseCommandLine(int(argv.size()), argv.data(), options, error);
}

// Options may come before, between or after the operands. "--format=kp2" and "--defs my.def" show
// the two long forms, "-fKP2" glues the value to the short option, and the value keeps the case it
// was given in.
TEST(KorvalCommandLine, OptionsInAnyPlaceAndTheirForms) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"ls", "-l", "disk.imd", "--format=kp2", "1:*", "--defs", "my.def"}, &o, &error)) << error;
    EXPECT_EQ(o.command, "ls");
    EXPECT_TRUE(o.longListing);
    EXPECT_EQ(o.format, "kp2");
    EXPECT_EQ(o.defs, "my.def");
    EXPECT_EQ(o.operands, (std::vector<std::string>{"disk.imd", "1:*"}));

    // After "--", words that begin with a dash are operands. A lone "-" is an operand as well; get
    // takes it as standard output, as korval_peer_test shows.
    ASSERT_TRUE(parse({"get", "-fKP2", "disk.imd", "--", "-odd", "-"}, &o, &error)) << error;
    EXPECT_EQ(o.format, "KP2");
    EXPECT_EQ(o.operands, (std::vector<std::string>{"disk.imd", "-odd", "-"}));

    // --help is accepted alone or after a command, and helpText for a command carries that
    // command's usage line.
    ASSERT_TRUE(parse({"--help"}, &o, &error));
    EXPECT_TRUE(o.help);
    ASSERT_TRUE(parse({"rm", "--help"}, &o, &error));
    EXPECT_TRUE(o.help);
    EXPECT_NE(helpText("rm").find("korval rm IMAGE FILESPEC..."), std::string::npos);
}

// Each refused line makes the parser return false with one message and no newline. The "korval: "
// prefix and the --help hint are added on output, as the usage case in korval_peer_test shows.
TEST(KorvalCommandLine, BadUsageIsRefusedWithOneLine) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The cases cover no command, an unknown command or option, an option the command does not
    // take, a value that is absent or empty, a value given to a flag, too few or too many
    // operands, and init without a format.
    const Case cases[] = {
        {{}, "no command given"},
        {{"list", "x"}, "unknown command 'list'"},
        {{"ls", "--colour", "x"}, "unknown option '--colour'"},
        {{"ls", "-lx", "x"}, "unknown option '-lx'"},
        {{"rm", "-l", "x", "y"}, "'rm' takes no option '-l'"},
        {{"ls", "x", "-f"}, "option '-f' needs a value"},
        {{"ls", "x", "--format="}, "option '--format=' needs a value"},
        {{"ls", "x", "--json=yes"}, "option '--json=yes' takes no value"},
        {{"ls"}, "too few arguments: korval ls IMAGE [FILESPEC...]"},
        {{"get", "x"}, "too few arguments: korval get IMAGE [FILESPEC...] DEST"},
        {{"info", "x", "y"}, "too many arguments: korval info IMAGE"},
        {{"init", "x"}, "init needs the format: korval init IMAGE -f FORMAT"},
    };
    // A fresh Options and error string for each case, so nothing left by an earlier parse decides
    // the result.
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.words, &o, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// A selector is an optional user prefix and an upper-cased glob. "*:*" gives user -1 (every area),
// and "31:" alone means every name in area 31. A drive letter before the user is dropped. Only the
// first colon splits, so "0:a:b" keeps "A:B" as the name.
TEST(KorvalFileSpec, UserAreasAndNames) {
    struct Case {
        std::string text;
        int user;
        std::string glob;
    };
    const Case cases[] = {
        {"*", 0, "*"},           {"readme.txt", 0, "README.TXT"}, {"5:*.com", 5, "*.COM"},
        {"*:*", -1, "*"},        {"31:", 31, "*"},                {"A5:NAME.EXT", 5, "NAME.EXT"},
        {"b*:*.*", -1, "*.*"},   {"a:x", 0, "X"},                 {"0:a:b", 0, "A:B"},
    };
    for (const Case& c : cases) {
        FileSelector s;
        std::string error;
        ASSERT_TRUE(parseSelector(c.text, &s, &error)) << c.text << ": " << error;
        EXPECT_EQ(s.user, c.user) << c.text;
        EXPECT_EQ(s.glob, c.glob) << c.text;
    }
    // Refused: a user above 31, non-digits after the number, two letters, empty text and a
    // three-digit user.
    for (const char* bad : {"32:*", "1x:*", "AB:*", "", "123:*"}) {
        FileSelector s;
        std::string error;
        EXPECT_FALSE(parseSelector(bad, &s, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// The glob is matched against the whole name, dot included, and case is ignored. "*" also crosses
// the dot, and "*.*" also matches a name with no type. Each "?" stands for exactly one character,
// so "?" fails on "AB".
TEST(KorvalFileSpec, GlobsOverTheWholeName) {
    struct Case {
        std::string glob, name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "README.TXT", true},   {"*", "NOEXT", true},        {"*.*", "NOEXT", true},
        {"*.TXT", "README.TXT", true}, {"*.TXT", "README.TX", false}, {"R?ADME.*", "README.TXT", true},
        {"*ME*", "README.TXT", true}, {"*.COM", "NOEXT", false},  {"A*B", "AXXB", true},
        {"A*B", "AXXBC", false},     {"NOEXT", "noext", true},     {"?", "AB", false},
    };
    for (const Case& c : cases) EXPECT_EQ(globMatches(c.glob, c.name), c.matches) << c.glob << " " << c.name;
}

// A '/' becomes '#', and a name made only of dots has each dot turned into '#'. This way no CP/M
// name can climb out of the destination folder or name it.
TEST(KorvalFileSpec, HostNamesStayInTheirFolder) {
    EXPECT_EQ(hostFileName("README.TXT"), "README.TXT");
    EXPECT_EQ(hostFileName("A/B.C"), "A#B.C");
    EXPECT_EQ(hostFileName(".."), "##");
    EXPECT_EQ(hostFileName("."), "#");
}

// ImageShape is given as cylinders, sides, a boolean and the largest track's bytes. 77 cylinders
// gives the 8-inch drive, and 35 or 40 gives 360K. From 80 up the boolean and the track size pick
// the drive: with the boolean set, 15 x 512 = 7680 bytes gives 1.2M and 18 x 512 = 9216 gives
// 1.44M. 83 cylinders without it still gets 720K.
TEST(KorvalDrive, ChosenFromTheImagesTracks) {
    struct Case {
        ImageShape shape;
        uint8_t drive;
    };
    const Case cases[] = {
        {{77, 1, true, 26 * 128}, pcDrive8Inch},   {{77, 2, true, 8 * 1024}, pcDrive8Inch},
        {{40, 1, false, 10 * 512}, pcDrive360K},   {{35, 1, false, 18 * 256}, pcDrive360K},
        {{80, 2, false, 9 * 512}, pcDrive720K},    {{80, 2, true, 15 * 512}, pcDrive1200K},
        {{80, 2, true, 18 * 512}, pcDrive1440K},   {{83, 2, false, 10 * 512}, pcDrive720K},
    };
    for (const Case& c : cases)
        EXPECT_EQ(driveTypeFor(c.shape), c.drive) << c.shape.cylinders << " " << c.shape.largestTrackBytes;
}

}  // namespace
