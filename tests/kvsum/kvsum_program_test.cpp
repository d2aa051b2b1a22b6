/*
 * Runs the KVSUM program as a child process in scratch folders and checks its listing: two
 * fixed-width header rows, then one CR LF line per matched file with CRC, length and a
 * month/day/year date, then a closing empty line. Test files get a chosen modification time at
 * noon UTC and the child runs with TZ set to UTC, so the printed date does not depend on the
 * host's zone. Expected lines are rebuilt here with snprintf, and listingOf keeps only what
 * follows the header, so nothing printed before it is compared. The last test calls listFile in
 * process after pcStart, capturing stdout and stderr.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>

#include "kvsum.h"
#include "child_process.h"
#include "scratch_folder.h"

namespace {

using kvtest::scratchFolder;
using kvtest::runProgram;
using kvtest::suitePath;

// The header row is a 34-column left-justified FILE column and three 10-column left-justified
// columns, ended by CR LF; the 128-byte buffer holds those 64 columns with room to spare.
std::string row(const char* a, const char* b, const char* c, const char* d) {
    char line[128];
    std::snprintf(line, sizeof line, "%-34s%-10s%-10s%-10s\r\n", a, b, c, d);
    return line;
}

// listingOf searches for this exact text, so a change of one blank in the program's header makes
// listingOf return an empty string and every listing comparison fail.
const std::string headerLines = row("  FILE", "      CRC", "    LENGTH", "      DATE") +
                                row("  ====", "      ===", "    ======", "      ====");

// One listing line as an independent formatter writes it.
std::string line(const char* path, unsigned crc, unsigned length, int month, int day, int year) {
    // The path is left-justified in 34 columns, and CRC and length are right-justified in 10
    // columns each, matching the header's column widths.
    char text[128];
    // %6d puts five blanks before a one-digit month and %2d one blank before a one-digit day; year
    // % 100 with %02d keeps two digits, so 2005 prints as 05 and 1989 as 89.
    std::snprintf(text, sizeof text, "%-34s%10u%10u%6d/%2d/%02d\r\n", path, crc, length, month, day,
                  year % 100);
    return text;
}

// tm_year counts from 1900 and tm_mon from 0, hence the two subtractions; timegm reads the fields
// as UTC, and both the access and the modification time are set to that moment.
void writeFile(const std::string& path, const std::string& bytes, int year, int month, int day) {
    // The temporary stream is destroyed at the end of this statement, closing the file before
    // utime runs; a write after utime would move the modification time again.
    std::ofstream(path, std::ios::binary) << bytes;
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    utimbuf times{timegm(&when), timegm(&when)};
    utime(path.c_str(), &times);
}

// TZ=UTC makes the child read the noon-UTC times that writeFile sets as the same calendar day.
kvtest::ProgramOptions inFolder(const std::string& folder) {
    kvtest::ProgramOptions options;
    options.workingFolder = folder;
    options.env["TZ"] = "UTC";
    return options;
}

// Returns everything after the first copy of the header, or an empty string when the header is
// absent.
std::string listingOf(const std::string& out) {
    size_t start = out.find(headerLines);
    return start == std::string::npos ? "" : out.substr(start + headerLines.size());
}

// The CRC values 32905 and 4019 are the ones KvsumCrc.CheckValues expects for "abc" and
// "123456789"; the listing ends with one extra CR LF after the last file.
TEST(KvsumProgram, ListsCrcLengthAndDate) {
    std::string folder = scratchFolder("kvsum-lists");
    writeFile(folder + "/ABC.TXT", "abc", 1989, 3, 7);
    writeFile(folder + "/DIGITS.TXT", "123456789", 2005, 11, 12);
    auto run = runProgram(suitePath("KVSUM"), {"ABC.TXT", "DIGITS.TXT"}, inFolder(folder));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(listingOf(run.out),
              line("ABC.TXT", 32905, 3, 3, 7, 1989) + line("DIGITS.TXT", 4019, 9, 11, 12, 2005) + "\r\n");
    // The date of 7 March 1989 reads five blanks, then 3/ 7/89.
    EXPECT_NE(run.out.find("     3/ 7/89\r\n"), std::string::npos);
}

// A length of 100000 does not fit in 16 bits and must still print in full; the CRC of the long
// file is not given, so only its length and date are looked for, while the empty file must list
// CRC 0 and length 0.
TEST(KvsumProgram, LongFileAndEmptyFile) {
    std::string folder = scratchFolder("kvsum-long");
    writeFile(folder + "/BIG.DAT", std::string(100000, 'x'), 1995, 1, 2);
    writeFile(folder + "/EMPTY.DAT", "", 1995, 1, 2);
    auto run = runProgram(suitePath("KVSUM"), {"BIG.DAT", "EMPTY.DAT"}, inFolder(folder));
    std::string listing = listingOf(run.out);
    EXPECT_NE(listing.find("BIG.DAT"), std::string::npos);
    EXPECT_NE(listing.find("    100000     1/ 2/95\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(line("EMPTY.DAT", 0, 0, 1, 2, 1995)), std::string::npos) << listing;
}

TEST(KvsumProgram, WildcardsListEveryMatchUnderOneHeader) {
    std::string folder = scratchFolder("kvsum-wild");
    for (const char* name : {"ONE.EXE", "TWO.EXE", "THREE.EXE", "NOTE.TXT"})
        writeFile(folder + "/" + name, name, 2001, 6, 30);
    auto run = runProgram(suitePath("KVSUM"), {"*.EXE", "*.TXT"}, inFolder(folder));
    EXPECT_EQ(run.status, 0);
    std::string listing = listingOf(run.out);
    // find and rfind agree only when the header occurs once or not at all; when it is missing,
    // listing is empty and the name checks below fail instead.
    EXPECT_EQ(run.out.find(headerLines), run.out.rfind(headerLines));
    // Each name is searched with its trailing blank so that it must be followed by column padding,
    // not by more characters.
    for (const char* name : {"ONE.EXE ", "TWO.EXE ", "THREE.EXE ", "NOTE.TXT "})
        EXPECT_NE(listing.find(name), std::string::npos) << name;
    // Patterns are listed in the order given.
    EXPECT_GT(listing.find("NOTE.TXT"), listing.find("ONE.EXE"));
}

// KVPC_DOS_D maps drive D to the folder holding X.EXE while the program runs in another empty
// folder, so the file can be found only through that mapping; the listed name keeps the "d:" given
// in the pattern.
TEST(KvsumProgram, DriveLetterPatternKeepsItsDirectoryPart) {
    std::string folder = scratchFolder("kvsum-drive");
    writeFile(folder + "/X.EXE", "x", 1999, 12, 31);
    auto options = inFolder(scratchFolder("kvsum-drive-cwd"));
    options.env["KVPC_DOS_D"] = folder;
    auto run = runProgram(suitePath("KVSUM"), {"d:*.EXE"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(listingOf(run.out).find("d:X.EXE"), std::string::npos) << run.out << run.err;
}

// With nothing matched no header is printed, yet the output still ends in CR LF, the status stays
// 0 and stderr stays empty.
TEST(KvsumProgram, NoMatchPrintsOnlyBannerAndEmptyLine) {
    std::string folder = scratchFolder("kvsum-none");
    auto run = runProgram(suitePath("KVSUM"), {"NOSUCH.TXT"}, inFolder(folder));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("FILE"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    EXPECT_EQ(run.err, "");
}

// The usage message goes to stderr with a plain LF, unlike the listing's CR LF.
TEST(KvsumProgram, NoArgumentsIsASyntaxError) {
    auto run = runProgram(suitePath("KVSUM"), {}, inFolder(scratchFolder("kvsum-noargs")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Syntax is KVSUM file-list\n");
}

// The directory part "SUB/" stays in front of the found name and is used to open it, so the CRC
// and length are those of SUB/ABC.TXT.
TEST(KvsumProgram, SlashSeparatedPatternOpensTheFileFound) {
    std::string folder = scratchFolder("kvsum-slash");
    std::filesystem::create_directories(folder + "/SUB");
    writeFile(folder + "/SUB/ABC.TXT", "abc", 1989, 3, 7);
    auto run = runProgram(suitePath("KVSUM"), {"SUB/*.TXT"}, inFolder(folder));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(listingOf(run.out), line("SUB/ABC.TXT", 32905, 3, 3, 7, 1989) + "\r\n");
}

// A socket is found like a file but cannot be opened: the header still
// comes first, as for any file listed.
TEST(KvsumProgram, HeaderPrecedesAFileThatCannotBeOpened) {
    std::string folder = scratchFolder("kvsum-socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = folder + "/SOCK.TXT";
    // The path and its terminating NUL must fit in sun_path before strcpy copies them.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto run = runProgram(suitePath("KVSUM"), {"SOCK.TXT"}, inFolder(folder));
    // The socket stays bound for the whole child run; closing the descriptor does not remove the
    // socket file from the folder.
    close(fd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Couldn't open SOCK.TXT\n");
    // Only the closing empty line follows the header: the socket gets no listing line.
    EXPECT_EQ(listingOf(run.out), "\r\n") << run.out;
}

// A file that vanishes between find and open is reported and the listing
// goes on without it.
TEST(KvsumListFile, FileThatCannotBeOpenedIsReported) {
    std::string folder = scratchFolder("kvsum-unopenable");
    // chdir changes the working folder of the whole test process, so the relative name GONE.TXT is
    // looked up in the scratch folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    char arg0[] = "KVSUM";
    char* argv[] = {arg0, nullptr};
    // pcStart gets argc 1 and an argv ended by nullptr, as a C main receives them.
    pcStart(1, argv);
    // Both streams are captured before listFile runs and read back after it, so its output lands
    // in the captured strings rather than on the terminal.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    listFile("GONE.TXT", 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open GONE.TXT\n");
    EXPECT_EQ(out, "");
}

}  // namespace
