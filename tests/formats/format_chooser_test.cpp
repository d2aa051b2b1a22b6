// The chooser: pages, the pointer and Enter, checked on the PC's screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "definitions_files.h"
#include "formats/formats.h"
#include "formats_child.h"

namespace {

namespace fs = std::filesystem;

const std::string keyUp = "\x1b[A", keyDown = "\x1b[B", keyPgUp = "\x1b[5~",
                  keyPgDn = "\x1b[6~", keyEnter = "\r", keyLeft = "\x1b[D";
const std::string pointer = "\u25BA";  // code page 437 character 10h
const std::string statusLine =
    "Press ENTER (\u25C4\u2500\u2518) to select, \u2191\u2193 to move pointer, "
    "PgDn/PgUp for more definitions";

std::string formatName(int n) {
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", n);
    return name;
}

// Formats F01 .. F30 in file order: the list, and so the chooser, shows
// F30 first.
std::string thirtyFormats() {
    std::string text;
    for (int n = 1; n <= 30; ++n) text += kvtest::definitionText(formatName(n), "Format " + formatName(n));
    return text;
}

std::vector<std::string> screenLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
}

// The expected screen: the given names from row 0, the pointer on its row.
std::vector<std::string> expectedPage(const std::vector<int>& numbers, int pointerRow) {
    std::vector<std::string> lines(25);
    for (size_t row = 0; row < numbers.size(); ++row) {
        std::string name = formatName(numbers[row]);
        lines[row] = (int(row) == pointerRow ? pointer : " ") + name + "    Format " + name;
    }
    lines[24] = statusLine;
    return lines;
}

std::vector<int> descending(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n >= to; --n) numbers.push_back(n);
    return numbers;
}

// Answers the prompt with "?" and types keys; the run ends at the end of
// input (leaving the chooser's screen) or with the selection's report.
kvtest::ChildRun choose(const std::string& file, const std::string& keys) {
    std::string folder = kvtest::freshFolder("chooser");
    kvtest::writeWholeFile(fs::path(folder) / "KVFORMS.DEF", file);
    kvtest::ChildSetup setup;
    setup.folder = folder;
    setup.unset = {"KVFORM"};
    setup.input = "?\n" + keys;
    return kvtest::runInChild(setup, [] {
        setEndOfInputAction([] { pcExit(3); });
        selectFormat(FormatRequest::ask);
    });
}

struct PageCase {
    const char* what;
    std::string keys;
    std::vector<int> rows;
    int pointerRow;
};

TEST(FormatChooser, PagesAndPointer) {
    const std::vector<int> page1 = descending(30, 8), page2 = descending(7, 1);
    auto repeat = [](const std::string& key, int times) {
        std::string keys;
        for (int i = 0; i < times; ++i) keys += key;
        return keys;
    };
    const std::vector<PageCase> cases = {
        {"first page", "", page1, 0},
        {"PgDn shows the rest", keyPgDn, page2, 0},
        {"PgDn past the end is page 1", keyPgDn + keyPgDn, page1, 0},
        {"PgUp on page 1", keyPgUp, page1, 0},
        {"PgUp from page 2", keyPgDn + keyPgUp, page1, 0},
        {"Up on row 0 stays", keyUp, page1, 0},
        {"Down moves", keyDown + keyDown + keyUp, page1, 1},
        {"Down stops at row 22", repeat(keyDown, 30), page1, 22},
        {"Down stops at the last drawn row", keyPgDn + repeat(keyDown, 10), page2, 6},
        {"a page change puts the pointer on row 0", repeat(keyDown, 5) + keyPgDn, page2, 0},
        {"other keys do nothing", keyDown + keyLeft + "x" + "\x1b", page1, 1},
    };
    const std::string file = thirtyFormats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run = choose(file, c.keys);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(screenLines(run.screen), expectedPage(c.rows, c.pointerRow));
    }
}

struct PickCase {
    const char* what;
    std::string keys;
    std::string report;
};

TEST(FormatChooser, EnterPicksTheEntryUnderThePointer) {
    const std::vector<PickCase> cases = {
        {"first row", keyEnter, "Format F30 format\n\n"},
        {"third row", keyDown + keyDown + keyEnter, "Format F28 format\n\n"},
        {"second page", keyPgDn + keyDown + keyEnter, "Format F06 format\n\n"},
        {"back on page 1", keyPgDn + keyPgDn + keyDown + keyEnter, "Format F29 format\n\n"},
    };
    const std::string file = thirtyFormats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run = choose(file, c.keys);
        EXPECT_EQ(run.out, c.report);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err.rfind("\nEnter 1-4 character disk format type, ? for list - ", 0), 0u);
        // The chooser leaves the screen cleared; only the report follows.
        std::string shown;
        for (const auto& line : screenLines(run.screen)) shown += line;
        EXPECT_EQ(shown, c.report.substr(0, c.report.find('\n')));
    }
}

TEST(FormatChooser, IndexedFileListsTheIndexRecords) {
    const std::string text = kvtest::definitionText("KP2", "Kaypro II from the text") +
                             kvtest::definitionText("WIDE", "Wide from the text");
    const std::string longDescription(80, 'd');
    const std::string file = kvtest::indexedFile(
        {{"WIDE", longDescription, "BEGIN WIDE"}, {"KP2", "Kaypro II in the index", "BEGIN KP2"}},
        text);

    kvtest::ChildRun run = choose(file, keyDown);
    std::vector<std::string> lines = screenLines(run.screen);
    EXPECT_EQ(lines[0], " WIDE   " + std::string(72, 'd'));
    EXPECT_EQ(lines[1], pointer + "KP2    Kaypro II in the index");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[24], statusLine);

    for (const auto& [keys, report] : std::vector<std::pair<std::string, std::string>>{
             {keyEnter, "Wide from the text format\n\n"},
             {keyDown + keyEnter, "Kaypro II from the text format\n\n"}}) {
        run = choose(file, keys);
        EXPECT_EQ(run.out, report);
        EXPECT_EQ(run.status, 0);
    }
}

TEST(FormatChooser, EmptyPages) {
    // 23 formats: PgDn draws a page with no rows, where Enter does nothing.
    std::string file;
    for (int n = 1; n <= 23; ++n) file += kvtest::definitionText(formatName(n), "Format " + formatName(n));
    kvtest::ChildRun run = choose(file, keyPgDn + keyEnter + keyDown);
    EXPECT_EQ(run.status, 3);
    std::vector<std::string> empty(25);
    empty[0] = pointer;
    empty[24] = statusLine;
    EXPECT_EQ(screenLines(run.screen), empty);

    run = choose(file, keyPgDn + keyPgDn + keyEnter);
    EXPECT_EQ(run.out, "Format F23 format\n\n");

    // With no formats at all, Enter goes back to the prompt.
    run = choose("NOTE nothing defined\r\n", keyEnter);
    // On a stream that is no terminal, the status line's glyphs come as UTF-8.
    EXPECT_EQ(run.err, "\nEnter 1-4 character disk format type, ? for list - " + statusLine +
                           "\nEnter 1-4 character disk format type, ? for list - "
                           "\nNo disk format type given before the end of input\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace

namespace {

// Ctrl-C while the list is shown: the chooser clears its screen and puts the
// cursor home before DOS ends the program; its text on a stream that is no
// terminal is UTF-8, never raw code page 437 bytes.
TEST(FormatChooser, CtrlCLeavesTheScreenClearedAndStreamsInUtf8) {
    kvtest::ChildRun run = choose(thirtyFormats(), keyDown + "\x03");
    EXPECT_EQ(run.status, 130);
    std::vector<std::string> lines = screenLines(run.screen);
    EXPECT_EQ(lines[0], "^C");
    for (size_t row = 1; row < lines.size(); ++row) EXPECT_EQ(lines[row], "") << row;
    EXPECT_NE(run.err.find(statusLine), std::string::npos);
    EXPECT_NE(run.err.find("^C\n"), std::string::npos);
}

}  // namespace
